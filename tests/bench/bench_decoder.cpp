// How fast the hooking kit's length decoder walks real code: a linear sweep over the
// executable sections of one of Wine's i386 DLLs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "hookkit/x86_decode.h"

namespace {

const char kDll[] = "/usr/lib/i386-linux-gnu/wine/i386-windows/kernelbase.dll";

// A read past the end gives 0, so a section header cut off by a short file shows no execute flag
// and is passed over.
uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= f.size()) std::memcpy(&v, &f[at], 4);
    return v;
}

// The bytes of every executable section, one after the other.
std::vector<uint8_t> Code() {
    std::ifstream in(kDll, std::ios::binary);
    const std::vector<uint8_t> f{std::istreambuf_iterator<char>(in), {}};
    std::vector<uint8_t> code;
    if (f.size() < 0x40) return code;
    const size_t pe = U32(f, 0x3C);
    // The upper half holds the section count, above the machine type: 0x0005014C gives 5.
    const unsigned sections = U32(f, pe + 4) >> 16;
    // The table follows the 24 bytes of signature and file header, then the optional header: a
    // size of 0xE0 puts it at pe + 248.
    const size_t table = pe + 24 + (U32(f, pe + 20) & 0xFFFF);
    for (unsigned i = 0; i < sections; ++i) {
        const size_t s = table + 40 * i;
        if (!(U32(f, s + 36) & 0x20000000)) continue;
        const size_t raw = U32(f, s + 20), size = U32(f, s + 16);
        if (raw + size <= f.size())
            code.insert(code.end(), f.begin() + raw, f.begin() + raw + size);
    }
    return code;
}

void DecoderSweep(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count; the file is read once, outside the timed loop.
    static const std::vector<uint8_t> code = Code();
    if (code.empty()) {
        state.SkipWithError("wine32's kernelbase.dll not found");
        return;
    }
    int64_t instructions = 0;
    for (auto _ : state) {
        for (size_t pos = 0; pos < code.size();) {
            X86Instruction d;
            // Bytes the decoder refuses, such as data between functions, are stepped over one at a
            // time, and each such step counts as an instruction too.
            pos += X86Decode(code.data() + pos, code.size() - pos, &d) ? d.length : 1;
            ++instructions;
        }
        benchmark::ClobberMemory();
    }
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * code.size()));
}
BENCHMARK(DecoderSweep)->Unit(benchmark::kMillisecond);

}  // namespace
