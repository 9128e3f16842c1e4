// The relocator on any bytes, addresses and room: it never reads past the code it is given or
// writes past the room it is given (both exact-size allocations), and every trampoline it
// builds passes the Zydis check: each instruction taken is whole by Zydis's reading, copied
// as it was unless it is a relative branch, a branch goes where the original went (into the
// trampoline when it pointed among the bytes taken), a relative call becomes a call over a ud2
// to a mov of its original return address over the one pushed and a jump to its callee, and
// the trampoline ends with a jump to the first byte not taken.
#include <cstdlib>

#include "fuzz_check.h"
#include "hookkit/x86_relocate.h"
#include "x86_zydis.h"

namespace {

struct Layout {
    const uint8_t* code;
    size_t avail;
    uint32_t codeAddress;
    const uint8_t* out;
    uint32_t outAddress;
    const X86Relocation* r;
    size_t copied;  // bytes of copies; the jump back follows
};

// Where control that left for `address` in the original goes in the relocated code.
uint32_t Mapped(const Layout& l, uint32_t address, bool* intoMiddle) {
    const uint32_t inside = address - l.codeAddress;
    if (inside >= l.r->stolenLength) return address;
    for (size_t j = 0; j < l.r->count; ++j)
        if (l.r->oldOffset[j] == inside) return l.outAddress + l.r->newOffset[j];
    *intoMiddle = true;
    return address;
}

// Follows the direct jumps a copy uses inside its own bytes [from, to) of the trampoline, and
// the jump back at its end, to where control really goes next.
uint32_t Resolve(const Layout& l, uint32_t address, size_t from, size_t to) {
    for (int hop = 0; hop < 4; ++hop) {
        const uint32_t at = address - l.outAddress;
        const bool own = at > from && at < to;
        if (!own && at != l.copied) return address;
        RefInstruction j;
        uint32_t target;
        if (!RefDecode(l.out + at, (at == l.copied ? l.copied + 5 : to) - at, address, &j) ||
            !RefIsDirectJmp(j) || !RefBranchTarget(j, &target))
            return address;
        address = target;
    }
    return address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in{data, size};
    const uint32_t codeAddress = in.U32();
    uint32_t outAddress = in.U32();
    const size_t capacity = in.U8() % (kMaxTrampoline + 1);
    const size_t avail = in.size;
    // The trampoline lives apart from the code: with overlapping ranges one address would
    // name two places, and the check could not tell where a branch goes.
    if (outAddress - codeAddress < avail + kMaxTrampoline ||
        codeAddress - outAddress < kMaxTrampoline)
        outAddress = codeAddress + 0x80000000u;
    uint8_t* code = static_cast<uint8_t*>(std::malloc(avail ? avail : 1));
    in.Take(code, avail);
    uint8_t* out = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));

    X86Relocation r;
    const X86RelocateStatus status =
        X86Relocate(code, avail, codeAddress, out, capacity, outAddress, &r);
    if (status == X86RelocateNoRoom) {
        // Never for want of the room the kit always gives.
        uint8_t full[kMaxTrampoline];
        KRV_FUZZ_CHECK(X86Relocate(code, avail, codeAddress, full, sizeof full, outAddress, &r) !=
                           X86RelocateNoRoom,
                       "no room in %zu bytes", sizeof full);
    }
    if (status != X86RelocateOk) {
        std::free(code);
        std::free(out);
        return 0;
    }

    KRV_FUZZ_CHECK(r.count >= 1 && r.count <= kMaxStolen, "count %u", r.count);
    KRV_FUZZ_CHECK(r.stolenLength >= kPatchLength && r.stolenLength <= avail,
                   "stole %u of %zu bytes", r.stolenLength, avail);
    KRV_FUZZ_CHECK(r.trampolineLength <= capacity, "wrote %u into %zu", r.trampolineLength,
                   capacity);
    const Layout l{
        code, avail, codeAddress, out, outAddress, &r, size_t(r.trampolineLength) - kPatchLength};

    for (size_t k = 0; k < r.count; ++k) {
        const size_t oldAt = r.oldOffset[k];
        const size_t oldEnd = k + 1 < r.count ? r.oldOffset[k + 1] : r.stolenLength;
        const size_t newAt = r.newOffset[k];
        const size_t newEnd = k + 1 < r.count ? r.newOffset[k + 1] : l.copied;
        KRV_FUZZ_CHECK(oldAt < oldEnd && newAt < newEnd, "instruction %zu is empty", k);

        RefInstruction orig;
        const ZyanStatus zs =
            RefDecodeStatus(code + oldAt, avail - oldAt, codeAddress + uint32_t(oldAt), &orig);
        // Bytes Zydis calls no instruction fault (#UD) where they stand, however they are
        // copied (the prefix that makes them invalid comes along), and nothing after them
        // runs; only an instruction that would run on past the bytes given is a misreading.
        KRV_FUZZ_CHECK(zs != ZYDIS_STATUS_NO_MORE_DATA,
                       "instruction %zu at +%zu: Zydis reads past the %zu bytes", k, oldAt,
                       avail - oldAt);
        if (!ZYAN_SUCCESS(zs)) break;
        KRV_FUZZ_CHECK(orig.insn.length == oldEnd - oldAt,
                       "instruction %zu: taken as %zu bytes, Zydis reads %u (%s)", k,
                       oldEnd - oldAt, orig.insn.length,
                       ZydisMnemonicGetString(orig.insn.mnemonic));
        if (!RefRelative(orig)) {
            KRV_FUZZ_CHECK(newEnd - newAt == oldEnd - oldAt &&
                               std::memcmp(out + newAt, code + oldAt, oldEnd - oldAt) == 0,
                           "instruction %zu (%s) not copied as it was", k,
                           ZydisMnemonicGetString(orig.insn.mnemonic));
            continue;
        }
        uint32_t taken;
        KRV_FUZZ_CHECK(RefBranchTarget(orig, &taken), "instruction %zu: no target", k);
        bool intoMiddle = false;
        const uint32_t wantTaken = Mapped(l, taken, &intoMiddle);
        const uint32_t wantNext = Mapped(l, codeAddress + uint32_t(oldEnd), &intoMiddle);
        KRV_FUZZ_CHECK(!intoMiddle, "instruction %zu branches into the middle of another", k);

        RefInstruction copy;
        KRV_FUZZ_CHECK(RefDecode(out + newAt, newEnd - newAt, outAddress + uint32_t(newAt), &copy),
                       "copy of instruction %zu is not one for Zydis", k);
        if (orig.insn.mnemonic == ZYDIS_MNEMONIC_CALL) {
            // A call of its own over a ud2 (a call to the next instruction may push no return
            // prediction), which puts the return address the call has in place over the one it
            // pushed, then jumps where it calls.
            uint32_t over;
            RefInstruction trap, mov, jmp;
            const size_t trapAt = newAt + copy.insn.length;
            KRV_FUZZ_CHECK(copy.insn.mnemonic == ZYDIS_MNEMONIC_CALL &&
                               RefBranchTarget(copy, &over) &&
                               RefDecode(out + trapAt, newEnd - trapAt,
                                         outAddress + uint32_t(trapAt), &trap) &&
                               trap.insn.mnemonic == ZYDIS_MNEMONIC_UD2 &&
                               over == outAddress + uint32_t(trapAt) + trap.insn.length,
                           "call %zu: no call over a ud2", k);
            const size_t movAt = over - outAddress;
            const ZydisDecodedOperand& slot = mov.ops[0];
            const ZydisDecodedOperand& v = mov.ops[1];
            KRV_FUZZ_CHECK(RefDecode(out + movAt, newEnd - movAt, over, &mov) &&
                               mov.insn.mnemonic == ZYDIS_MNEMONIC_MOV &&
                               slot.type == ZYDIS_OPERAND_TYPE_MEMORY && slot.size == 32 &&
                               slot.mem.segment == ZYDIS_REGISTER_SS &&
                               slot.mem.base == ZYDIS_REGISTER_ESP &&
                               slot.mem.index == ZYDIS_REGISTER_NONE && slot.mem.disp.value == 0 &&
                               v.type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
                               uint32_t(v.imm.value.u) == codeAddress + uint32_t(oldEnd),
                           "call %zu: its return address not replaced by %#x", k,
                           codeAddress + uint32_t(oldEnd));
            const size_t jmpAt = movAt + mov.insn.length;
            uint32_t jmpTaken;
            KRV_FUZZ_CHECK(
                jmpAt < newEnd &&
                    RefDecode(out + jmpAt, newEnd - jmpAt, outAddress + uint32_t(jmpAt), &jmp) &&
                    RefIsDirectJmp(jmp) && RefBranchTarget(jmp, &jmpTaken) &&
                    jmpAt + jmp.insn.length == newEnd,
                "call %zu: no jmp to the callee after the mov", k);
            const uint32_t got = Resolve(l, jmpTaken, newAt, newEnd);
            KRV_FUZZ_CHECK(got == Resolve(l, wantTaken, newAt, newEnd),
                           "call %zu: goes to %#x, not %#x", k, got, wantTaken);
            continue;
        }
        KRV_FUZZ_CHECK(copy.insn.mnemonic == orig.insn.mnemonic, "instruction %zu: %s became %s", k,
                       ZydisMnemonicGetString(orig.insn.mnemonic),
                       ZydisMnemonicGetString(copy.insn.mnemonic));
        uint32_t copyTaken;
        KRV_FUZZ_CHECK(RefBranchTarget(copy, &copyTaken), "copy of instruction %zu: no target", k);
        const uint32_t gotTaken = Resolve(l, copyTaken, newAt, newEnd);
        const uint32_t gotNext =
            Resolve(l, outAddress + uint32_t(newAt) + copy.insn.length, newAt, newEnd);
        KRV_FUZZ_CHECK(gotTaken == Resolve(l, wantTaken, newAt, newEnd),
                       "instruction %zu (%s): taken goes to %#x, not %#x", k,
                       ZydisMnemonicGetString(orig.insn.mnemonic), gotTaken, wantTaken);
        // A jump or call has no way on within the copy; a conditional one carries on.
        if (orig.insn.mnemonic != ZYDIS_MNEMONIC_JMP && orig.insn.mnemonic != ZYDIS_MNEMONIC_CALL)
            KRV_FUZZ_CHECK(gotNext == Resolve(l, wantNext, newAt, newEnd),
                           "instruction %zu (%s): not taken goes to %#x, not %#x", k,
                           ZydisMnemonicGetString(orig.insn.mnemonic), gotNext, wantNext);
    }

    RefInstruction back;
    uint32_t backTarget = 0;
    KRV_FUZZ_CHECK(
        RefDecode(out + l.copied, kPatchLength, outAddress + uint32_t(l.copied), &back) &&
            RefIsDirectJmp(back) && RefBranchTarget(back, &backTarget) &&
            backTarget == codeAddress + r.stolenLength,
        "the trampoline does not end with a jump to +%u", r.stolenLength);
    std::free(code);
    std::free(out);
    return 0;
}
