// Trampolines for the first bytes of every export of Wine's i386 DLLs, given as many bytes as
// the kit gives, built at a distant address, and read back by Zydis: every copy must mean
// what its original meant.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hookkit/x86_relocate.h"
#include "wine_dlls.h"

namespace {

// A relative field copied without being re-aimed would miss its target by exactly this much.
constexpr uint32_t kDistance = 0x6B000000;  // trampoline this far above the routine (mod 2^32)

struct Tally {
    // intoPatch is a part of refused, not a further outcome. wrong is likewise a part of accepted.
    long long accepted = 0, refused = 0, intoPatch = 0, wrong = 0;
    std::string samples;
};

// When ok is false the rest holds no result, and target means something only when relative is set.
struct Decoded {
    bool ok;
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    bool relative;  // has a relative branch target
    uint32_t target;
};

// p is where the bytes lie in this process and at is where they would run. Only at enters the
// target.
Decoded Decode(const ZydisDecoder& z, const uint8_t* p, size_t n, uint32_t at) {
    Decoded d{};
    d.ok = ZYAN_SUCCESS(ZydisDecoderDecodeFull(&z, p, n, &d.insn, d.ops));
    if (!d.ok) return d;
    // Hidden operands, such as the stack slot a call writes, are left out. A branch through a
    // register or memory has no relative immediate, so relative stays false for it.
    for (unsigned i = 0; i < d.insn.operand_count_visible; ++i) {
        const ZydisDecodedOperand& o = d.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && o.imm.is_relative) {
            ZyanU64 t;
            if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&d.insn, &o, at, &t))) {
                d.relative = true;
                d.target = static_cast<uint32_t>(t);
            }
        }
    }
    return d;
}

// These branches exist only with an 8-bit displacement, so their copies cannot simply be widened
// and are checked as a group of three instructions.
bool IsLoopLike(ZydisMnemonic m) {
    return m == ZYDIS_MNEMONIC_LOOP || m == ZYDIS_MNEMONIC_LOOPE || m == ZYDIS_MNEMONIC_LOOPNE ||
           m == ZYDIS_MNEMONIC_JCXZ || m == ZYDIS_MNEMONIC_JECXZ;
}

// Where the original goes, seen from the trampoline: its copy when it lands among the stolen
// bytes, else the same address; 0 for the middle of a stolen instruction.
uint32_t Where(uint32_t target, uint32_t x, uint32_t y, const X86Relocation& r) {
    // Unsigned, so one comparison covers both sides: a target 0x10 below x gives 0xFFFFFFF0, which
    // is outside as well. The first byte not taken, x + stolenLength, also keeps its address.
    if (target - x >= r.stolenLength) return target;
    // With old offsets 0, 2, 3, 4 and new offsets 0, 6, 7, 8, a target of x + 3 becomes y + 7.
    for (size_t j = 0; j < r.count; ++j)
        if (r.oldOffset[j] == target - x) return y + r.newOffset[j];
    return 0;
}

// A relative call's copy: a call over a ud2 to `mov dword ptr [esp], <the original's return
// address>`, then a jmp to the callee. Its length, or 0 and what is wrong.
size_t CheckCall(const ZydisDecoder& z, const uint8_t* out, uint32_t y, size_t at, uint32_t ret,
                 uint32_t callee, std::string* why) {
    // Decodes at a trampoline offset, as if run at y plus that offset. The bound is the whole
    // buffer, so the total length is left to Check.
    auto next = [&](size_t p) { return Decode(z, out + p, kMaxTrampoline - p, y + p); };
    // Zero can stand for failure because a good copy is never empty.
    auto fail = [&](const char* what) {
        *why = what;
        return size_t{0};
    };
    const Decoded c = next(at);
    if (!c.ok || c.insn.mnemonic != ZYDIS_MNEMONIC_CALL || !c.relative)
        return fail("call: not copied as a call");
    // A call to the next instruction may leave the return predictor as it was.
    const size_t over = at + c.insn.length;
    // The call must land just behind the ud2: for a 5-byte call at offset 0 that is offset 7.
    const Decoded u = next(over);
    if (!u.ok || u.insn.mnemonic != ZYDIS_MNEMONIC_UD2 || c.target != y + over + u.insn.length)
        return fail("call: not over a ud2");
    const size_t movAt = c.target - y;
    const Decoded m = next(movAt);
    const ZydisDecodedOperand& slot = m.ops[0];
    const ZydisDecodedOperand& v = m.ops[1];
    // The store must hit exactly the dword at the top of the stack, where the call has pushed its
    // return address. An index, an offset or another size would leave the trampoline's address
    // there or damage what lies beside it.
    if (!m.ok || m.insn.mnemonic != ZYDIS_MNEMONIC_MOV || slot.type != ZYDIS_OPERAND_TYPE_MEMORY ||
        slot.size != 32 || slot.mem.base != ZYDIS_REGISTER_ESP ||
        slot.mem.index != ZYDIS_REGISTER_NONE || slot.mem.disp.value != 0 ||
        slot.mem.segment != ZYDIS_REGISTER_SS || v.type != ZYDIS_OPERAND_TYPE_IMMEDIATE ||
        static_cast<uint32_t>(v.imm.value.u) != ret)
        return fail("call: its return address not replaced by the original's");
    const size_t jmpAt = movAt + m.insn.length;
    const Decoded j = next(jmpAt);
    if (!j.ok || j.insn.mnemonic != ZYDIS_MNEMONIC_JMP || !j.relative)
        return fail("call: no jmp after the mov");
    // callee has already been through Where, so a call to a stolen instruction is expected to
    // reach its copy. One into an instruction's middle gives 0, which the jmp does not match.
    if (j.target != callee) return fail("call: jmp misses the callee");
    // From the call's start to the jmp's end, 5 + 2 + 7 + 5 = 19 for a call without prefixes.
    return jmpAt + j.insn.length - at;
}

// Empty when the trampoline keeps the meaning of the stolen bytes, else what is wrong.
std::string Check(const ZydisDecoder& z, const uint8_t* code, size_t avail, uint32_t x,
                  const uint8_t* out, uint32_t y, const X86Relocation& r) {
    if (r.stolenLength < kPatchLength) return "fewer than 5 bytes taken";
    // Where the next copy must begin. It grows by the lengths Zydis reads, not by the map's own
    // figures, so a gap or an overlap in the map is noticed at the next instruction.
    size_t expectNew = 0;
    for (size_t i = 0; i < r.count; ++i) {
        const uint32_t oldAt = x + r.oldOffset[i], newAt = y + r.newOffset[i];
        if (r.newOffset[i] != expectNew) return "instruction map has a gap";
        const Decoded o = Decode(z, code + r.oldOffset[i], avail - r.oldOffset[i], oldAt);
        if (!o.ok) return "original not an instruction for Zydis";
        // Each instruction must end where the next starts, and the last one at stolenLength.
        const size_t oldEnd = i + 1 < r.count ? r.oldOffset[i + 1] : r.stolenLength;
        if (r.oldOffset[i] + o.insn.length != oldEnd)
            return "original instruction boundaries differ from Zydis's";
        const Decoded c = Decode(z, out + r.newOffset[i], kMaxTrampoline - r.newOffset[i], newAt);
        if (!c.ok) return "copy not an instruction";
        // Ahead of the mnemonic comparison, as this copy is several instructions. An indirect call
        // is not relative and must match byte for byte below.
        if (o.insn.mnemonic == ZYDIS_MNEMONIC_CALL && o.relative) {
            std::string why;
            const size_t n = CheckCall(z, out, y, r.newOffset[i], oldAt + o.insn.length,
                                       Where(o.target, x, y, r), &why);
            if (n == 0) return why;
            expectNew += n;
            continue;
        }
        // Short and near forms share a mnemonic in Zydis, so a widened jcc passes while a changed
        // condition does not.
        if (c.insn.mnemonic != o.insn.mnemonic) return "copy is another instruction";
        if (!o.relative) {
            if (c.insn.length != o.insn.length ||
                std::memcmp(code + r.oldOffset[i], out + r.newOffset[i], o.insn.length) != 0)
                return "position-independent instruction not copied as is";
            expectNew += c.insn.length;
            continue;
        }
        const uint32_t want = Where(o.target, x, y, r);
        if (want == 0) return "branch into a stolen instruction's middle was accepted";
        if (!c.relative) return "copy lost its relative target";
        if (!IsLoopLike(o.insn.mnemonic)) {
            // Targets are compared as absolute addresses, which makes the width of the
            // displacement irrelevant.
            if (c.target != want) return "branch target moved";
            if (c.insn.length < o.insn.length) return "copy shorter than original";
            expectNew += c.insn.length;
            continue;
        }
        // loop/jecxz: taken onto a long jump to the target, not taken over it to the next copy.
        const uint32_t skipAt = newAt + c.insn.length;
        const uint8_t* skip = out + (skipAt - y);
        const Decoded s = Decode(z, skip, 16, skipAt);
        if (!s.ok || s.insn.mnemonic != ZYDIS_MNEMONIC_JMP || !s.relative)
            return "loop rewrite: no skip jump";
        const uint32_t longAt = skipAt + s.insn.length;
        const Decoded l = Decode(z, out + (longAt - y), 16, longAt);
        if (!l.ok || l.insn.mnemonic != ZYDIS_MNEMONIC_JMP || !l.relative)
            return "loop rewrite: no long jump";
        // With a 2-byte loop at offset 4, the skip jump is at 6 and the long jump at 8. The loop
        // must lead to 8 and the skip jump to 13, where the next copy begins.
        if (c.target != longAt) return "loop rewrite: taken path misses the long jump";
        if (l.target != want) return "loop rewrite: long jump misses the target";
        if (s.target != longAt + l.insn.length)
            return "loop rewrite: fall-through misses the next copy";
        expectNew += c.insn.length + s.insn.length + l.insn.length;
    }
    // After the loop expectNew is the end of the last copy, so the jump back must follow without a
    // gap.
    const Decoded back = Decode(z, out + expectNew, 16, static_cast<uint32_t>(y + expectNew));
    if (!back.ok || back.insn.mnemonic != ZYDIS_MNEMONIC_JMP || !back.relative)
        return "no jump back";
    if (back.target != x + r.stolenLength) return "jump back misses the first byte not taken";
    // Catches a reported length that cuts the jump back short or counts bytes behind it.
    if (expectNew + back.insn.length != r.trampolineLength) return "trampoline length wrong";
    return "";
}

void CheckExports(const ZydisDecoder& z, const WineDll& dll, Tally* t) {
    for (uint32_t rva : dll.exportRvas) {
        for (const CodeSection& s : dll.code) {
            // An export outside the executable sections, such as exported data, matches none of
            // them and is not counted.
            if (rva < s.rva || rva >= s.rva + s.bytes.size()) continue;
            const size_t off = rva - s.rva;
            // Near a section's end fewer bytes are left than the look-ahead, and the relocator
            // must not read past them.
            const size_t avail =
                s.bytes.size() - off < kLookAhead ? s.bytes.size() - off : kLookAhead;
            // The address at the DLL's preferred base. y may wrap past 2^32, as the displacements
            // do.
            const uint32_t x = dll.imageBase + rva, y = x + kDistance;
            uint8_t out[kMaxTrampoline];
            X86Relocation r;
            const X86RelocateStatus status =
                X86Relocate(s.bytes.data() + off, avail, x, out, sizeof out, y, &r);
            if (status != X86RelocateOk) {
                ++t->refused;
                if (status == X86RelocateBranchIntoPatch) ++t->intoPatch;
                // The section holding this export has been found, so the search ends and the next
                // export follows.
                break;
            }
            ++t->accepted;
            const std::string why = Check(z, s.bytes.data() + off, avail, x, out, y, r);
            if (!why.empty()) {
                ++t->wrong;
                // At most 20 samples per worker, while the count goes on.
                if (t->wrong <= 20) {
                    char line[200];
                    std::snprintf(line, sizeof line, "%s+%x: %s\n", dll.path.c_str(), rva,
                                  why.c_str());
                    t->samples += line;
                }
            }
            break;
        }
    }
}

TEST(RelocationVsZydis, FirstBytesOfEveryExport) {
    constexpr int kWorkers = 2;
    ZydisDecoder zydis;
    ASSERT_TRUE(
        ZYAN_SUCCESS(ZydisDecoderInit(&zydis, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)));
    // Each worker writes only its own tally, and the decoder is shared because it is only read.
    Tally tally[kWorkers];
    const int files = ForEachWineDll(
        kWorkers, [&](const WineDll& dll, int w) { CheckExports(zydis, dll, &tally[w]); });
    if (files == 0) GTEST_SKIP() << "no wine32 DLLs here";
    Tally t;
    for (const Tally& w : tally) {
        t.accepted += w.accepted;
        t.refused += w.refused;
        t.intoPatch += w.intoPatch;
        t.wrong += w.wrong;
        t.samples += w.samples;
    }
    std::printf(
        "relocation-vs-zydis: %lld accepted, %lld refused, %lld wrong (%lld refused for a "
        "branch back into the patch)\n",
        t.accepted, t.refused, t.wrong, t.intoPatch);
    // Refusing is allowed and only printed. What fails the test is a trampoline that was accepted
    // and does not keep the meaning.
    EXPECT_EQ(t.wrong, 0) << t.samples;
    // Keeps a run that refused everything from passing.
    EXPECT_GT(t.accepted, 0);
}

}  // namespace
