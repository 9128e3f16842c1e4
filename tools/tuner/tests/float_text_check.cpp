// ParseFloatText against the C library's strtof: the same float and the same end for every
// string of a table of edge cases and for a few million random decimals of the forms a trace
// holds (and some it does not).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "replay/float_text.h"

namespace {
// Counts every mismatch, though only the first ten are printed; main turns it into the exit code.
int failures = 0;
long checked = 0;
// Both parsers get the same unchanged buffer, so their end pointers can be compared directly. The
// floats are compared as bit patterns: 0 and -0 are equal as floats but differ here (00000000
// against 80000000).
void Check(const std::string& s) {
    char *e1 = nullptr, *e2 = nullptr;
    const float a = std::strtof(s.c_str(), &e1);
    const float b = ParseFloatText(s.c_str(), &e2);
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    ++checked;
    // Two NaNs pass whatever their sign or payload, but their ends must still match.
    if ((x != y && !(std::isnan(a) && std::isnan(b))) || e1 != e2) {
        if (++failures <= 10)
            std::printf("FAIL: \"%s\": strtof %08" PRIx32 " (end %td), ParseFloatText %08" PRIx32
                        " (end %td)\n",
                        s.c_str(), x, e1 - s.c_str(), y, e2 - s.c_str());
    }
}
}  // namespace

int main() {
    // Among these are strings with no number, where the end must stay at the start, and values on
    // a rounding edge. 16777217 is 2^24 + 1, halfway between two floats, and goes to the even
    // 16777216; 3.4028235e38 is the largest float while 3.4028236e38 already rounds to infinity;
    // 1e-45 rounds up to the smallest subnormal and 1e-46 down to zero.
    const char* table[] = {"0",
                           "-0",
                           "+0",
                           "0.0",
                           "-0.0",
                           ".5",
                           "5.",
                           "-.5",
                           ".",
                           "-",
                           "+",
                           "",
                           "e5",
                           "1e",
                           "1e+",
                           "1e-",
                           "1E5",
                           "1e-5",
                           "00000000000000000000001",
                           "1.00000000000000000000",
                           "123456789012345678901",
                           "9007199254740993",
                           "16777217",
                           "16777216.5",
                           "0.1",
                           "0.2",
                           "0.3",
                           "1e22",
                           "1e23",
                           "1e-22",
                           "1e-23",
                           "3.4028235e38",
                           "3.4028236e38",
                           "3.5e38",
                           "1e39",
                           "1e-45",
                           "1e-46",
                           "1.17549435e-38",
                           "nan",
                           "-nan",
                           "inf",
                           "-inf",
                           "infinity",
                           "0x1p3",
                           "1,2",
                           "1 ",
                           " 1",
                           "1e5x",
                           "0.209529089",
                           "-0.977802414",
                           "120.015793",
                           "-6.49461711",
                           "1.00000002e+30",
                           "33554431",
                           "33554433",
                           "0.000000000000000000001",
                           "99999999999999999999e-5"};
    for (const char* s : table) Check(s);
    // Every float midpoint of a range written out exactly: the one case the fast path refers on.
    for (uint32_t m = (1u << 24) - 64; m < (1u << 24) + 64; ++m) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%" PRIu32 ".5", m * 2 + 1);
        Check(buf);
    }
    // The seed is fixed, so a failing string turns up again on the next run. Adding or moving a
    // draw below changes all strings after it.
    std::mt19937_64 rng(20261225);
    char buf[96];
    for (int i = 0; i < 3000000; ++i) {
        const int form = static_cast<int>(rng() % 4);
        // Powers from 1e-20 to 1e19, as the remainder runs from 0 to 39.
        const double mag = std::pow(10.0, static_cast<double>(rng() % 40) - 20.0);
        // The shift leaves 53 random bits, which a double holds exactly; divided by 2^53 they give
        // [0, 1), and less 0.5 both signs.
        const double v = (static_cast<double>(rng() >> 11) / 9007199254740992.0 - 0.5) * mag;
        const int digits = 1 + static_cast<int>(rng() % 17);
        if (form == 0) std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        // Zero to nine decimals: small values come out as strings of zeros, some with a minus
        // sign.
        if (form == 1) std::snprintf(buf, sizeof buf, "%.*f", digits % 10, v);
        if (form == 2) std::snprintf(buf, sizeof buf, "%.*e", digits, v);
        if (form == 3) std::snprintf(buf, sizeof buf, "%.9g", static_cast<float>(v));
        Check(buf);
    }
    std::printf("%s: %ld strings, %d differ from strtof\n", failures ? "FAIL" : "ok", checked,
                failures);
    // Non-zero on any mismatch, so a test runner sees the failure.
    return failures ? 1 : 0;
}
