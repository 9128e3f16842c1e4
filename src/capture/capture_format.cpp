// The capture's text: trace lines written without the C runtime's printf, whose conversions
// take locks and allocate (the last lines are written at process exit, when a thread killed
// inside printf could hold them) and run on the x87 in whatever precision the game left.
#include <string.h>

#include "capture/capture.h"
#include "platform/float_env.h"

namespace {

// 10^-46 .. 10^54, each the double nearest to it.
constexpr int kPowMin = -46;
constexpr double kPow10[] = {
    1e-46, 1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34,
    1e-33, 1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21,
    1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,
    1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,
    1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,
    1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,
    1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,  1e44,
    1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51,  1e52,  1e53,  1e54};
constexpr int kPowCount = static_cast<int>(sizeof kPow10 / sizeof kPow10[0]);
static_assert(kPowMin + kPowCount - 1 == 54, "the table reaches 10^54");

double Pow10(int e) {
    return kPow10[e - kPowMin];
}

size_t Put(char* out, const char* text) {
    const size_t n = strlen(text);
    memcpy(out, text, n);
    return n;
}

size_t PutUnsigned(char* out, uint64_t v) {
    char reversed[24];
    size_t r = 0;
    do {
        reversed[r++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < r; ++i) out[i] = reversed[r - 1 - i];
    return r;
}

// The nine significant digits of x (> 0, finite) and the decimal exponent of the first.
// Scaling by a power of ten in double precision is off by far less than a unit of the ninth
// digit, so the result is at most one unit from the correctly rounded digits: still within
// half a float's spacing of x, so strtof gives x back.
uint32_t NineDigits(double x, int* exponent) {
    int e = 0;
    while (e < 38 && x >= Pow10(e + 1)) ++e;
    while (e > -45 && x < Pow10(e)) --e;
    for (;;) {
        const int k = 8 - e;
        const double scaled = k >= 0 ? x * Pow10(k) : x / Pow10(-k);
        const uint64_t n = static_cast<uint64_t>(scaled + 0.5);
        if (n >= 1000000000u) {  // rounded up to a tenth digit
            ++e;
            continue;
        }
        *exponent = e;
        return static_cast<uint32_t>(n);
    }
}

}  // namespace

size_t FormatCaptureFloat(float v, char* out) {
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    const bool negative = (bits >> 31) != 0;
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    size_t n = 0;
    if (magnitude > 0x7F800000u) return Put(out, "nan");
    if (negative) out[n++] = '-';
    if (magnitude == 0x7F800000u) return n + Put(out + n, "inf");
    if (magnitude == 0) {
        out[n++] = '0';
        return n;
    }
    float absolute;
    memcpy(&absolute, &magnitude, sizeof absolute);
    int e = 0;
    const uint32_t digits = NineDigits(static_cast<double>(absolute), &e);
    char d[9];
    uint32_t rest = digits;
    for (int i = 8; i >= 0; --i) {
        d[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    int count = 9;
    while (count > 1 && d[count - 1] == '0') --count;
    if (e >= -5 && e < 9) {  // as %g: plain notation for these exponents
        if (e < 0) {
            out[n++] = '0';
            out[n++] = '.';
            for (int i = -1; i > e; --i) out[n++] = '0';
            for (int i = 0; i < count; ++i) out[n++] = d[i];
        } else {
            for (int i = 0; i < count || i <= e; ++i) {
                if (i == e + 1) out[n++] = '.';
                out[n++] = i < count ? d[i] : '0';
            }
        }
        return n;
    }
    out[n++] = d[0];
    if (count > 1) {
        out[n++] = '.';
        for (int i = 1; i < count; ++i) out[n++] = d[i];
    }
    out[n++] = 'e';
    out[n++] = e < 0 ? '-' : '+';
    const int ae = e < 0 ? -e : e;
    if (ae < 10) out[n++] = '0';
    return n + PutUnsigned(out + n, static_cast<uint64_t>(ae));
}

namespace {
char g_host;  // of the capture being written
}  // namespace

size_t FormatCaptureHeader(char host, char* out, size_t size) {
    g_host = host;
    static const char kColumns[] =
        "t,tick,eye_x,eye_y,eye_z,target_x,target_y,target_z,up_x,up_y,up_z,"
        "m0,m1,m2,m3,m4,m5,m6,m7,m8,m9,m10,m11,m12,m13,m14,m15\n";
    static const char kMark[] = "# KRV.CameraMod capture: host=";
    const size_t need = sizeof kMark - 1 + 2 + sizeof kColumns - 1;
    if (size < need) return 0;
    size_t n = Put(out, kMark);
    out[n++] = host;
    out[n++] = '\n';
    return n + Put(out + n, kColumns);
}

namespace {

size_t PutDropNote(char* p, uint64_t dropped) {
    size_t n = Put(p, "# ");
    n += PutUnsigned(p + n, dropped);
    return n + Put(p + n, " frames dropped here: the capture queue was full\n");
}

}  // namespace

size_t FormatCaptureTrailer(char* out) {
    const uint32_t dropped = CaptureTakeTrailingDrops();
    return dropped == 0 ? 0 : PutDropNote(out, dropped);
}

CaptureBatch FormatCaptureBatch(char* out, size_t size, bool atEnd) {
    // The last rows are formatted on whatever thread ends the process, in its floating-point
    // environment: a game's flush-to-zero or denormals-are-zero would turn subnormals into 0.
    const FloatEnv caller = EnterStandardFloatEnv();
    CaptureBatch b{__atomic_load_n(&Captured.Tail, __ATOMIC_RELAXED), 0, 0};
    const uint32_t head = __atomic_load_n(&Captured.Head, __ATOMIC_ACQUIRE);
    while (b.End != head && size - b.Bytes >= kCaptureLineMax) {
        const CaptureSlot& s = Captured.Slots[b.End & (kCaptureSlots - 1)];
        float t = s.t;
        if (b.End == 0 && g_host == 'b') {
            // Host B's first update seeds its state and reads no clock: the row takes the
            // reading of the update after it, one frame later, instead of a 0 that would put
            // the whole lap minutes after its start.
            if (head - b.End < 2 && !atEnd) break;
            if (head - b.End >= 2) t = Captured.Slots[1].t;
        }
        char* p = out + b.Bytes;
        size_t n = 0;
        if (s.droppedBefore != 0) n += PutDropNote(p + n, s.droppedBefore);
        if (s.keySwitch != 0) {
            // Bits as the settings record's KeyState: 1 the game's view, 2 the second file.
            n += Put(p + n, (s.keySwitch & 1u) != 0 ? "# key: the game's view"
                                                    : "# key: the plug-in's view");
            n += Put(p + n, (s.keySwitch & 2u) != 0 ? ", CompareFile's settings\n"
                                                    : ", the INI's settings\n");
        }
        n += FormatCaptureFloat(t, p + n);
        p[n++] = ',';
        p[n++] = s.tick != 0 ? '1' : '0';
        const float* columns[] = {s.eye, s.target, s.up, s.m};
        const int widths[] = {3, 3, 3, 16};
        for (int c = 0; c < 4; ++c) {
            for (int i = 0; i < widths[c]; ++i) {
                p[n++] = ',';
                n += FormatCaptureFloat(columns[c][i], p + n);
            }
        }
        p[n++] = '\n';
        b.Bytes += n;
        ++b.End;
        ++b.Frames;
    }
    LeaveFloatEnv(caller);
    return b;
}
