/*
 * Checks the x86 instruction decoder against hand-written byte sequences: how long an instruction
 * is, what kind of control flow it has, and whether it is mere padding. Each test walks a table
 * and hands X86Decode the bytes, the number available and a result to fill in. The result is read
 * only after the decoder has accepted the bytes. The length table serves twice, once with whole
 * instructions and once with every shorter cut of them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hookkit/x86_decode.h"

namespace {

// One instruction and its expected length. The bytes end where the instruction ends, so a decoder
// that wants even one byte too many runs out of input and fails the row.
struct LengthCase {
    const char* what;
    std::vector<uint8_t> bytes;
    int length;  // 0: refused
};

// Many rows come in pairs that differ in one thing. Prefix 66 shrinks an immediate from four bytes
// to two: 05 takes 5 bytes, 66 05 takes 4. Prefix 67 does the same to addresses. F6 /0 carries an
// immediate, F6 /2 does not. C4, C5 and 62 are the old instructions when the next byte reads as a
// memory ModRM, and VEX or EVEX when its top two bits are set. The limit is 15 bytes: six
// prefixes, 81, ModRM, SIB, disp32 and imm16 just fit, and a seventh prefix makes 16, which is
// refused.
const LengthCase kLengthCases[] = {
    // one-byte map, operands of every shape
    {"push ebp", {0x55}, 1},
    {"mov ebp,esp", {0x8B, 0xEC}, 2},
    {"mov edi,edi", {0x8B, 0xFF}, 2},
    {"add al,imm8", {0x04, 0x7F}, 2},
    {"add eax,imm32", {0x05, 1, 2, 3, 4}, 5},
    {"66 add ax,imm16", {0x66, 0x05, 1, 2}, 4},
    {"sub esp,imm8 (83)", {0x83, 0xEC, 0x10}, 3},
    {"sub esp,imm32 (81)", {0x81, 0xEC, 0, 1, 0, 0}, 6},
    {"66 81 with imm16", {0x66, 0x81, 0xC0, 1, 2}, 5},
    {"imul r,rm,imm32", {0x69, 0xC0, 1, 2, 3, 4}, 6},
    {"mov r32,imm32", {0xB8, 1, 2, 3, 4}, 5},
    {"66 mov r16,imm16", {0x66, 0xB8, 1, 2}, 4},
    {"mov [m],imm32 (C7)", {0xC7, 0x45, 0xFC, 1, 2, 3, 4}, 7},
    {"ret imm16", {0xC2, 0x08, 0x00}, 3},
    {"enter", {0xC8, 0x10, 0x00, 0x01}, 4},
    {"call far ptr16:32", {0x9A, 1, 2, 3, 4, 5, 6}, 7},
    {"66 jmp far ptr16:16", {0x66, 0xEA, 1, 2, 3, 4}, 6},
    {"mov eax,moffs32", {0xA1, 1, 2, 3, 4}, 5},
    {"67 mov eax,moffs16", {0x67, 0xA1, 1, 2}, 4},
    {"test rm8,imm8 (F6 /0)", {0xF6, 0xC1, 0x01}, 3},
    {"not rm8 (F6 /2)", {0xF6, 0xD1}, 2},
    {"test rm32,imm32 (F7 /0)", {0xF7, 0x45, 0x08, 1, 2, 3, 4}, 7},
    {"66 test rm16,imm16", {0x66, 0xF7, 0xC1, 1, 2}, 5},
    {"neg rm32 (F7 /3)", {0xF7, 0xD8}, 2},
    {"fld dword [esp+4]", {0xD9, 0x44, 0x24, 0x04}, 4},
    {"int 3", {0xCC}, 1},
    {"int imm8", {0xCD, 0x2E}, 2},
    // ModRM, SIB and displacements
    {"[disp32]", {0x8B, 0x05, 1, 2, 3, 4}, 6},
    {"[esp]", {0x8B, 0x04, 0x24}, 3},
    {"[esp+disp8]", {0x8B, 0x44, 0x24, 0x04}, 4},
    {"[ebp+disp32]", {0x8B, 0x85, 1, 2, 3, 4}, 6},
    {"SIB, no base, disp32", {0x8B, 0x04, 0x85, 1, 2, 3, 4}, 7},
    {"SIB with disp32 (mod 2)", {0x8D, 0x84, 0x26, 0, 0, 0, 0}, 7},
    {"67 [bp+si]", {0x67, 0x8B, 0x02}, 3},
    {"67 [disp16]", {0x67, 0x8B, 0x06, 1, 2}, 5},
    {"67 [bx+disp16]", {0x67, 0x8B, 0x87, 1, 2}, 5},
    {"67 rm=4 has no SIB", {0x67, 0x8B, 0x44, 0x10}, 4},
    // prefixes
    {"fs: mov eax,[disp32]", {0x64, 0xA1, 0x18, 0, 0, 0}, 6},
    {"lock cmpxchg", {0xF0, 0x0F, 0xB1, 0x0A}, 4},
    {"rep movsd", {0xF3, 0xA5}, 2},
    {"every prefix at once", {0x26, 0x66, 0x67, 0xF0, 0xF2, 0xF3, 0x2E, 0x90}, 8},
    {"16 bytes of prefix and nop",
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
      0x90},
     0},
    {"16 bytes in all",
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x81, 0x84, 0x24, 1, 2, 3, 4, 5, 6},
     0},
    {"15 bytes in all",
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x81, 0x84, 0x24, 1, 2, 3, 4, 5, 6},
     15},
    // branches
    {"jcc rel8", {0x74, 0x10}, 2},
    {"jmp rel8", {0xEB, 0xFE}, 2},
    {"loop", {0xE2, 0xFE}, 2},
    {"jecxz", {0xE3, 0x00}, 2},
    {"call rel32", {0xE8, 0, 0, 0, 0}, 5},
    {"66 call rel16", {0x66, 0xE8, 0, 0}, 4},
    {"jcc rel32", {0x0F, 0x84, 1, 2, 3, 4}, 6},
    {"66 jcc rel16", {0x66, 0x0F, 0x84, 1, 2}, 5},
    {"jmp [disp32]", {0xFF, 0x25, 1, 2, 3, 4}, 6},
    // 0F, 0F38, 0F3A
    {"ud2", {0x0F, 0x0B}, 2},
    {"nop dword [eax+eax]", {0x0F, 0x1F, 0x44, 0x00, 0x00}, 5},
    {"movaps", {0x0F, 0x28, 0xC1}, 3},
    {"shld rm,r,imm8", {0x0F, 0xA4, 0xC2, 0x03}, 4},
    {"bt rm,imm8 (0F BA)", {0x0F, 0xBA, 0xE0, 0x1F}, 4},
    {"pshufd", {0x66, 0x0F, 0x70, 0xC1, 0x1B}, 5},
    {"3DNow! pfadd", {0x0F, 0x0F, 0xC1, 0x9E}, 4},
    {"extrq (66 0F 78)", {0x66, 0x0F, 0x78, 0xC1, 4, 8}, 6},
    {"vmread (0F 78)", {0x0F, 0x78, 0xC1}, 3},
    {"pshufb (0F38)", {0x66, 0x0F, 0x38, 0x00, 0xC1}, 5},
    {"crc32 (F2 0F38 F1)", {0xF2, 0x0F, 0x38, 0xF1, 0xC1}, 5},
    {"palignr (0F3A)", {0x66, 0x0F, 0x3A, 0x0F, 0x44, 0x24, 0x10, 0x04}, 8},
    {"cpuid", {0x0F, 0xA2}, 2},
    {"0F 04 is invalid", {0x0F, 0x04}, 0},
    {"0F 3B is invalid", {0x0F, 0x3B}, 0},
    // VEX against les/lds/bound, EVEX and XOP refused
    {"les (C4, memory ModRM)", {0xC4, 0x06}, 2},
    {"lds (C5, memory ModRM)", {0xC5, 0x45, 0x08}, 3},
    {"vaddps (C5 VEX)", {0xC5, 0xF4, 0x58, 0xC2}, 4},
    {"vzeroupper", {0xC5, 0xF8, 0x77}, 3},
    {"vpshufd (C5 VEX imm8)", {0xC5, 0xF9, 0x70, 0xC1, 0x1B}, 5},
    {"vpermq-like (C4 0F3A)", {0xC4, 0xE3, 0xFD, 0x00, 0xC1, 0x1B}, 6},
    {"vfmadd (C4 0F38)", {0xC4, 0xE2, 0x71, 0xA8, 0x04, 0x24}, 6},
    {"C4 with map 0 invalid", {0xC4, 0xE0, 0x71, 0xA8, 0xC0}, 0},
    {"66 before VEX is #UD", {0x66, 0xC5, 0xF4, 0x58, 0xC2}, 0},
    {"bound (62, memory ModRM)", {0x62, 0x06}, 2},
    {"EVEX (62, register ModRM)", {0x62, 0xF1, 0x7C, 0x48, 0x58, 0xC2}, 0},
    {"pop [eax] (8F /0)", {0x8F, 0x00}, 2},
    {"XOP (8F, reg not 0)", {0x8F, 0xE8, 0x78, 0xC0, 0xC1, 0x01}, 0},
};

TEST(X86Decode, LengthsOfEveryShape) {
    for (const LengthCase& c : kLengthCases) {
        X86Instruction d;
        const bool ok = X86Decode(c.bytes.data(), c.bytes.size(), &d);
        // A refusal counts as length 0, which no real instruction has, so one comparison covers
        // both kinds of row. It also keeps d.length from being read when the decoder may not have
        // set it.
        EXPECT_EQ(ok ? d.length : 0, c.length) << c.what;
    }
}

// No valid instruction is the beginning of a longer one, so every cut has to be refused. The six
// bytes of 8B 05 disp32, for example, are tried with 0 to 5 available.
TEST(X86Decode, RefusesWhatAvailCutsOff) {
    for (const LengthCase& c : kLengthCases) {
        if (c.length == 0) continue;
        X86Instruction d;
        // Only the count is cut; the vector still holds the remaining bytes. A decoder that
        // ignored the count would find a complete instruction there, accept it and so fail the
        // test.
        for (int n = 0; n < c.length; ++n)
            EXPECT_FALSE(X86Decode(c.bytes.data(), n, &d)) << c.what << " cut to " << n;
    }
}

TEST(X86Decode, FlowKinds) {
    struct FlowCase {
        std::vector<uint8_t> bytes;
        X86Flow flow;
    };
    // Short and near branches have separate kinds because their displacements differ in size, one
    // byte against four. For FF the reg field of the ModRM byte decides: E0 is /4 and 2D is /5,
    // both jumps, while D0 is /2, a call. The far call 9A holds an absolute address, so it is
    // grouped with the indirect calls and not with the relative ones. In the last row 84 follows a
    // VEX prefix; it must not be taken for 0F 84, the near conditional jump.
    const FlowCase cases[] = {
        {{0x7C, 0x00}, X86FlowJcc8},
        {{0xEB, 0x00}, X86FlowJmp8},
        {{0xE0, 0x00}, X86FlowLoop},
        {{0xE3, 0x00}, X86FlowLoop},
        {{0xE8, 0, 0, 0, 0}, X86FlowCall32},
        {{0xE9, 0, 0, 0, 0}, X86FlowJmp32},
        {{0x0F, 0x8F, 0, 0, 0, 0}, X86FlowJcc32},
        {{0xC3}, X86FlowReturn},
        {{0xC2, 4, 0}, X86FlowReturn},
        {{0xFF, 0xE0}, X86FlowJmpIndirect},
        {{0xFF, 0x2D, 0, 0, 0, 0}, X86FlowJmpIndirect},
        {{0xFF, 0xD0}, X86FlowCallIndirect},
        {{0xC7, 0xF8, 0, 0, 0, 0}, X86FlowOtherRelative},
        {{0x0F, 0x1F, 0x00}, X86FlowNone},
        {{0x9A, 1, 2, 3, 4, 5, 6}, X86FlowCallIndirect},
        {{0x8B, 0xFF}, X86FlowNone},
        {{0xC5, 0xF9, 0x84, 0xC0}, X86FlowNone},
    };
    for (const FlowCase& c : cases) {
        X86Instruction d;
        // ASSERT and not EXPECT: after a refusal d may be unset, and comparing its flow would mean
        // nothing.
        ASSERT_TRUE(X86Decode(c.bytes.data(), c.bytes.size(), &d));
        EXPECT_EQ(d.flow, c.flow) << "opcode " << std::hex << int(c.bytes[0]);
    }
}

TEST(X86Decode, Padding) {
    struct PadCase {
        std::vector<uint8_t> bytes;
        bool padding;
    };
    // Having no effect is not enough to be padding. 8B FF (mov edi,edi) changes nothing but often
    // stands at the start of a function, F3 90 is pause and 0F 18 is a prefetch hint, so all three
    // count as code. The 0F 1F forms are the long nops used to fill gaps, with or without a 66 in
    // front.
    const PadCase cases[] = {
        {{0xCC}, true},
        {{0x90}, true},
        {{0x66, 0x90}, true},
        {{0x0F, 0x1F, 0x44, 0x00, 0x00}, true},
        {{0x66, 0x0F, 0x1F, 0x84, 0, 0, 0, 0, 0}, true},
        {{0xF3, 0x90}, false},
        {{0x8B, 0xFF}, false},
        {{0x0F, 0x18, 0x00}, false},
    };
    for (const PadCase& c : cases) {
        X86Instruction d;
        ASSERT_TRUE(X86Decode(c.bytes.data(), c.bytes.size(), &d));
        // X86IsPadding needs the raw bytes as well as the decoded result, so both must come from
        // the same row and the decoding has to go first.
        EXPECT_EQ(X86IsPadding(c.bytes.data(), d), c.padding) << std::hex << int(c.bytes.back());
    }
}

}  // namespace
