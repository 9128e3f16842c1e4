#include "hookkit/x86_relocate.h"

#include <cstring>

#include "hookkit/x86_decode.h"

namespace {

bool IsRelative(X86Flow f) {
    return f == X86FlowJcc8 || f == X86FlowJmp8 || f == X86FlowLoop || f == X86FlowCall32 ||
           f == X86FlowJmp32 || f == X86FlowJcc32;
}

int32_t ReadDisplacement(const uint8_t* p, size_t size) {
    if (size == 1) return static_cast<int8_t>(p[0]);
    if (size == 2) return static_cast<int16_t>(p[0] | p[1] << 8);
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Where a relative branch at codeAddress + pos goes; a 66 prefix cuts EIP to 16 bits.
uint32_t BranchTarget(const uint8_t* code, uint32_t codeAddress, size_t pos,
                      const X86Instruction& d) {
    const uint32_t next = codeAddress + static_cast<uint32_t>(pos) + d.length;
    const uint32_t t = next + static_cast<uint32_t>(
                                  ReadDisplacement(code + pos + d.length - d.immSize, d.immSize));
    return d.operandSize16 ? t & 0xFFFF : t;
}

bool Ends(X86Flow f) {
    return f == X86FlowReturn || f == X86FlowJmp32 || f == X86FlowJmp8 || f == X86FlowJmpIndirect;
}

void Put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// A relative call taken: a call of our own over a ud2 (nothing returns there), then a mov that
// puts the original return address over the one pushed, then the jump to the callee. The call
// gives the return predictor the entry the callee's ret takes, so the returns above it stay
// predicted. Its target is not the next instruction: some CPUs record nothing for that one.
constexpr uint8_t kCallOver[] = {0xE8, 0x02, 0x00, 0x00, 0x00, 0x0F, 0x0B, 0xC7, 0x04, 0x24};

// Size of the copy: short branches are widened, loops become a three-jump sequence.
size_t CopyLength(const X86Instruction& d) {
    switch (d.flow) {
        case X86FlowJcc8:
            return d.prefixLength + 6u;  // 0F 8x rel32
        case X86FlowJmp8:
            return d.prefixLength + 5u;  // E9 rel32
        case X86FlowLoop:
            return d.prefixLength + 9u;  // loop +2; jmp +5; jmp rel32
        case X86FlowCall32:
            return d.length + sizeof kCallOver + 4u;  // call +2; ud2; mov [esp], imm32; jmp rel32
        default:
            return d.length;
    }
}

// After the patch, bytes 1 to stolen-1 hold the jump's displacement (or the tail of an
// instruction moved away): code that branches there dies. Follows the routine from each place
// control leaves the bytes taken for, within the bytes given, straight on and along every
// direct branch but calls; each byte is decoded at most once.
bool BranchesIntoPatch(const uint8_t* code, size_t avail, uint32_t codeAddress,
                       const X86Relocation& r, const X86Instruction* insn, bool fallsThrough) {
    constexpr size_t kMaxPending = 64;
    const size_t end = avail < kLookAhead ? avail : kLookAhead;
    uint8_t visited[kLookAhead / 8] = {};
    uint16_t pending[kMaxPending];
    size_t pendingCount = 0;
    auto follow = [&](uint32_t target) {
        const uint32_t at = target - codeAddress;
        if (at >= r.stolenLength && at < end && !(visited[at / 8] & (1u << at % 8)) &&
            pendingCount < kMaxPending)
            pending[pendingCount++] = static_cast<uint16_t>(at);
    };
    if (fallsThrough) follow(codeAddress + r.stolenLength);
    for (size_t k = 0; k < r.count; ++k)
        if (IsRelative(insn[k].flow) && insn[k].flow != X86FlowCall32)
            follow(BranchTarget(code, codeAddress, r.oldOffset[k], insn[k]));
    while (pendingCount > 0) {
        size_t pos = pending[--pendingCount];
        while (pos < end && !(visited[pos / 8] & (1u << pos % 8))) {
            visited[pos / 8] |= static_cast<uint8_t>(1u << pos % 8);
            X86Instruction d;
            if (!X86Decode(code + pos, avail - pos, &d)) break;
            if (IsRelative(d.flow) || d.flow == X86FlowOtherRelative) {
                const uint32_t target = BranchTarget(code, codeAddress, pos, d);
                if (target - codeAddress - 1 < r.stolenLength - 1u) return true;
                if (d.flow != X86FlowCall32) follow(target);
            }
            // int3 and ud2 trap: what follows them is padding or another routine.
            const bool traps = (d.map == 0 && d.opcode == 0xCC) || (d.map == 1 && d.opcode == 0x0B);
            if (Ends(d.flow) || traps) break;
            pos += d.length;
        }
    }
    return false;
}

}  // namespace

X86RelocateStatus X86Relocate(const uint8_t* code, size_t avail, uint32_t codeAddress, uint8_t* out,
                              size_t outCapacity, uint32_t outAddress, X86Relocation* result) {
    X86Relocation r{};
    X86Instruction insn[kMaxStolen];
    size_t pos = 0;
    bool ended = false;
    while (pos < kPatchLength) {
        X86Instruction& d = insn[r.count];
        if (!X86Decode(code + pos, avail - pos, &d)) return X86RelocateUndecodable;
        if (ended && !X86IsPadding(code + pos, d)) return X86RelocateEndsEarly;
        if (d.flow == X86FlowOtherRelative) return X86RelocateUnsupported;
        // Widened, a short branch must still fit the 15 bytes an instruction may have.
        if ((d.flow == X86FlowJcc8 || d.flow == X86FlowJmp8) && CopyLength(d) > 15)
            return X86RelocateUnsupported;
        // A 66 prefix truncates the new EIP to 16 bits: meaningful only at the original place.
        if (IsRelative(d.flow) && d.operandSize16) return X86RelocateUnsupported;
        // A thread inside that call would come back into the patched bytes.
        if (d.flow == X86FlowCallIndirect && pos + d.length < kPatchLength)
            return X86RelocateUnsupported;
        if (Ends(d.flow)) ended = true;
        r.oldOffset[r.count++] = static_cast<uint8_t>(pos);
        pos += d.length;
    }
    r.stolenLength = static_cast<uint8_t>(pos);
    if (BranchesIntoPatch(code, avail, codeAddress, r, insn, !ended))
        return X86RelocateBranchIntoPatch;

    size_t size = 0;
    for (size_t k = 0; k < r.count; ++k) {
        r.newOffset[k] = static_cast<uint8_t>(size);
        size += CopyLength(insn[k]);
    }
    if (size + kPatchLength > outCapacity) return X86RelocateNoRoom;

    for (size_t k = 0; k < r.count; ++k) {
        const X86Instruction& d = insn[k];
        const uint8_t* src = code + r.oldOffset[k];
        uint8_t* dst = out + r.newOffset[k];
        if (!IsRelative(d.flow)) {
            std::memcpy(dst, src, d.length);
            continue;
        }
        uint32_t target = BranchTarget(code, codeAddress, r.oldOffset[k], d);
        const uint32_t inside = target - codeAddress;
        if (inside < r.stolenLength) {
            size_t j = 0;
            while (j < r.count && r.oldOffset[j] != inside) ++j;
            if (j == r.count) return X86RelocateBranchIntoMiddle;
            target = outAddress + r.newOffset[j];
        }
        const uint32_t copyAt = outAddress + r.newOffset[k];
        const size_t copyLength = CopyLength(d);
        if (d.flow == X86FlowCall32) {
            std::memcpy(dst, kCallOver, sizeof kCallOver);
            Put32(dst + sizeof kCallOver, codeAddress + r.oldOffset[k] + d.length);
            dst += sizeof kCallOver + 4;
        }
        std::memcpy(dst, src, d.prefixLength);
        uint8_t* op = dst + d.prefixLength;
        switch (d.flow) {
            case X86FlowJcc8:
                op[0] = 0x0F;
                op[1] = static_cast<uint8_t>(0x80 | (d.opcode & 0x0F));
                break;
            case X86FlowJmp8:
            case X86FlowCall32:
                op[0] = 0xE9;
                break;
            case X86FlowLoop:
                op[0] = d.opcode;  // taken: over the short jump onto the long one
                op[1] = 0x02;
                op[2] = 0xEB;  // not taken: over the long jump
                op[3] = 0x05;
                op[4] = 0xE9;
                break;
            default:
                std::memcpy(op, src + d.prefixLength, d.opcodeLength);
                break;
        }
        Put32(out + r.newOffset[k] + copyLength - 4,
              target - (copyAt + static_cast<uint32_t>(copyLength)));
    }
    uint8_t* back = out + size;
    back[0] = 0xE9;
    Put32(back + 1,
          (codeAddress + r.stolenLength) - (outAddress + static_cast<uint32_t>(size) + 5));
    r.trampolineLength = static_cast<uint8_t>(size + kPatchLength);
    *result = r;
    return X86RelocateOk;
}
