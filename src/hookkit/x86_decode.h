// Length decoder for 32-bit x86 code: enough of each instruction's shape to copy it safely.
#pragma once

#include <cstddef>
#include <cstdint>

// How an instruction moves the instruction pointer, as far as relocation cares.
enum X86Flow : uint8_t {
    X86FlowNone,           // falls through, position independent
    X86FlowJcc8,           // 70-7F
    X86FlowJmp8,           // EB
    X86FlowLoop,           // E0-E3: loopne, loope, loop, jecxz (rel8 only)
    X86FlowCall32,         // E8
    X86FlowJmp32,          // E9
    X86FlowJcc32,          // 0F 80-8F
    X86FlowOtherRelative,  // relative operand we do not rewrite (xbegin)
    X86FlowReturn,         // ret, retf, iret
    X86FlowJmpIndirect,    // FF /4, FF /5, EA: leaves and does not come back
    X86FlowCallIndirect,   // FF /2, FF /3, 9A: returns to the byte after it
};

struct X86Instruction {
    uint8_t length;        // whole instruction, prefixes included
    uint8_t prefixLength;  // legacy prefix bytes before the opcode
    uint8_t opcodeLength;  // opcode bytes (escapes included, VEX prefix included)
    uint8_t map;           // 0 one-byte, 1 0F, 2 0F38, 3 0F3A
    uint8_t opcode;        // last opcode byte
    uint8_t modrm;         // valid when hasModrm
    uint8_t immSize;       // immediate (or relative displacement) bytes, at the end
    bool hasModrm;
    bool operandSize16;  // 66 seen
    bool addressSize16;  // 67 seen
    bool vex;
    X86Flow flow;
};

// Decodes the instruction at code, reading at most avail bytes (and never more than 15).
// Returns false for what it does not know: undefined opcodes, unsupported encodings (EVEX,
// XOP), too many bytes, or an instruction cut off by avail. It measures lengths, not validity:
// a few encodings the processor rejects (FF /7, LOCK where no lock is allowed) still decode to
// their length; copied into a trampoline they fault exactly as they would in place.
bool X86Decode(const uint8_t* code, size_t avail, X86Instruction* out);

// int3 or a nop form (90, 66 90, 0F 1F /0): what compilers put between functions.
bool X86IsPadding(const uint8_t* code, const X86Instruction& insn);
