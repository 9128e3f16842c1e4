// Zydis as the reference for 32-bit x86: what an instruction is, how long, and where it goes.
#pragma once

#include <Zydis/Zydis.h>

#include <cstddef>
#include <cstdint>

// One decoded instruction with its load address, which the branch target is computed from; the
// fields besides address are meaningful only after a successful decode.
struct RefInstruction {
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    uint32_t address;
};

inline ZyanStatus RefDecodeStatus(const uint8_t* code, size_t size, uint32_t address,
                                  RefInstruction* out) {
    // Set up once, on the first call, and then shared by every decode.
    static ZydisDecoder decoder = [] {
        ZydisDecoder d;
        ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
        return d;
    }();
    out->address = address;
    return ZydisDecoderDecodeFull(&decoder, code, size, &out->insn, out->ops);
}

inline bool RefDecode(const uint8_t* code, size_t size, uint32_t address, RefInstruction* out) {
    return ZYAN_SUCCESS(RefDecodeStatus(code, size, address, out));
}

inline bool RefRelative(const RefInstruction& r) {
    return (r.insn.attributes & ZYDIS_ATTRIB_IS_RELATIVE) != 0;
}

// The absolute target of a relative branch, in 32-bit arithmetic.
inline bool RefBranchTarget(const RefInstruction& r, uint32_t* target) {
    for (unsigned i = 0; i < r.insn.operand_count_visible; ++i) {
        const ZydisDecodedOperand& op = r.ops[i];
        if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative) {
            ZyanU64 t;
            // Counts from the end of the instruction: EB FE at 0x1000 is 2 bytes long with
            // displacement -2, so the target is 0x1000.
            if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&r.insn, &op, r.address, &t))) return false;
            *target = static_cast<uint32_t>(t);
            return true;
        }
    }
    // No relative immediate among the visible operands, as with ret or jmp eax; *target stays
    // unwritten.
    return false;
}

// Conditional jumps have mnemonics of their own, and jumps through a register or memory are not
// relative.
inline bool RefIsDirectJmp(const RefInstruction& r) {
    return r.insn.mnemonic == ZYDIS_MNEMONIC_JMP && RefRelative(r);
}
