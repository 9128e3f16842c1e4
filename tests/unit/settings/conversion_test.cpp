#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "settings/settings.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The same float bit for bit (so -0 is not 0), any NaN matching any NaN.
void ExpectSameFloat(float expected, float actual, const std::string& what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
        return;
    }
    uint32_t e, a;
    std::memcpy(&e, &expected, 4);
    std::memcpy(&a, &actual, 4);
    EXPECT_EQ(e, a) << what << ": expected " << expected << " got " << actual;
}

// 1 + 2^-24 is the tie between the floats 1 and the next one up; 2^-53 above it is the tie
// between the two doubles around it, so only an exactly rounded double lands on the right float.
const std::string kDoubleTie = "1.00000005960464488641292746251565404236316680908203125";

TEST(ConvertSettingValue, Grammar) {
    struct Case {
        std::string text;
        float value;
    } cases[] = {
        // decimal, sign, exponent, leading white space
        {"1", 1.0f},
        {"  \t\n\v\f\r+1.5", 1.5f},
        {"-2e3", -2000.0f},
        {"2E+2", 200.0f},
        {"1e-3", 0.001f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"0.1", 0.100000001490116f},
        {"00012.50", 12.5f},
        {"-0", -0.0f},
        {"-0.0e5", -0.0f},
        // stops at the first character that does not fit
        {"12.5deg", 12.5f},
        {"1.2.3", 1.2f},
        {"1,5", 1.0f},
        {"1e", 1.0f},
        {"1e+", 1.0f},
        {"1e-x", 1.0f},
        {"7 ; comment", 7.0f},
        {"3-4", 3.0f},
        // nothing converts: 0
        {"", 0.0f},
        {"abc", 0.0f},
        {"true", 0.0f},
        {"yes", 0.0f},
        {".", 0.0f},
        {"-", 0.0f},
        {"-abc", 0.0f},
        {"+-1", 0.0f},
        {"e5", 0.0f},
        {"in", 0.0f},
        {"na", 0.0f},
        {"\"5\"", 0.0f},
        // words in any case
        {"inf", kInf},
        {"INF", kInf},
        {"-Infinity", -kInf},
        {"infinit", kInf},
        {"  +iNfInItYx", kInf},
        {"nan", kNaN},
        {"-NaN", kNaN},
        {"NaN(123)", kNaN},
        // hexadecimal after 0x
        {"0x10", 16.0f},
        {"0X1f", 31.0f},
        {"-0x10", -16.0f},
        {"0x.8", 0.5f},
        {"0x1.8p1", 3.0f},
        {"0x1P-2", 0.25f},
        {"0x10g", 16.0f},
        {"0x1p", 1.0f},
        {"0x", 0.0f},
        {"0xg", 0.0f},
        {"0x.", 0.0f},
        {"-0x0", -0.0f},
        {"0x" + std::string(40, '0') + "1", 1.0f},
        {"0x1" + std::string(38, '0') + "1p-156", 1.0f},
        {"0x1000001p-24", 1.0f},
        {"0x1000003p-24", 0x1.000004p0f},
        {"0x1.00000100000008", 1.0f},
        {"0x1.00000100000008" + std::string(40, '0') + "1", 0x1.000002p0f},
        {"0x2" + std::string(38, '0') + "1p-157", 0x1p0f},
        {"0x1000001" + std::string(33, '0') + "1p-160", 1.0f},
        // out of range: stored as converted
        {"1e-50", 0.0f},
        {"-1e-50", -0.0f},
        {"1e400", kInf},
        {"1e39", kInf},
        {"-1e99999999999999999999", -kInf},
        {"1e-99999999999999999999", 0.0f},
        {"0e99999999999", 0.0f},
        {"3.4028234e38", 3.40282346638528859811704183484516925440e+38f},
        {"1.4e-45", 1.40129846432481707092372958328991613128e-45f},
        // the double first, then the float: the exact double tie goes to the even double,
        // which is itself the float tie and goes to 1
        {kDoubleTie, 1.0f},
        {kDoubleTie + std::string(900, '0') + "1", 0x1.000002p0f},
        {kDoubleTie.substr(0, kDoubleTie.size() - 1) + "4" + std::string(900, '9'), 1.0f},
        {std::string(900, '0') + "1." + std::string(900, '0'), 1.0f},
        {"0." + std::string(900, '0') + "1e901", 1.0f},
        {std::string(1000, '1'), kInf},
    };
    for (const Case& c : cases) {
        std::string shown = c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text;
        ExpectSameFloat(c.value, ConvertSettingValue(c.text.c_str()), "\"" + shown + "\"");
    }
}

TEST(ConvertSettingValue, IgnoresTheDecimalPointOfTheCLocale) {
    // A host may switch the C locale to one with a decimal comma; the file still uses '.'.
    const char* names[] = {"de_DE.UTF-8", "de_DE", "German", "fr_FR.UTF-8"};
    const char* chosen = nullptr;
    for (const char* n : names) {
        if (std::setlocale(LC_NUMERIC, n)) {
            chosen = n;
            break;
        }
    }
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma here";
    EXPECT_EQ(*std::localeconv()->decimal_point, ',') << chosen;
    EXPECT_EQ(ConvertSettingValue("12.5"), 12.5f);
    EXPECT_EQ(ConvertSettingValue("0x1.8p1"), 3.0f);
    EXPECT_EQ(ConvertSettingValue("12,5"), 12.0f);
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
