// Recording what the camera detour receives, for replaying the lap later with other settings.
// The frame thread only queues: plain stores into a static single-producer/single-consumer
// ring, no call, no lock, no allocation. A writer thread (startup/capture_writer_win.cpp) turns
// what is queued into trace lines and writes them. A full queue drops the frame and counts it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "math/vec3.h"

constexpr uint32_t kCaptureSlots = 1024;  // a power of two: about 17 s of a 60 Hz game
static_assert((kCaptureSlots & (kCaptureSlots - 1)) == 0, "slot count is a power of two");

// One camera update as the host handed it over: the trace's columns, in its order.
struct CaptureSlot {
    float t;                 // the frame clock's reading for this update
    uint32_t tick;           // 1 when a tick came since the previous update
    uint32_t droppedBefore;  // frames dropped (queue full) since the previous queued one
    float eye[3], target[3], up[3];
    float m[16];  // the matrix the host's routine built, before our rewrite
    // What the player's keys chose (the settings record's KeyState) when it changed since the
    // queued update before, with kCaptureKeySwitched; else 0.
    uint32_t keySwitch;
};
constexpr uint32_t kCaptureKeySwitched = 0x80000000u;

// Free-running counters: slots [Tail, Head) hold whole updates. The frame thread alone writes
// Head, the writer alone Tail; apart on cache lines so neither slows the other.
struct CaptureQueue {
    alignas(64) uint32_t Head;
    alignas(64) uint32_t Tail;
    alignas(64) CaptureSlot Slots[kCaptureSlots];
};
extern CaptureQueue Captured;

// Non-zero while capture runs; set before the hooks go live, cleared by the writer when it
// stops (file error, size cap). The frame thread only reads it.
extern volatile int32_t CaptureActive;

// Arms capture. `clock` is where the detours keep the reading of the last update (the motion
// state's LastTime): an update's clock is read after the host routine, so its slot takes the
// reading when the update is done (CaptureUpdateDone) and is queued by the next update (or at
// the end, CaptureCompletePending).
void CaptureBegin(const float* clock);

// The record call, one per camera update that reached the controllers, right after the host
// routine: the matrix as the host built it. `tickFlag` is read, not consumed. Host B has no
// target: null records zeros.
void CaptureRecord(const float* matrix, const Vec3* eye, const Vec3* target, const Vec3* up,
                   const volatile int32_t* tickFlag);
inline void CaptureUpdate(const float* matrix, const Vec3* eye, const Vec3* target, const Vec3* up,
                          const volatile int32_t* tickFlag) {
    if (__atomic_load_n(&CaptureActive, __ATOMIC_RELAXED) != 0)
        CaptureRecord(matrix, eye, target, up, tickFlag);
}

// At the end of every camera update that called CaptureUpdate, once `clock` holds its reading.
void CaptureRecordDone();
inline void CaptureUpdateDone() {
    if (__atomic_load_n(&CaptureActive, __ATOMIC_RELAXED) != 0) CaptureRecordDone();
}
// Where the keys' choice is kept (the settings record's KeyState), so that the capture marks the
// updates where a key switched; before CaptureBegin. Without it nothing is marked.
void CaptureWatchKeys(const uint32_t* keyState);

// At the end, with the frame thread gone: queues the last update, whose clock reading no later
// update will bring; not an update the thread was ended inside, which has no reading of its own.
void CaptureCompletePending();

// Frames dropped so far (the frame thread's count; exact once it is gone).
uint64_t CaptureDroppedTotal();
// At the end: frames dropped since the last queued one, counted once.
uint32_t CaptureTakeTrailingDrops();

// --- the writer's side ---------------------------------------------------------------------

// The trace's first lines for a capture in host `host` ('a' or 'b').
size_t FormatCaptureHeader(char host, char* out, size_t size);

// Formats queued updates from Tail on as trace lines into `out` (a comment line before one that
// follows dropped frames), stopping at the first that does not fit. Tail is not moved: the
// writer releases the slots once their text is written.
struct CaptureBatch {
    uint32_t End;     // Tail after these slots
    uint32_t Frames;  // slots formatted
    size_t Bytes;     // text in `out`
};
// `atEnd`: nothing more will be queued (the game is closing), so no row waits for a later one.
CaptureBatch FormatCaptureBatch(char* out, size_t size, bool atEnd = false);
void CaptureRelease(uint32_t end);

// At the end, after the last batch: the note for frames dropped after the last queued one (into
// `out`, at least kCaptureLineMax long), or nothing. Once.
size_t FormatCaptureTrailer(char* out);

// Longest text one slot can take (its line, a dropped-frames and a key comment line).
constexpr size_t kCaptureLineMax = 27 * 16 + 96 + 64;

// Nine significant digits and no more than needed of them (as %.9g): the text reads back as the
// very same float. inf, -inf and nan as strtof reads them. Returns the length written.
size_t FormatCaptureFloat(float v, char* out);
