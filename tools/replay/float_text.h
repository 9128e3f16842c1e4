// strtof's value for a trace field, sooner: a plain decimal of at most 19 digits with a small
// exponent is converted exactly in double (the digits and the power of ten are exact, the one
// division or product rounds once) and rounded to float; that is strtof's float unless the double
// lies exactly halfway between two floats, which goes to strtof, as does every other form.
// WebAssembly's strtof works in software 128-bit floats, some fifty times slower.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

inline float ParseFloatText(const char* text, char** end) {
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    uint64_t digits = 0;
    int count = 0, scale = 0, seen = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++seen) {
        if (digits == 0 && *p == '0') continue;
        if (++count > 19) return std::strtof(text, end);
        digits = digits * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (*p == '.') {
        for (++p; *p >= '0' && *p <= '9'; ++p, ++seen) {
            --scale;
            if (digits == 0 && *p == '0') continue;
            if (++count > 19) return std::strtof(text, end);
            digits = digits * 10 + static_cast<uint64_t>(*p - '0');
        }
    }
    if (seen == 0) return std::strtof(text, end);
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        const bool minus = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        if (!(*q >= '0' && *q <= '9')) return std::strtof(text, end);
        int e = 0;
        for (; *q >= '0' && *q <= '9'; ++q)
            if (e < 10000) e = e * 10 + (*q - '0');
        scale += minus ? -e : e;
        p = q;
    }
    // Hexadecimal, inf, nan and the like: strtof's own forms.
    if ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z') return std::strtof(text, end);
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (digits > (uint64_t{1} << 53) || scale < -22 || scale > 22) return std::strtof(text, end);
    double d = static_cast<double>(digits);
    d = scale < 0 ? d / kPowers[-scale] : d * kPowers[scale];
    if (d > 3.4e38) return std::strtof(text, end);  // at or past the largest float
    // Halfway between two floats: the low 29 bits of the double's significand are 1 and zeros.
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    if ((bits & ((uint64_t{1} << 29) - 1)) == (uint64_t{1} << 28)) return std::strtof(text, end);
    *end = const_cast<char*>(p);
    const float f = static_cast<float>(d);
    return negative ? -f : f;
}
