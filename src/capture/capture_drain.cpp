#include "capture/capture_drain.h"

#include "capture/capture.h"

namespace {

// The next write's text: the header while the file has none, the queued rows that fit, and at
// exit, once every row is in it, the note of the frames dropped after the last (room is kept).
struct Next {
    CaptureBatch rows;
    size_t header, bytes;
};
Next Compose(const CaptureFile& f, char* text, size_t size, bool atExit) {
    const size_t header = f.written == 0 ? FormatCaptureHeader(f.host, text, size) : 0;
    Next next{FormatCaptureBatch(text + header, size - header - kCaptureLineMax, atExit), header,
              0};
    next.bytes = header + next.rows.Bytes;
    if (atExit && next.rows.End == __atomic_load_n(&Captured.Head, __ATOMIC_ACQUIRE))
        next.bytes += FormatCaptureTrailer(text + next.bytes);
    return next;
}

// A write that landed only in part: the rows wholly in the file are counted (not the header's
// lines, the first `header` bytes) and a cut line is taken off again when `cut` allows the time
// for it, so that the file ends with a whole line.
void KeepWholeRows(CaptureFile& f, const CaptureDisk& disk, const char* text, uint32_t done,
                   size_t header, bool cut) {
    uint64_t rows = 0;
    size_t whole = 0;
    for (size_t i = 0, start = 0; i < done; ++i) {
        if (text[i] != '\n') continue;
        if (start >= header && text[start] != '#') ++rows;
        start = whole = i + 1;
    }
    f.written += whole;
    f.frames += rows;
    if (whole != done && cut) disk.Cut(disk.context, f.written);
}

uint32_t BudgetLeft(const CaptureDisk& disk, uint32_t startMs) {
    const uint32_t spent = disk.NowMs(disk.context) - startMs;
    return spent >= kCaptureExitBudgetMs ? 0 : kCaptureExitBudgetMs - spent;
}

DrainResult Drain(CaptureFile& f, const CaptureDisk& disk, char* text, size_t size, bool atExit,
                  uint32_t startMs) {
    for (;;) {
        const Next next = Compose(f, text, size, atExit);
        if (next.bytes == 0) return DrainResult{DrainEnd::Drained, 0};
        const uint32_t left = atExit ? BudgetLeft(disk, startMs) : kCaptureWaitForever;
        if (atExit && left <= kCaptureCancelGraceMs) return DrainResult{DrainEnd::OutOfTime, 0};
        if (f.written + next.bytes > f.limit) return DrainResult{DrainEnd::SizeCap, 0};
        if (!atExit) {
            f.baseBytes = f.written;
            f.baseFrames = f.frames;
            f.batchBytes = next.bytes;
            f.batchFrames = next.rows.Frames;
            f.batchEnd = next.rows.End;
            __atomic_store_n(&f.inHand, 1, __ATOMIC_SEQ_CST);
        }
        uint32_t done = 0, error = 0;
        const uint32_t wait = atExit ? left - kCaptureCancelGraceMs : kCaptureWaitForever;
        const DiskWrite wrote =
            disk.Write(disk.context, f.written, text, next.bytes, wait, &done, &error);
        if (wrote == DiskWrite::Whole) {
            f.written += next.bytes;
            f.frames += next.rows.Frames;
            CaptureRelease(next.rows.End);  // before `inHand` is cleared: never written twice
        } else {
            KeepWholeRows(f, disk, text, done, next.header,
                          !atExit || BudgetLeft(disk, startMs) > 0);
        }
        __atomic_store_n(&f.inHand, 0, __ATOMIC_SEQ_CST);
        if (wrote == DiskWrite::Late) return DrainResult{DrainEnd::OutOfTime, 0};
        if (wrote == DiskWrite::Failed) return DrainResult{DrainEnd::Failed, error};
    }
}

}  // namespace

DrainResult DrainCapture(CaptureFile& f, const CaptureDisk& disk, char* text, size_t size) {
    return Drain(f, disk, text, size, false, 0);
}

DrainResult DrainCaptureAtExit(CaptureFile& f, const CaptureDisk& disk, char* text, size_t size,
                               uint32_t startMs, bool inHandLanded) {
    // A write in hand that did not land whole may have left bytes past what the file counts:
    // they are cut off if the drain cannot write over them, so the file ends with a whole line.
    const bool unsure = f.inHand != 0 && !inHandLanded;
    if (f.inHand != 0) {
        // Done whole, the write is counted and its rows let go; else it is written again below,
        // at the same place and with the same bytes, over whatever of it landed.
        if (inHandLanded) {
            f.written = f.baseBytes + f.batchBytes;
            f.frames = f.baseFrames + f.batchFrames;
            CaptureRelease(f.batchEnd);
        } else {
            f.written = f.baseBytes;
            f.frames = f.baseFrames;
        }
        f.inHand = 0;
    }
    CaptureCompletePending();
    const DrainResult r = Drain(f, disk, text, size, true, startMs);
    if (r.end != DrainEnd::Drained && unsure && BudgetLeft(disk, startMs) > 0)
        disk.Cut(disk.context, f.written);
    return r;
}
