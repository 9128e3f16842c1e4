// The series file's numbers by std::to_chars are printf's, character for character: every kind
// of float the samples can hold (random bit patterns, so NaNs, infinities, subnormals and
// halfway cases come up), and the times a lap's clock gives.
#include "number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace preview {
namespace {

std::string Put(double v, NumberForm format, int precision) {
    char buf[400];
    char* end = PutNumber(buf, buf + sizeof buf, v, format, precision);
    return end ? std::string(buf, end) : "(no room)";
}

std::string Printf(const char* fmt, double v) {
    char buf[400];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

TEST(NumberText, AsPrintfWritesThem) {
    std::mt19937_64 random(20270104);
    int checked = 0;
    for (int i = 0; i < 400000; ++i) {
        const uint32_t bits = static_cast<uint32_t>(random());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        ASSERT_EQ(Put(f, NumberForm::General, 6), Printf("%.6g", f)) << std::hex << bits;
        // Times: seconds of a lap, on its 60 Hz clock and off it.
        const double t = static_cast<double>(random() % 100000000) / 60.0 +
                         static_cast<double>(random() % 1000) * 1e-7;
        ASSERT_EQ(Put(t, NumberForm::Fixed, 4), Printf("%.4f", t)) << t;
        checked += 2;
    }
    const double edges[] = {0.0,          -0.0, 0.00005,   0.00015, 2.5e-5,   1e7 + 0.00005,
                            123456.78905, NAN,  -NAN,      INFINITY, -INFINITY};
    for (double v : edges)
        for (const auto& [format, fmt] : {std::pair{NumberForm::Fixed, "%.4f"},
                                          std::pair{NumberForm::General, "%.6g"}}) {
            EXPECT_EQ(Put(v, format, format == NumberForm::Fixed ? 4 : 6), Printf(fmt, v))
                << v;
            ++checked;
        }
    EXPECT_GT(checked, 800000);
    char small[4];
    EXPECT_EQ(PutNumber(small, small + sizeof small, 12345.0, NumberForm::Fixed, 4),
              nullptr);
}

}  // namespace
}  // namespace preview
