// The length decoder on any bytes: it never reads past what it is given (the bytes are an
// exact-size allocation), and what it accepts Zydis reads the same way: the same length, and
// the same kind of control flow, so the relocator rewrites every relative branch and stops at
// every return or jump.
#include <cstdlib>

#include "fuzz_check.h"
#include "hookkit/x86_decode.h"
#include "x86_zydis.h"

namespace {

bool Relative(X86Flow f) {
    return f == X86FlowJcc8 || f == X86FlowJmp8 || f == X86FlowLoop || f == X86FlowCall32 ||
           f == X86FlowJmp32 || f == X86FlowJcc32 || f == X86FlowOtherRelative;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* code = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    std::memcpy(code, data, size);
    X86Instruction d;
    const bool ours = X86Decode(code, size, &d);
    RefInstruction ref;
    const bool zydis = RefDecode(code, size, 0x401000, &ref);
    if (ours) {
        KRV_FUZZ_CHECK(d.length >= 1 && d.length <= 15 && d.length <= size, "length %u of %zu",
                       d.length, size);
        KRV_FUZZ_CHECK(d.prefixLength + d.opcodeLength + d.immSize <= d.length,
                       "parts %u + %u + %u exceed length %u", d.prefixLength, d.opcodeLength,
                       d.immSize, d.length);
    }
    if (ours && zydis) {
        const ZydisInstructionCategory cat = ref.insn.meta.category;
        KRV_FUZZ_CHECK(d.length == ref.insn.length, "length %u, Zydis %u (%s)", d.length,
                       ref.insn.length, ZydisMnemonicGetString(ref.insn.mnemonic));
        KRV_FUZZ_CHECK(Relative(d.flow) == RefRelative(ref), "flow %d, Zydis %s relative %d",
                       int(d.flow), ZydisMnemonicGetString(ref.insn.mnemonic), RefRelative(ref));
        if (cat == ZYDIS_CATEGORY_RET)
            KRV_FUZZ_CHECK(d.flow == X86FlowReturn, "%s has flow %d",
                           ZydisMnemonicGetString(ref.insn.mnemonic), int(d.flow));
        // xabort counts as a jump for Zydis, yet outside a transaction it does nothing, and
        // inside one it leaves for the address xbegin recorded: copied as it is, it is right.
        if (cat == ZYDIS_CATEGORY_UNCOND_BR && ref.insn.mnemonic != ZYDIS_MNEMONIC_XABORT)
            KRV_FUZZ_CHECK(
                d.flow == X86FlowJmp8 || d.flow == X86FlowJmp32 || d.flow == X86FlowJmpIndirect,
                "%s has flow %d", ZydisMnemonicGetString(ref.insn.mnemonic), int(d.flow));
        if (cat == ZYDIS_CATEGORY_CALL)
            KRV_FUZZ_CHECK(d.flow == X86FlowCall32 || d.flow == X86FlowCallIndirect,
                           "%s has flow %d", ZydisMnemonicGetString(ref.insn.mnemonic),
                           int(d.flow));
    }
    std::free(code);
    return 0;
}
