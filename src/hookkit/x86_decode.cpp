#include "hookkit/x86_decode.h"

namespace {

// One character per opcode, sixteen to a row:
//   .  no operands          m  ModRM            b  imm8            w  imm16
//   z  imm16/32 (66)        B  ModRM + imm8     Z  ModRM + imm16/32
//   a  moffs (67)           f  far ptr16:16/32  e  imm16 + imm8 (enter)
//   r  rel8                 R  rel16/32         p  legacy prefix   x  invalid
//   s  decided by the code below (escapes, groups, VEX/EVEX/XOP selectors)
//   E  ModRM + two imm8 (extrq, insertq; chosen in the code)
const char kOneByte[] =
    "mmmmbz..mmmmbz.s"   // 00
    "mmmmbz..mmmmbz.."   // 10
    "mmmmbzp.mmmmbzp."   // 20
    "mmmmbzp.mmmmbzp."   // 30
    "................"   // 40
    "................"   // 50
    "..smppppzZbB...."   // 60
    "rrrrrrrrrrrrrrrr"   // 70
    "BZBBmmmmmmmmmmms"   // 80
    "..........f....."   // 90
    "aaaa....bz......"   // A0
    "bbbbbbbbzzzzzzzz"   // B0
    "BBw.ssBZe.w..b.."   // C0
    "mmmmbb..mmmmmmmm"   // D0
    "rrrrbbbbRRfr...."   // E0
    "p.pp..ss......mm";  // F0

const char kTwoByte[] =  // 0F xx
    "mmmmx.....x.xm.B"   // 00  (0F 0F: 3DNow!, suffix byte as imm8)
    "mmmmmmmmmmmmmmmm"   // 10
    "mmmmxxxxmmmmmmmm"   // 20
    "......x.sxsxxxxx"   // 30
    "mmmmmmmmmmmmmmmm"   // 40
    "mmmmmmmmmmmmmmmm"   // 50
    "mmmmmmmmmmmmmmmm"   // 60
    "BBBBmmm.smxxmmmm"   // 70
    "RRRRRRRRRRRRRRRR"   // 80
    "mmmmmmmmmmmmmmmm"   // 90
    "...mBmxx...mBmmm"   // A0
    "mmmmmmmmmmBmmmmm"   // B0
    "mmBmBBBm........"   // C0
    "mmmmmmmmmmmmmmmm"   // D0
    "mmmmmmmmmmmmmmmm"   // E0
    "mmmmmmmmmmmmmmmm";  // F0

static_assert(sizeof(kOneByte) == 257 && sizeof(kTwoByte) == 257, "16 rows of 16");

constexpr size_t kMaxLength = 15;

// Bytes of ModRM, SIB and displacement, starting at the ModRM byte; 0 when cut off.
size_t ModrmLength(const uint8_t* p, size_t avail, bool addr16) {
    if (avail < 1) return 0;
    const uint8_t modrm = p[0];
    const unsigned mod = modrm >> 6, rm = modrm & 7;
    size_t n = 1;
    if (mod == 3) return n;
    if (addr16) {
        if (mod == 1)
            n += 1;
        else if (mod == 2 || (mod == 0 && rm == 6))
            n += 2;
        return n;
    }
    if (rm == 4) {
        if (avail < 2) return 0;
        n += 1;
        if (mod == 0 && (p[1] & 7) == 5) n += 4;
    }
    if (mod == 1)
        n += 1;
    else if (mod == 2 || (mod == 0 && rm == 5))
        n += 4;
    return n;
}

bool IsLegacyPrefix(uint8_t b) {
    switch (b) {
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x64:
        case 0x65:
        case 0x66:
        case 0x67:
        case 0xF0:
        case 0xF2:
        case 0xF3:
            return true;
        default:
            return false;
    }
}

// Immediate bytes of a VEX instruction: the 0F3A map always has one, the 0F map a few.
size_t VexImmediate(uint8_t map, uint8_t opcode) {
    if (map == 3) return 1;
    if (map == 1 && ((opcode >= 0x70 && opcode <= 0x73) || opcode == 0xC2 ||
                     (opcode >= 0xC4 && opcode <= 0xC6)))
        return 1;
    return 0;
}

}  // namespace

bool X86Decode(const uint8_t* code, size_t avail, X86Instruction* out) {
    X86Instruction d{};
    if (avail > kMaxLength) avail = kMaxLength;
    size_t i = 0;
    uint8_t lastRep = 0;  // the last of F2/F3 selects the mandatory-prefix form
    bool lockOrRep66 = false;
    while (i < avail && IsLegacyPrefix(code[i])) {
        const uint8_t b = code[i];
        if (b == 0x66) d.operandSize16 = true;
        if (b == 0x67) d.addressSize16 = true;
        if (b == 0xF2 || b == 0xF3) lastRep = b;
        if (b == 0x66 || b == 0xF0 || b == 0xF2 || b == 0xF3) lockOrRep66 = true;
        ++i;
    }
    d.prefixLength = static_cast<uint8_t>(i);
    if (i >= avail) return false;

    const size_t opcodeStart = i;
    uint8_t op = code[i++];
    char kind = kOneByte[op];
    bool vex = false;
    if (op == 0x0F) {
        if (i >= avail) return false;
        op = code[i++];
        d.map = 1;
        kind = kTwoByte[op];
        if (op == 0x38 || op == 0x3A) {
            if (i >= avail) return false;
            d.map = op == 0x38 ? 2 : 3;
            op = code[i++];
            kind = d.map == 2 ? 'm' : 'B';
        } else if (op == 0x78) {
            // 66: extrq, F2: insertq (two imm8 each); otherwise vmread
            kind = (lastRep == 0xF2 || (lastRep == 0 && d.operandSize16)) ? 'E' : 'm';
        }
    } else if (op == 0xC4 || op == 0xC5 || op == 0x62 || op == 0x8F) {
        // In 32-bit mode these are VEX / EVEX / XOP only when the next byte could not be
        // a memory ModRM (C4, C5, 62) or is not /0 (8F).
        if (i >= avail) return false;
        const uint8_t next = code[i];
        if (op == 0x8F) {
            if ((next >> 3 & 7) != 0) return false;  // XOP, or an invalid pop
            kind = 'm';
        } else if ((next >> 6) != 3) {
            kind = 'm';  // les, lds, bound
        } else if (op == 0x62) {
            return false;  // EVEX
        } else {
            if (lockOrRep66) return false;  // VEX after 66/F2/F3/F0 is #UD
            vex = true;
            if (op == 0xC5) {
                d.map = 1;
                i += 1;
            } else {
                d.map = next & 0x1F;
                if (d.map < 1 || d.map > 3) return false;
                i += 2;
            }
            if (i >= avail) return false;
            op = code[i++];
            if (d.map == 1 && op == 0x77)
                kind = '.';  // vzeroupper, vzeroall
            else
                kind = VexImmediate(d.map, op) ? 'B' : 'm';
        }
    } else if (op == 0xF6 || op == 0xF7) {
        if (i >= avail) return false;
        const bool test = (code[i] >> 3 & 7) < 2;  // test r/m, imm
        kind = !test ? 'm' : (op == 0xF6 ? 'B' : 'Z');
    }
    d.opcode = op;
    d.vex = vex;
    d.opcodeLength = static_cast<uint8_t>(i - opcodeStart);

    const size_t immZ = d.operandSize16 ? 2 : 4;
    bool modrm = false;
    size_t imm = 0;
    switch (kind) {
        case '.':
            break;
        case 'm':
            modrm = true;
            break;
        case 'b':
        case 'r':
            imm = 1;
            break;
        case 'w':
            imm = 2;
            break;
        case 'z':
        case 'R':
            imm = immZ;
            break;
        case 'B':
            modrm = true;
            imm = 1;
            break;
        case 'E':
            modrm = true;
            imm = 2;
            break;
        case 'Z':
            modrm = true;
            imm = immZ;
            break;
        case 'a':
            imm = d.addressSize16 ? 2 : 4;
            break;
        case 'f':
            imm = immZ + 2;
            break;
        case 'e':
            imm = 3;
            break;
        default:
            return false;  // 'x', and prefixes or escapes where an opcode belongs
    }
    if (modrm) {
        // mov to or from a control or debug register (0F 20-23) names registers only: the
        // processor ignores the mod bits, and no SIB or displacement follows.
        const size_t n = (d.map == 1 && !vex && op >= 0x20 && op <= 0x23)
                             ? (i < avail ? 1 : 0)
                             : ModrmLength(code + i, avail - i, d.addressSize16);
        if (n == 0) return false;
        d.hasModrm = true;
        d.modrm = code[i];
        i += n;
    }
    d.immSize = static_cast<uint8_t>(imm);
    i += imm;
    if (i > avail) return false;
    d.length = static_cast<uint8_t>(i);

    const unsigned reg = d.modrm >> 3 & 7;
    if (d.map == 0 && !vex) {
        if (op >= 0x70 && op <= 0x7F)
            d.flow = X86FlowJcc8;
        else if (op >= 0xE0 && op <= 0xE3)
            d.flow = X86FlowLoop;
        else if (op == 0xEB)
            d.flow = X86FlowJmp8;
        else if (op == 0xE8)
            d.flow = X86FlowCall32;
        else if (op == 0xE9)
            d.flow = X86FlowJmp32;
        else if (op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCF)
            d.flow = X86FlowReturn;
        else if (op == 0xEA || (op == 0xFF && (reg == 4 || reg == 5)))
            d.flow = X86FlowJmpIndirect;
        else if (op == 0x9A || (op == 0xFF && (reg == 2 || reg == 3)))
            d.flow = X86FlowCallIndirect;
        else if (op == 0xC7 && d.modrm == 0xF8)
            d.flow = X86FlowOtherRelative;  // xbegin
    } else if (d.map == 1 && !vex && op >= 0x80 && op <= 0x8F) {
        d.flow = X86FlowJcc32;
    }
    *out = d;
    return true;
}

bool X86IsPadding(const uint8_t* code, const X86Instruction& insn) {
    const uint8_t* op = code + insn.prefixLength;
    if (insn.vex) return false;
    if (insn.map == 0) {
        const bool onlyOpsize =
            insn.prefixLength == 0 || (insn.prefixLength == 1 && code[0] == 0x66);
        return onlyOpsize && (op[0] == 0x90 || (op[0] == 0xCC && insn.prefixLength == 0));
    }
    return insn.map == 1 && insn.opcode == 0x1F && (insn.modrm >> 3 & 7) == 0;
}
