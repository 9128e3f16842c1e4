// Our length decoder against Zydis over the code of Wine's i386 DLLs, Capstone as a second
// opinion where the two differ.
#include <Zydis/Zydis.h>
#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hookkit/x86_decode.h"
#include "wine_dlls.h"

namespace {

// One per worker, filled without a lock and added together once the workers have finished.
struct Tally {
    long long instructions = 0, mismatches = 0, refused = 0;
    std::string samples;  // the first mismatches, for the failure message
};

std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

// Linear sweep; where the decoders disagree (or either refuses) it steps one byte and so
// falls back into step with the code.
void Sweep(const ZydisDecoder& zydis, csh capstone, const std::string& file, const CodeSection& s,
           Tally* t) {
    const uint8_t* p = s.bytes.data();
    const size_t n = s.bytes.size();
    ZydisDecodedInstruction z;
    for (size_t pos = 0; pos < n;) {
        X86Instruction ours;
        // Both decoders get the same bytes up to the section's end, so an instruction cut off
        // there is cut off for both.
        const bool oursOk = X86Decode(p + pos, n - pos, &ours);
        const bool zydisOk =
            ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&zydis, nullptr, p + pos, n - pos, &z));
        // Agreement is on length alone; operands and mnemonics are not compared.
        if (oursOk && zydisOk && ours.length == z.length) {
            ++t->instructions;
            pos += z.length;
            continue;
        }
        if (oursOk && zydisOk) {
            ++t->mismatches;
            // The cap holds per worker, so two workers can report up to 40 samples. Mismatches
            // past it are still counted.
            if (t->mismatches <= 20) {
                cs_insn* insn = nullptr;
                // An x86 instruction has at most 15 bytes, so the window is that or what the
                // section has left. A refusal gives got = 0 and prints as length 0.
                const size_t got =
                    cs_disasm(capstone, p + pos, n - pos < 15 ? n - pos : 15, 0, 1, &insn);
                char line[160];
                std::snprintf(line, sizeof line,
                              "%s+%zx: ours %d, zydis %d, capstone %d: ", file.c_str(), s.rva + pos,
                              ours.length, z.length, got ? int(insn[0].size) : 0);
                if (got) cs_free(insn, got);
                // The longer of the two readings is dumped: ours 5 and zydis 6 shows six bytes.
                t->samples +=
                    line + Hex(p + pos, z.length > ours.length ? z.length : ours.length) + "\n";
            }
        } else if (zydisOk) {
            // Counted only where Zydis accepts and we do not. Bytes that Zydis refuses too leave
            // the tally untouched.
            ++t->refused;
        }
        ++pos;
    }
}

TEST(DecoderVsZydis, EveryExecutableSectionOfWinesDlls) {
    constexpr int kWorkers = 2;
    ZydisDecoder zydis;
    ASSERT_TRUE(
        ZYAN_SUCCESS(ZydisDecoderInit(&zydis, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)));
    // One Capstone handle per worker, as a handle must not be used by two threads at once. The
    // Zydis decoder is only read and is shared.
    csh capstone[kWorkers];
    for (csh& c : capstone) ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_32, &c), CS_ERR_OK);
    Tally tally[kWorkers];
    const int files = ForEachWineDll(kWorkers, [&](const WineDll& dll, int w) {
        const std::string name = dll.path.substr(dll.path.rfind('/') + 1);
        for (const CodeSection& s : dll.code) Sweep(zydis, capstone[w], name, s, &tally[w]);
    });
    // Closed before the skip below, which returns from the test.
    for (csh& c : capstone) cs_close(&c);
    if (files == 0) GTEST_SKIP() << "no wine32 DLLs here";
    Tally t;
    for (const Tally& w : tally) {
        t.instructions += w.instructions;
        t.mismatches += w.mismatches;
        t.refused += w.refused;
        t.samples += w.samples;
    }
    std::printf("decoder-vs-zydis: %lld instructions in %d files, %lld mismatches, %lld refused\n",
                t.instructions, files, t.mismatches, t.refused);
    EXPECT_EQ(t.mismatches, 0) << t.samples;
    // Without this, a sweep that found no code would pass with zero mismatches. Refusals are
    // printed but fail nothing.
    EXPECT_GT(t.instructions, 0);
}

}  // namespace
