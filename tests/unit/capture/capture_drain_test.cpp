// The drain over a disk of the test's own, on a clock of its own: a disk whose writes take from
// nothing to ten seconds, that lands half of a cancelled write, that fills up. At the game's
// exit no write outlasts the budget, whatever the disk; the file is always what the replay reads
// without a note, its rows the ones the log counts, in order, none twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_drain.h"
#include "replay/trace.h"

namespace {

struct Disk {
    std::string file;
    uint32_t now = 1000;  // ms
    uint32_t writeMs = 0;
    bool halfLandsOnCancel = false;
    uint64_t fullAt = UINT64_MAX;
    int writes = 0, cancelled = 0;
    uint32_t longestWait = 0;

    void Land(uint64_t at, const char* text, size_t n) {
        if (file.size() < at + n) file.resize(at + n);
        file.replace(at, n, text, n);
    }
};

DiskWrite Write(void* context, uint64_t at, const char* text, size_t n, uint32_t waitMs,
                uint32_t* done, uint32_t* error) {
    Disk& d = *static_cast<Disk*>(context);
    ++d.writes;
    if (waitMs != kCaptureWaitForever) d.longestWait = std::max(d.longestWait, waitMs);
    const bool inTime = waitMs == kCaptureWaitForever || d.writeMs <= waitMs;
    if (at + n > d.fullAt && inTime) {
        const size_t room = at < d.fullAt ? static_cast<size_t>(d.fullAt - at) : 0;
        d.now += d.writeMs;
        d.Land(at, text, room);
        *done = static_cast<uint32_t>(room);
        *error = 112;
        return DiskWrite::Failed;
    }
    if (inTime) {
        d.now += d.writeMs;
        d.Land(at, text, n);
        *done = static_cast<uint32_t>(n);
        return DiskWrite::Whole;
    }
    d.now += waitMs + 1;  // waited its time; the cancel settles at once
    ++d.cancelled;
    const size_t landed = d.halfLandsOnCancel ? n / 2 : 0;
    d.Land(at, text, landed);
    *done = static_cast<uint32_t>(landed);
    return DiskWrite::Late;
}

void Cut(void* context, uint64_t size) {
    static_cast<Disk*>(context)->file.resize(size);
}

uint32_t Now(void* context) {
    return static_cast<Disk*>(context)->now;
}

char Text[64 * 1024];

struct Drain : ::testing::Test {
    Disk disk;
    CaptureDisk io{&disk, Write, Cut, Now};
    CaptureFile f{};
    float clock = 0.0f;
    uint32_t queued = 0;

    void SetUp() override {
        f.host = 'a';
        f.limit = UINT64_MAX;
        CaptureBegin(&clock);
    }
    void TearDown() override { CaptureActive = 0; }
    // Frames as the detour queues them, each with its own time: 100 s and 1/60 s steps.
    void Queue(uint32_t n) {
        float m[16];
        for (int i = 0; i < 16; ++i) m[i] = 0.123456789f * static_cast<float>(i + 1);
        const Vec3 eye{1.25f, 2.5f, 3.75f}, target{0, 0, 1}, up{0, 0, 1};
        volatile int32_t tick = 1;
        for (uint32_t i = 0; i < n; ++i) {
            CaptureUpdate(m, &eye, &target, &up, &tick);
            clock = 100.0f + static_cast<float>(queued++) / 60.0f;
            CaptureUpdateDone();
        }
    }
    // The file through the replay's reader: every row counted, the first ones queued, in order.
    void ExpectWellFormed(const std::string& where) {
        std::vector<TraceRow> rows;
        std::string error;
        TraceInfo info;
        ASSERT_TRUE(ParseTrace(disk.file, &rows, &error, &info)) << where << ": " << error;
        EXPECT_TRUE(info.notes.empty()) << where << ": " << info.notes.front();
        EXPECT_EQ(info.host, 'a') << where;
        EXPECT_EQ(disk.file.back(), '\n') << where;
        EXPECT_EQ(disk.file.size(), f.written) << where;
        ASSERT_EQ(rows.size(), f.frames) << where;
        for (size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(rows[i].t, 100.0f + static_cast<float>(i) / 60.0f) << where << ": row " << i;
    }
};

TEST_F(Drain, TheWriterWritesTheHeaderFirstAndEveryRow) {
    EXPECT_EQ(DrainCapture(f, io, Text, sizeof Text).end, DrainEnd::Drained);
    EXPECT_EQ(disk.writes, 1);  // the header, with nothing queued yet
    Queue(kCaptureSlots);
    EXPECT_EQ(DrainCapture(f, io, Text, sizeof Text).end, DrainEnd::Drained);
    CaptureCompletePending();
    EXPECT_EQ(DrainCaptureAtExit(f, io, Text, sizeof Text, disk.now, false).end, DrainEnd::Drained);
    EXPECT_EQ(f.frames, kCaptureSlots);
    ExpectWellFormed("fast disk");
    EXPECT_EQ(f.inHand, 0);
}

TEST_F(Drain, ADiskThatFillsLeavesWholeRowsAndTheCap) {
    DrainCapture(f, io, Text, sizeof Text);
    disk.fullAt = 10000;
    Queue(200);
    const DrainResult r = DrainCapture(f, io, Text, sizeof Text);
    EXPECT_EQ(r.end, DrainEnd::Failed);
    EXPECT_EQ(r.error, 112u);
    EXPECT_GT(f.frames, 0u);
    ExpectWellFormed("full disk");

    // The cap: a write that would pass it is not made.
    disk = Disk{};
    f = CaptureFile{};
    f.host = 'a';
    f.limit = 20000;
    CaptureBegin(&clock);
    queued = 0;
    DrainCapture(f, io, Text, sizeof Text);
    Queue(200);
    EXPECT_EQ(DrainCapture(f, io, Text, sizeof Text).end, DrainEnd::SizeCap);
    EXPECT_EQ(f.frames, 0u);
    ExpectWellFormed("size cap");
}

// At exit, every write as slow as the table says; the writer had written the header and got no
// time for the queue, full. Then with the writer ended in the middle of a write: landed in part
// (the exit writes it again over itself), or whole.
TEST_F(Drain, AtExitNoWriteOutlastsTheBudget) {
    struct Case {
        uint32_t writeMs;
        bool halfLands;
        bool drained;  // everything written, the note of trailing drops too
    } cases[] = {{0, false, true},     {30, false, true},   {200, false, false},
                 {200, true, false},   {400, true, false},  {499, false, false},
                 {1000, false, false}, {1000, true, false}, {10000, true, false}};
    for (const Case& c : cases) {
        for (int inHand = 0; inHand < 3; ++inHand) {  // none, landed in part, landed whole
            const std::string where = std::to_string(c.writeMs) + " ms per write" +
                                      (c.halfLands ? ", half lands when cancelled" : "") +
                                      (inHand == 1 ? ", writer ended mid-write" : "") +
                                      (inHand == 2 ? ", writer ended after a write" : "");
            disk = Disk{};
            f = CaptureFile{};
            f.host = 'a';
            f.limit = UINT64_MAX;
            CaptureBegin(&clock);
            queued = 0;
            DrainCapture(f, io, Text, sizeof Text);
            Queue(kCaptureSlots + 5);  // 5 dropped after the last queued
            if (inHand != 0) {
                // The writer's batch: counted as in hand, then its write landed in part or whole.
                const uint64_t header = f.written;
                const CaptureBatch b = FormatCaptureBatch(Text, sizeof Text - kCaptureLineMax);
                f.baseBytes = header;
                f.baseFrames = 0;
                f.batchBytes = b.Bytes;
                f.batchFrames = b.Frames;
                f.batchEnd = b.End;
                f.inHand = 1;
                disk.Land(header, Text, inHand == 1 ? b.Bytes / 3 : b.Bytes);
            }
            disk.writeMs = c.writeMs;
            const uint32_t start = disk.now;
            const DrainResult r = DrainCaptureAtExit(f, io, Text, sizeof Text, start, inHand == 2);
            EXPECT_LE(disk.now - start, kCaptureExitBudgetMs) << where;
            EXPECT_LE(disk.longestWait, kCaptureExitBudgetMs - kCaptureCancelGraceMs) << where;
            EXPECT_EQ(r.end == DrainEnd::Drained, c.drained) << where;
            if (!c.drained) {
                EXPECT_EQ(r.end, DrainEnd::OutOfTime) << where;
            }
            ExpectWellFormed(where);
            if (inHand == 2) {
                EXPECT_GE(f.frames, kCaptureSlots / 8) << where;
            }
            EXPECT_EQ(f.frames + (Captured.Head - Captured.Tail), kCaptureSlots) << where;
            const bool noted =
                disk.file.find("# 5 frames dropped here: the capture queue was full\n") !=
                std::string::npos;
            EXPECT_EQ(noted, c.drained) << where;
        }
    }
}

}  // namespace
