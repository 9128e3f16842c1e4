// The capture's queue and text: what the frame thread queues comes out as trace lines that
// read back to the very same floats; a full queue drops and counts, never overwrites.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_target.h"
#include "replay/trace.h"

namespace {

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::string Text(float v) {
    char out[32];
    return std::string(out, FormatCaptureFloat(v, out));
}

TEST(CaptureFloat, ReadsBackAsTheSameFloat) {
    const float kCases[] = {0.0f,
                            -0.0f,
                            1.0f,
                            -7.0f,
                            120.0f,
                            0.1f,
                            1e-5f,
                            1.5e-5f,
                            123456789.f,
                            1e9f,
                            3.4028235e38f,
                            1e-45f,
                            1.17549435e-38f,
                            0.209529087f,
                            16777217.0f,
                            -1e-10f};
    for (float v : kCases)
        EXPECT_EQ(Bits(std::strtof(Text(v).c_str(), nullptr)), Bits(v)) << Text(v);
    std::mt19937 random(20);
    for (int i = 0; i < 200000; ++i) {
        uint32_t b = random();
        float v;
        std::memcpy(&v, &b, sizeof v);
        if (!std::isfinite(v)) continue;
        ASSERT_EQ(Bits(std::strtof(Text(v).c_str(), nullptr)), b) << Text(v);
    }
}

TEST(CaptureFloat, ReadsAsPrintfWouldWriteIt) {
    const struct {
        float v;
        const char* text;
    } kCases[] = {{0.0f, "0"},
                  {-0.0f, "-0"},
                  {12.5f, "12.5"},
                  {100.0f, "100"},
                  {0.0009765625f, "0.0009765625"},
                  {0.00125f, "0.00124999997"},
                  {1e9f, "1e+09"},
                  {1e-5f, "9.99999975e-06"},
                  {std::numeric_limits<float>::infinity(), "inf"},
                  {-std::numeric_limits<float>::infinity(), "-inf"},
                  {std::numeric_limits<float>::quiet_NaN(), "nan"}};
    for (const auto& c : kCases) EXPECT_EQ(Text(c.v), c.text);
}

struct Queue : ::testing::Test {
    float clock = 0.0f;
    volatile int32_t tick = 0;
    float m[16];
    Vec3 eye{1, 2, 3}, target{4, 5, 6}, up{0, 0, 1};
    void SetUp() override {
        for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i) + 0.5f;
        CaptureBegin(&clock);
    }
    void TearDown() override { CaptureActive = 0; }
    // One update: the host's routine ran, then the detour read the clock as `t`.
    void Update(float t, bool ticked, const Vec3* tgt) {
        tick = ticked ? 1 : 0;
        CaptureUpdate(m, &eye, tgt, &up, &tick);
        clock = t;
        CaptureUpdateDone();
    }
    std::string Drain() {
        static char out[1 << 20];
        const CaptureBatch b = FormatCaptureBatch(out, sizeof out);
        CaptureRelease(b.End);
        return std::string(out, b.Bytes);
    }
};

TEST_F(Queue, LinesReadBackAsTheUpdatesWithTheirOwnClock) {
    Update(120.0f, true, &target);
    Update(120.0166f, false, nullptr);
    EXPECT_EQ(Captured.Head, 1u);  // the second waits for its clock reading
    CaptureCompletePending();
    char header[256];
    std::string text(header, FormatCaptureHeader('a', header, sizeof header));
    text += Drain();
    std::vector<TraceRow> rows;
    std::string error;
    TraceInfo info;
    ASSERT_TRUE(ParseTrace(text, &rows, &error, &info)) << error;
    EXPECT_EQ(info.host, 'a');
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].t, 120.0f);
    EXPECT_EQ(rows[1].t, 120.0166f);
    EXPECT_EQ(rows[0].tick, 1u);
    EXPECT_EQ(rows[1].tick, 0u);
    EXPECT_EQ(rows[0].target.z, 6.0f);
    EXPECT_EQ(rows[1].target.z, 0.0f);  // no target, as host B passes
    EXPECT_EQ(rows[1].m[15], 15.5f);
    EXPECT_EQ(tick, 0);  // read, not consumed (the last update set it to 0)
}

// Host B's first update seeds and reads no clock: its row waits for the next update's reading
// and takes it, unless the capture ends first.
TEST_F(Queue, HostBsFirstRowTakesTheReadingOfTheUpdateAfterIt) {
    char header[256];
    std::string text(header, FormatCaptureHeader('b', header, sizeof header));
    CaptureUpdate(m, &eye, nullptr, &up, &tick);  // the seed: the clock stays as it was
    CaptureUpdateDone();
    Update(120.0f, true, nullptr);  // the first reading
    EXPECT_EQ(Captured.Head, 1u);
    EXPECT_EQ(Drain(), "") << "the first row is written before the reading it takes";
    Update(120.0166f, true, nullptr);
    text += Drain();
    std::vector<TraceRow> rows;
    std::string error;
    ASSERT_TRUE(ParseTrace(text, &rows, &error, nullptr)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].t, 120.0f);
    EXPECT_EQ(rows[1].t, 120.0f);

    // A capture that ends after one update still writes it.
    CaptureBegin(&clock);
    CaptureUpdate(m, &eye, nullptr, &up, &tick);
    CaptureUpdateDone();
    CaptureCompletePending();
    static char out[4096];
    EXPECT_EQ(FormatCaptureBatch(out, sizeof out).Frames, 0u);
    EXPECT_EQ(FormatCaptureBatch(out, sizeof out, true).Frames, 1u);
}

TEST_F(Queue, AFullQueueDropsAndCountsAndTheNextLineSaysHowMany) {
    const int kOver = 5;
    // kCaptureSlots updates fit (the last waiting for its clock), the rest are dropped.
    for (int i = 0; i < static_cast<int>(kCaptureSlots) + kOver; ++i)
        Update(static_cast<float>(i), false, &target);
    EXPECT_EQ(Captured.Head - Captured.Tail, kCaptureSlots);
    EXPECT_EQ(CaptureDroppedTotal(), static_cast<uint64_t>(kOver));
    const std::string first = Drain();
    EXPECT_EQ(first.find('#'), std::string::npos);
    Update(5000.0f, false, &target);
    CaptureCompletePending();
    const std::string second = Drain();
    EXPECT_EQ(second.rfind("# 5 frames dropped here: the capture queue was full\n", 0), 0u)
        << second.substr(0, 80);
    // The last queued update's line has its own reading (the one before the drops began).
    std::vector<TraceRow> rows;
    std::string error;
    ASSERT_TRUE(ParseTrace(std::string(kTraceInputHeader) + "\n" + first + second, &rows, &error))
        << error;
    ASSERT_EQ(rows.size(), kCaptureSlots + 1);
    EXPECT_EQ(rows[kCaptureSlots - 1].t, static_cast<float>(kCaptureSlots - 1));
    EXPECT_EQ(rows[kCaptureSlots].t, 5000.0f);
}

TEST_F(Queue, ABatchStopsAtTheBufferAndTheRestStaysQueued) {
    for (int i = 0; i < 100; ++i) Update(static_cast<float>(i), true, &target);
    char small[3 * kCaptureLineMax];
    const CaptureBatch b = FormatCaptureBatch(small, sizeof small);
    EXPECT_GT(b.Frames, 2u);
    EXPECT_LT(b.Frames, 99u);
    EXPECT_LE(b.Bytes, sizeof small);
    EXPECT_EQ(small[b.Bytes - 1], '\n');
    EXPECT_EQ(Captured.Tail, 0u);  // not released until written
    CaptureRelease(b.End);
    EXPECT_EQ(Captured.Head - Captured.Tail, 99u - b.Frames);
}

// The game may end while its frame thread is inside an update: between the record and the
// clock reading no row may come out with the previous row's time.
TEST_F(Queue, AnUpdateEndedBeforeItsClockReadingIsNotWrittenAtTheEnd) {
    Update(120.0f, true, &target);
    Update(120.0166f, false, &target);
    CaptureUpdate(m, &eye, &target, &up, &tick);  // ended here: the clock was never read
    CaptureCompletePending();
    std::vector<TraceRow> rows;
    std::string error;
    ASSERT_TRUE(ParseTrace(std::string(kTraceInputHeader) + "\n" + Drain(), &rows, &error))
        << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].t, 120.0166f);
}

// Frames dropped after the last queued one have no row to carry their note: the end of the file
// carries it.
TEST_F(Queue, DropsAfterTheLastRowAreNotedAtTheEnd) {
    for (int i = 0; i < static_cast<int>(kCaptureSlots) + 3; ++i)
        Update(static_cast<float>(i), false, &target);
    CaptureCompletePending();
    const std::string rows = Drain();
    char out[kCaptureLineMax];
    const std::string note(out, FormatCaptureTrailer(out));
    EXPECT_EQ(note, "# 3 frames dropped here: the capture queue was full\n");
    EXPECT_EQ(rows.find('#'), std::string::npos);
    EXPECT_EQ(FormatCaptureTrailer(out), 0u) << "noted once";
}

// The rows drained at exit are formatted on whatever thread ends the process, with the game's
// MXCSR: denormals-are-zero or flush-to-zero there must not lose a subnormal, and the caller's
// MXCSR comes back as it was.
TEST_F(Queue, RowsReadTheSameWhateverMxcsrTheDrainingThreadHas) {
    const float kTiny[] = {1e-45f, -1e-45f, 1.17549421e-38f, 5.9e-39f, 1e-40f};
    for (int i = 0; i < 16; ++i) m[i] = kTiny[i % 5];
    eye = Vec3{kTiny[0], kTiny[1], kTiny[2]};
    char header[256];
    FormatCaptureHeader('a', header, sizeof header);
    Update(120.0f, true, &target);
    Update(120.5f, true, &target);
    CaptureCompletePending();
    static char plain[4096];
    const CaptureBatch b = FormatCaptureBatch(plain, sizeof plain, true);
    ASSERT_EQ(b.Frames, 2u);
    const uint32_t kDaz = 0x0040, kFtz = 0x8000;
    for (uint32_t mode : {kDaz, kFtz, kDaz | kFtz}) {
        const uint32_t saved = _mm_getcsr();
        _mm_setcsr(saved | mode);
        static char text[4096];
        const CaptureBatch again = FormatCaptureBatch(text, sizeof text, true);
        const uint32_t after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after, saved | mode) << "the caller's MXCSR is put back";
        EXPECT_EQ(std::string(text, again.Bytes), std::string(plain, b.Bytes)) << mode;
    }
    std::vector<TraceRow> rows;
    std::string error;
    ASSERT_TRUE(ParseTrace(std::string(kTraceInputHeader) + "\n" + std::string(plain, b.Bytes),
                           &rows, &error))
        << error;
    EXPECT_EQ(Bits(rows[0].m[0]), Bits(1e-45f));
    EXPECT_EQ(Bits(rows[0].eye.z), Bits(1.17549421e-38f));
}

TEST(CaptureTrace, ACutLastLineIsSkippedWithANoteOnlyInACapture) {
    const std::string row = "1,1,0,0,0,0,0,0,0,0,1,1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1";
    const std::string body =
        std::string(kTraceInputHeader) + "\n" + row + "\n" + row + "\n" + "1.5,1,0,0";
    std::vector<TraceRow> rows;
    std::string error;
    TraceInfo info;
    ASSERT_TRUE(ParseTrace("# KRV.CameraMod capture: host=a\n" + body, &rows, &error, &info));
    EXPECT_EQ(rows.size(), 2u);
    ASSERT_EQ(info.notes.size(), 1u);
    EXPECT_EQ(info.notes[0].rfind("line 5: the last line is cut off", 0), 0u) << info.notes[0];
    rows.clear();
    EXPECT_FALSE(ParseTrace(body, &rows, &error));  // a hand-made trace: still an error
    EXPECT_EQ(error.rfind("line 4, column 5", 0), 0u) << error;
}

TEST(CaptureTarget, DeviceNamesAreToldFromFiles) {
    const struct {
        const char* path;
        bool device;
    } kCases[] = {
        {"\\\\.\\COM1", true},
        {"\\\\.\\pipe\\lap", true},
        {"C:\\game\\COM1", true},
        {"C:\\game\\com9.csv", true},
        {"C:\\game\\AUX", true},
        {"C:\\game\\nul .txt", true},
        {"C:\\game\\PRN:", true},
        {"C:\\game\\CONOUT$", true},
        {"C:\\game\\LPT\xB9", true},
        {"C:\\game\\KRV.CameraMod.capture.csv", false},
        {"C:\\game\\COM10", false},
        {"C:\\game\\CONSOLE.csv", false},
        {"C:\\COM1\\lap.csv", false},
        {"C:\\game\\aux_lap.csv", false},
        {"\\\\?\\C:\\game\\lap.csv", false},
        {"Z:\\tmp\\nul-lap", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(NamesDevice(c.path), c.device) << c.path;
}

}  // namespace
