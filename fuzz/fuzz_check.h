// What every fuzz target shares: the invariant check and a reader over the fuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A broken invariant: says which and aborts, so libFuzzer keeps the input (and the corpus
// replay in ctest fails). tools/fuzz.sh counts these lines apart from sanitizer crashes.
#define KRV_FUZZ_CHECK(cond, ...)                                                            \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "invariant break: %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                               \
            std::fprintf(stderr, "\n");                                                      \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

// Takes values off the front of the input; past its end everything reads as zero, so every
// input, however short, is a complete case.
struct FuzzBytes {
    const uint8_t* data;
    size_t size;

    bool Empty() const { return size == 0; }
    void Take(void* out, size_t n) {
        const size_t have = n < size ? n : size;
        std::memset(out, 0, n);
        if (have) std::memcpy(out, data, have);
        data += have;
        size -= have;
    }
    uint8_t U8() {
        uint8_t v;
        Take(&v, 1);
        return v;
    }
    uint16_t U16() {
        uint16_t v;
        Take(&v, 2);
        return v;
    }
    uint32_t U32() {
        uint32_t v;
        Take(&v, 4);
        return v;
    }
    // Any 32-bit pattern, infinities and NaNs included.
    float RawFloat() {
        float v;
        Take(&v, 4);
        return v;
    }
    // A finite float: an all-ones exponent (infinity, NaN) loses its top exponent bit.
    float FiniteFloat() {
        uint32_t bits = U32();
        if ((bits & 0x7F800000u) == 0x7F800000u) bits &= ~0x40000000u;
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
};

inline bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
