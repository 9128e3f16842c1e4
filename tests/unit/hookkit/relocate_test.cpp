/*
 * Runs the relocator on short hand-assembled routines and compares the trampoline it builds, byte
 * for byte, with one put together here. Each accepted case pairs the routine's bytes with the
 * expected count of bytes taken, the old and new instruction offsets and an expected byte string,
 * whose relative fields are computed from the address the trampoline is said to run at. Nothing is
 * executed: the addresses are plain numbers and the output goes to a local buffer. Further tests
 * pin down which status a refusal gives, how much room is needed and how few input bytes suffice.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hookkit/x86_relocate.h"

namespace {

// Targets outside the bytes taken are expected as kCode plus an offset, so a field copied without
// being re-aimed shows up as a wrong displacement.
constexpr uint32_t kCode = 0x00401000;           // where the routine runs
// Having one trampoline above and one below makes the re-aimed displacements come out with either
// sign. The arithmetic is modulo 2^32.
constexpr uint32_t kTrampoline = 0x7FF00000;     // far from it, above
constexpr uint32_t kLowTrampoline = 0x00010000;  // far from it, below

// Expected trampoline bytes, with rel32 fields computed from where the trampoline runs.
struct Expect {
    uint32_t at;
    std::vector<uint8_t> bytes;
    // Returns the object itself so that pieces chain in the order they lie in memory. Rel32
    // depends on that order, since it reads its own position from bytes.size().
    Expect& Raw(std::initializer_list<uint8_t> b) {
        bytes.insert(bytes.end(), b);
        return *this;
    }
    // A displacement counts from the end of its 4-byte field, so the opcode must already be in
    // bytes and nothing may follow the field in the same instruction. For JumpBack(6) after six
    // copied bytes at 0x7FF00000, the field starts at offset 7, and 0x00401006 - 0x7FF0000B gives
    // 0x80500FFB, stored low byte first.
    Expect& Rel32(uint32_t target) {
        const uint32_t v = target - (at + static_cast<uint32_t>(bytes.size()) + 4);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Expect& Imm32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Leads to the first byte not taken, so it must be added last, after the copies.
    Expect& JumpBack(uint32_t stolen) { return Raw({0xE9}).Rel32(kCode + stolen); }
    // call +2; ud2; mov dword ptr [esp], ret: the return address replaced, the prediction kept
    Expect& CallOver(uint32_t ret) {
        // 14 bytes: a 5-byte call, the 2-byte ud2 it jumps over, and a 7-byte mov. The mov
        // overwrites the address the call has just pushed. The caller must add a jmp to the
        // callee, which brings the copy of a plain call to 19 bytes.
        return Raw({0xE8, 0x02, 0x00, 0x00, 0x00, 0x0F, 0x0B, 0xC7, 0x04, 0x24}).Imm32(ret);
    }
};

// One routine and all that its relocation should report. The address in at must equal the one
// given to expect, or the expected displacements are computed for another place.
struct Case {
    const char* what;
    std::vector<uint8_t> code;  // followed by int3 filler in the buffer
    uint32_t at;
    // At least 5, the length of the jump written over the routine, rounded up to a whole
    // instruction.
    uint8_t stolen;
    // Where each instruction taken starts in the routine, and where its copy starts in the
    // trampoline. The jump back has no entry.
    std::vector<uint8_t> oldOffsets, newOffsets;
    Expect expect;
};

std::vector<Case> Cases() {
    const uint32_t T = kTrampoline, L = kLowTrampoline;
    std::vector<Case> c;
    // Lengths 1, 2 and 3. The fifth byte falls inside the third instruction, so all 6 bytes are
    // taken.
    c.push_back({"frame prologue",
                 {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10},
                 T,
                 6,
                 {0, 1, 3},
                 {0, 1, 3},
                 Expect{T, {}}.Raw({0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10}).JumpBack(6)});
    // Lengths 2, 1 and 2 add up to exactly 5, so nothing beyond the jump's own length is taken.
    c.push_back({"hot-patch prologue",
                 {0x8B, 0xFF, 0x55, 0x8B, 0xEC},
                 L,
                 5,
                 {0, 2, 3},
                 {0, 2, 3},
                 Expect{L, {}}.Raw({0x8B, 0xFF, 0x55, 0x8B, 0xEC}).JumpBack(5)});
    // A call is made as one of the trampoline's own whose return address is then replaced by
    // the original's: the callee sees what it would in place, the return predictor an entry.
    c.push_back(
        {"call rel32 as call, mov and jmp, forward",
         {0xE8, 0x00, 0x01, 0x00, 0x00},
         T,
         5,
         {0},
         {0},
         Expect{T, {}}.CallOver(kCode + 5).Raw({0xE9}).Rel32(kCode + 5 + 0x100).JumpBack(5)});
    // The displacement is -0x10 from the call's end at offset 7, so the callee is at 0x00400FF7,
    // before the routine.
    c.push_back({"call rel32 as call, mov and jmp, backward",
                 {0x6A, 0x08, 0xE8, 0xF0, 0xFF, 0xFF, 0xFF},
                 L,
                 7,
                 {0, 2},
                 {0, 2},
                 Expect{L, {}}
                     .Raw({0x6A, 0x08})
                     .CallOver(kCode + 7)
                     .Raw({0xE9})
                     .Rel32(kCode + 7 - 0x10)
                     .JumpBack(7)});
    // A callee that finds its data from the return address must see kCode + 6. An address inside
    // the trampoline would send it to the wrong data.
    c.push_back({"position-independent thunk call: push ebx; call thunk",
                 {0x53, 0xE8, 0x20, 0x00, 0x00, 0x00},
                 T,
                 6,
                 {0, 1},
                 {0, 1},
                 Expect{T, {}}
                     .Raw({0x53})
                     .CallOver(kCode + 6)
                     .Raw({0xE9})
                     .Rel32(kCode + 6 + 0x20)
                     .JumpBack(6)});
    // The callee, at offset 5, is the first byte not taken, so the copy's jmp and the jump back
    // both lead to kCode + 5. The pop there stays in place and reads kCode + 5 from the stack.
    c.push_back({"call to the next instruction pushes its own address",
                 {0xE8, 0, 0, 0, 0, 0x58},
                 L,
                 5,
                 {0},
                 {0},
                 Expect{L, {}}.CallOver(kCode + 5).Raw({0xE9}).Rel32(kCode + 5).JumpBack(5)});
    // The prefix makes the call 6 bytes long, so both the return address and the callee count from
    // kCode + 6. The added call goes without the prefix.
    c.push_back(
        {"call with a segment prefix keeps it on the jmp",
         {0x3E, 0xE8, 0x00, 0x01, 0x00, 0x00},
         T,
         6,
         {0},
         {0},
         Expect{T, {}}.CallOver(kCode + 6).Raw({0x3E, 0xE9}).Rel32(kCode + 6 + 0x100).JumpBack(6)});
    // Later code branching back onto the first byte enters the hook again, which is sound.
    // Not reached from the bytes taken: what follows a ret is another routine's.
    c.push_back({"a branch into the patch after the routine's ret",
                 {0x55, 0x8B, 0xEC, 0x5D, 0xC3, 0xEB, 0xFB},
                 L,
                 5,
                 {0, 1, 3, 4},
                 {0, 1, 3, 4},
                 Expect{L, {}}.Raw({0x55, 0x8B, 0xEC, 0x5D, 0xC3}).JumpBack(5)});
    // The short jmp at offset 10 ends at 12 and goes back 10, to offset 2. It is accepted because
    // the int3 at offset 9 stops the straight line before that jmp.
    c.push_back({"a branch into the patch after a call that does not return, then int3",
                 {0x55, 0x8B, 0xEC, 0x5D, 0xE8, 0x00, 0x01, 0x00, 0x00, 0xCC, 0xEB, 0xF6},
                 T,
                 9,
                 {0, 1, 3, 4},
                 {0, 1, 3, 4},
                 Expect{T, {}}
                     .Raw({0x55, 0x8B, 0xEC, 0x5D})
                     .CallOver(kCode + 9)
                     .Raw({0xE9})
                     .Rel32(kCode + 9 + 0x100)
                     .JumpBack(9)});
    // The jl at offset 8 ends at 10 and goes back 10, to offset 0. That is the start of the
    // patched jump and so a whole instruction. The same loop aimed at offset 4 is among the
    // refusals.
    c.push_back({"loop later in the routine back to its very start",
                 {0x8B, 0x54, 0x24, 0x04, 0x42, 0x83, 0xFA, 0x0A, 0x7C, 0xF6, 0xC3},
                 T,
                 5,
                 {0, 4},
                 {0, 4},
                 Expect{T, {}}.Raw({0x8B, 0x54, 0x24, 0x04, 0x42}).JumpBack(5)});
    // A 2-byte jcc becomes 6 bytes with the same condition, 74 turning into 0F 84. What follows
    // moves by 4, so the push goes from offset 4 to 8. The target counts from the original's end,
    // kCode + 4.
    c.push_back({"jcc rel8 widened, forward",
                 {0x85, 0xC0, 0x74, 0x10, 0x55},
                 T,
                 5,
                 {0, 2, 4},
                 {0, 2, 8},
                 Expect{T, {}}
                     .Raw({0x85, 0xC0, 0x0F, 0x84})
                     .Rel32(kCode + 4 + 0x10)
                     .Raw({0x55})
                     .JumpBack(5)});
    // Here 4 - 0x10 gives kCode - 0x0C, ahead of the routine, so the target keeps its original
    // address.
    c.push_back({"jcc rel8 widened, backward out of the stolen bytes",
                 {0x85, 0xC0, 0x7C, 0xF0, 0x55},
                 L,
                 5,
                 {0, 2, 4},
                 {0, 2, 8},
                 Expect{L, {}}
                     .Raw({0x85, 0xC0, 0x0F, 0x8C})
                     .Rel32(kCode + 4 - 0x10)
                     .Raw({0x55})
                     .JumpBack(5)});
    // EB grows from 2 to 5 bytes, moving the nop from offset 4 to 7. The nop only makes up the
    // fifth byte, but it is copied and mapped like the others.
    c.push_back(
        {"jmp rel8 backward, then padding",
         {0x31, 0xC0, 0xEB, 0xF0, 0x90},
         T,
         5,
         {0, 2, 4},
         {0, 2, 7},
         Expect{T, {}}.Raw({0x31, 0xC0, 0xE9}).Rel32(kCode + 4 - 0x10).Raw({0x90}).JumpBack(5)});
    // The jb ends at offset 6 and goes back 6, to offset 0. As the branch itself is among the
    // bytes taken, it must go to the copy at T. Going to kCode would run the hook again on each
    // pass.
    c.push_back({"backward short branch to the routine's own start",
                 {0x40, 0x83, 0xF8, 0x03, 0x72, 0xFA},
                 T,
                 6,
                 {0, 1, 4},
                 {0, 1, 4},
                 Expect{T, {}}.Raw({0x40, 0x83, 0xF8, 0x03, 0x0F, 0x82}).Rel32(T + 0).JumpBack(6)});
    // The target is old offset 3. Widening the je moves everything after it by 4, so the branch
    // must reach offset 7, which is known only once the later copies have been placed.
    c.push_back({"forward branch among the stolen bytes lands on its copy",
                 {0x74, 0x01, 0x90, 0x90, 0x90},
                 L,
                 5,
                 {0, 2, 3, 4},
                 {0, 6, 7, 8},
                 Expect{L, {}}.Raw({0x0F, 0x84}).Rel32(L + 7).Raw({0x90, 0x90, 0x90}).JumpBack(5)});
    // loop has no rel32 form, so it takes 9 bytes: the loop hops 2 bytes onto a long jmp, and a
    // short jmp between them skips 5 bytes when the loop is not taken. The original target is 6 -
    // 4 = offset 2, hence T + 2.
    c.push_back({"loop backward onto a stolen instruction",
                 {0x31, 0xC0, 0x01, 0xC8, 0xE2, 0xFC},
                 T,
                 6,
                 {0, 2, 4},
                 {0, 2, 4},
                 Expect{T, {}}
                     .Raw({0x31, 0xC0, 0x01, 0xC8, 0xE2, 0x02, 0xEB, 0x05, 0xE9})
                     .Rel32(T + 2)
                     .JumpBack(6)});
    // Offset 5 is just past the bytes taken, so it counts as outside and keeps its original
    // address. The 2 bytes become 9, which puts the lea at offset 9.
    c.push_back({"jecxz forward out of the stolen bytes",
                 {0xE3, 0x03, 0x8D, 0x04, 0x09},
                 L,
                 5,
                 {0, 2},
                 {0, 9},
                 Expect{L, {}}
                     .Raw({0xE3, 0x02, 0xEB, 0x05, 0xE9})
                     .Rel32(kCode + 5)
                     .Raw({0x8D, 0x04, 0x09})
                     .JumpBack(5)});
    // 0x80 is the farthest a short branch reaches back, -128 from the end at offset 3. Without the
    // 67 the copy would count in ecx instead of cx. With it the rewrite takes 10 bytes.
    c.push_back({"loopne with 67 (cx) keeps its prefix",
                 {0x67, 0xE0, 0x80, 0x90, 0x90},
                 T,
                 5,
                 {0, 3, 4},
                 {0, 10, 11},
                 Expect{T, {}}
                     .Raw({0x67, 0xE0, 0x02, 0xEB, 0x05, 0xE9})
                     .Rel32(kCode + 3 - 0x80)
                     .Raw({0x90, 0x90})
                     .JumpBack(5)});
    // The largest negative displacement, where a signed addition could overflow. Modulo 2^32 the
    // target is 0x80401005.
    c.push_back({"already hooked by another kit",
                 {0xE9, 0x00, 0x00, 0x00, 0x80},
                 T,
                 5,
                 {0},
                 {0},
                 Expect{T, {}}.Raw({0xE9}).Rel32(kCode + 5 + 0x80000000u).JumpBack(5)});
    // A branch that already has a 32-bit field keeps its length, prefix and condition, and only
    // the field changes.
    c.push_back({"jcc rel32 re-aimed, with a hint prefix",
                 {0x3E, 0x0F, 0x85, 0x00, 0x02, 0x00, 0x00},
                 L,
                 7,
                 {0},
                 {0},
                 Expect{L, {}}.Raw({0x3E, 0x0F, 0x85}).Rel32(kCode + 7 + 0x200).JumpBack(7)});
    // The routine ends after one byte, yet 5 can be taken because int3 padding fills the rest.
    // With code after a shorter run of padding, the refusals expect EndsEarly.
    c.push_back({"ret then int3 padding",
                 {0xC3, 0xCC, 0xCC, 0xCC, 0xCC},
                 T,
                 5,
                 {0, 1, 2, 3, 4},
                 {0, 1, 2, 3, 4},
                 Expect{T, {}}.Raw({0xC3, 0xCC, 0xCC, 0xCC, 0xCC}).JumpBack(5)});
    // The target comes from memory through ebp, so the bytes mean the same anywhere. The return
    // address then lies in the trampoline, right on the jump back.
    c.push_back({"indirect call as the last stolen instruction",
                 {0x55, 0x8B, 0xEC, 0xFF, 0x55, 0x08},
                 L,
                 6,
                 {0, 1, 3},
                 {0, 1, 3},
                 Expect{L, {}}.Raw({0x55, 0x8B, 0xEC, 0xFF, 0x55, 0x08}).JumpBack(6)});
    // Where a hot-patched routine's short jump leads, another mod's code: a count, the
    // instruction it displaced, and a short jump back out before it.
    c.push_back({"another mod's detour nearby: lock inc [abs], then its way back",
                 {0xF0, 0xFF, 0x05, 0x00, 0x30, 0x40, 0x00, 0x8B, 0xFF, 0xEB, 0xE7},
                 T,
                 7,
                 {0},
                 {0},
                 Expect{T, {}}.Raw({0xF0, 0xFF, 0x05, 0x00, 0x30, 0x40, 0x00}).JumpBack(7)});
    // The operand is an absolute address, not one relative to the instruction, so nothing needs
    // re-aiming.
    c.push_back({"jmp [mem] is 6 bytes, copied as is",
                 {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00},
                 T,
                 6,
                 {0},
                 {0},
                 Expect{T, {}}.Raw({0xFF, 0x25, 0x00, 0x20, 0x40, 0x00}).JumpBack(6)});
    return c;
}

TEST(X86Relocate, BuildsTrampolines) {
    for (const Case& c : Cases()) {
        std::vector<uint8_t> code = c.code;
        // Longer than any routine listed, so a scan that reads on past the given bytes meets int3.
        code.resize(32, 0xCC);
        uint8_t out[kMaxTrampoline];
        // A filler that the last check looks for right behind the reported length.
        std::memset(out, 0xAA, sizeof out);
        X86Relocation r;
        // An assertion that ends the test, since the fields of r are read below and count only
        // after success.
        ASSERT_EQ(X86Relocate(code.data(), code.size(), kCode, out, sizeof out, c.at, &r),
                  X86RelocateOk)
            << c.what;
        EXPECT_EQ(r.stolenLength, c.stolen) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(out, out + r.trampolineLength), c.expect.bytes) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(r.oldOffset, r.oldOffset + r.count), c.oldOffsets) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(r.newOffset, r.newOffset + r.count), c.newOffsets) << c.what;
        EXPECT_EQ(out[r.trampolineLength], 0xAA) << c.what << ": wrote past its length";
    }
}

TEST(X86Relocate, Refusals) {
    struct Refusal {
        const char* what;
        std::vector<uint8_t> code;
        X86RelocateStatus status;
    };
    // Each branch target can be worked out from the end of its instruction. In the loop head case
    // 7C FA ends at 10 and goes back 6, to offset 4. In the taken-side case 74 04 leads from 4 to
    // 8, where EB F7 ends at 10 and goes back 9, to offset 1. In the middle case 74 01 leads to
    // offset 3, the second byte of 8B FF. The rel16 forms cannot be carried over simply, as they
    // also cut eip to 16 bits.
    const Refusal cases[] = {
        {"ret before 5 bytes, then code", {0xC3, 0x8B, 0xFF, 0x55, 0x8B}, X86RelocateEndsEarly},
        {"jmp rel8 before 5 bytes, then code",
         {0xEB, 0x10, 0x55, 0x8B, 0xEC},
         X86RelocateEndsEarly},
        {"ret then a little padding, then code",
         {0x90, 0xC3, 0xCC, 0x55, 0x8B, 0xEC},
         X86RelocateEndsEarly},
        {"branch into the middle of a stolen instruction",
         {0x74, 0x01, 0x8B, 0xFF, 0x90},
         X86RelocateBranchIntoMiddle},
        {"undecodable", {0x55, 0x0F, 0x04, 0x90, 0x90}, X86RelocateUndecodable},
        {"EVEX", {0x62, 0xF1, 0x7C, 0x48, 0x58, 0xC2}, X86RelocateUndecodable},
        {"rel16 call", {0x66, 0xE8, 0x10, 0x00, 0x90}, X86RelocateUnsupported},
        {"rel16 jcc", {0x66, 0x74, 0x10, 0x90, 0x90}, X86RelocateUnsupported},
        // Code after the bytes taken that comes back into bytes 1 to 4, where the jump's
        // displacement will be: found along the straight line and the branches it meets.
        {"loop head at offset 4, after a 4-byte mov",
         {0x8B, 0x54, 0x24, 0x04, 0x42, 0x83, 0xFA, 0x0A, 0x7C, 0xFA, 0x89, 0xD0, 0xC3},
         X86RelocateBranchIntoPatch},
        {"jmp rel32 back to offset 2",
         {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0x90, 0xE9, 0xF6, 0xFF, 0xFF, 0xFF},
         X86RelocateBranchIntoPatch},
        {"jcc rel32 back to offset 1, behind a forward short jmp",
         {0x55, 0x8B, 0xEC, 0x5D, 0x90, 0xEB, 0x04, 0xCC, 0xCC, 0xCC, 0xCC, 0x0F, 0x85, 0xF0, 0xFF,
          0xFF, 0xFF, 0xC3},
         X86RelocateBranchIntoPatch},
        {"only on the taken side of a jcc among the bytes taken",
         {0x85, 0xC0, 0x74, 0x04, 0x90, 0xC3, 0xCC, 0xCC, 0xEB, 0xF7},
         X86RelocateBranchIntoPatch},
        {"call back into offset 3",
         {0x55, 0x8B, 0xEC, 0x5D, 0x90, 0xE8, 0xF9, 0xFF, 0xFF, 0xFF, 0xC3},
         X86RelocateBranchIntoPatch},
        {"loop instruction back to offset 4",
         {0x31, 0xC0, 0x31, 0xD2, 0x40, 0x01, 0xC2, 0xE2, 0xFB, 0xC3},
         X86RelocateBranchIntoPatch},
        {"indirect call returning into the patched bytes",
         {0xFF, 0xD0, 0x55, 0x8B, 0xEC},
         X86RelocateUnsupported},
        {"xbegin", {0xC7, 0xF8, 0x10, 0, 0, 0}, X86RelocateUnsupported},
    };
    for (const Refusal& c : cases) {
        std::vector<uint8_t> code = c.code;
        // Filled with nop, not int3, so that the filler reads as code and cannot pass for padding
        // after a ret.
        code.resize(32, 0x90);
        uint8_t out[kMaxTrampoline];
        X86Relocation r;
        // Only the status is checked, and a failure does not keep the remaining cases from
        // running.
        EXPECT_EQ(X86Relocate(code.data(), code.size(), kCode, out, sizeof out, kTrampoline, &r),
                  c.status)
            << c.what;
    }
}

TEST(X86Relocate, NeedsTheBytesAndTheRoom) {
    const uint8_t code[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10};
    uint8_t out[kMaxTrampoline];
    X86Relocation r;
    // Four bytes cut the third instruction, 83 EC 10, after its first byte, while the two whole
    // ones cover only 3 of the 5 bytes needed.
    EXPECT_EQ(X86Relocate(code, 4, kCode, out, sizeof out, kTrampoline, &r),
              X86RelocateUndecodable);
    // Six copied bytes and a 5-byte jump back need 11, so a buffer of 10 is one short and 11 just
    // fits.
    EXPECT_EQ(X86Relocate(code, sizeof code, kCode, out, 10, kTrampoline, &r), X86RelocateNoRoom);
    EXPECT_EQ(X86Relocate(code, sizeof code, kCode, out, 11, kTrampoline, &r), X86RelocateOk);

    // The largest trampoline: two loops, then a call with ten prefixes.
    const uint8_t worst[] = {0xE2, 0xF0, 0xE2, 0xF0, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E,
                             0x3E, 0x3E, 0x3E, 0x3E, 0xE8, 0x00, 0x01, 0x00, 0x00};
    ASSERT_EQ(X86Relocate(worst, sizeof worst, kCode, out, sizeof out, kTrampoline, &r),
              X86RelocateOk);
    // The two loops take 4 bytes, one short of the patch, so a third instruction is still needed.
    // Each loop becomes 9 bytes, and the 15-byte call becomes 14 + 10 prefixes + 5 = 29.
    EXPECT_EQ(r.trampolineLength, 9 + 9 + 29 + kPatchLength);
}

TEST(X86Relocate, DecodesNoFurtherThanItNeeds) {
    // Only the first 5 bytes are readable, and they hold whole instructions.
    const uint8_t code[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC};
    uint8_t out[kMaxTrampoline];
    X86Relocation r;
    // The given length ends exactly with the patch, so having nothing left to scan for branches
    // back must not count as a refusal.
    EXPECT_EQ(X86Relocate(code, sizeof code, kCode, out, sizeof out, kTrampoline, &r),
              X86RelocateOk);
}

}  // namespace
