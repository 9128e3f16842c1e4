// Writing what the capture queued to its file, through whatever the file is behind (the Windows
// writer's overlapped writes; natively, a test's disk): the header first, whole lines per write,
// the size cap, and at the game's exit a budget that no write outlasts. A disk can take far
// longer for one write than the whole budget (a network share), so a write at exit is waited
// for only as long as the budget lasts and then cancelled; the file ends with a whole line
// whatever was cut.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kCaptureWaitForever = 0xFFFFFFFFu;
// What the game's exit may spend on the last rows: the drain runs under the loader lock, and a
// game that does not end is worse than a capture that lacks its last rows. Of it,
// kCaptureCancelGraceMs is kept for a cancelled write to say how much of it landed.
constexpr uint32_t kCaptureExitBudgetMs = 500;
constexpr uint32_t kCaptureCancelGraceMs = 50;

enum class DiskWrite {
    Whole,   // all of it is in the file
    Late,    // not done in time: cancelled
    Failed,  // an error, or a short write (a full disk)
};

// What the drain needs of the file and the clock.
struct CaptureDisk {
    void* context;
    // Writes `n` bytes at byte `at`. Waits for at most `waitMs` (kCaptureWaitForever: for good),
    // then cancels and waits up to kCaptureCancelGraceMs for the cancel to settle. `done`: the
    // bytes known to have landed (0 when a cancel did not settle: a write that lands later puts
    // the very bytes a later write there would); `error` for Failed.
    DiskWrite (*Write)(void* context, uint64_t at, const char* text, size_t n, uint32_t waitMs,
                       uint32_t* done, uint32_t* error);
    // Makes `size` the file's end.
    void (*Cut)(void* context, uint64_t size);
    uint32_t (*NowMs)(void* context);
};

// The file as written so far, and the write in hand while one is.
struct CaptureFile {
    char host;         // 'a' or 'b'
    uint64_t written;  // bytes in the file, the header's among them: 0 until it is there
    uint64_t frames;   // rows in the file
    uint64_t limit;    // the size cap
    // Set while the writer has a write in hand: what it holds, and the file before it. At exit
    // the writer may have been ended anywhere in between.
    volatile int32_t inHand;
    uint32_t batchEnd;
    uint64_t baseBytes, baseFrames, batchBytes, batchFrames;
};

enum class DrainEnd {
    Drained,    // nothing more queued; at exit, the file is complete
    SizeCap,    // the next write would pass the limit: stopped
    Failed,     // a write failed (`error`): stopped
    OutOfTime,  // at exit: the budget was spent before everything was written
};
struct DrainResult {
    DrainEnd end;
    uint32_t error;
};

// The writer's drain: writes every batch queued (the header first, while the file has none) and
// waits for each as long as it takes. `text` is the writer's buffer.
DrainResult DrainCapture(CaptureFile& f, const CaptureDisk& disk, char* text, size_t size);

// At exit, with every other thread ended (the exit started at `startMs` by the disk's clock):
// settles the writer's write in hand (`inHandLanded`: the system saw it done whole), then writes
// what is left and, once every row is in, the note of the frames dropped after the last; no
// write outlasts kCaptureExitBudgetMs from `startMs`. `text` is the exit's own buffer.
DrainResult DrainCaptureAtExit(CaptureFile& f, const CaptureDisk& disk, char* text, size_t size,
                               uint32_t startMs, bool inHandLanded);
