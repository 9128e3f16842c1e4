#include "capture/capture.h"

#include <string.h>

CaptureQueue Captured;
volatile int32_t CaptureActive = 0;

namespace {

// The frame thread's own state.
struct Producer {
    const float* Clock;
    bool Pending;  // the slot at Head is filled but for its clock reading
    uint32_t Dropped;
    uint64_t DroppedTotal;
    uint32_t KeyState;  // as in the last queued update
};
Producer Frame;
const uint32_t* KeyStateWord = nullptr;

void CopyWords(float* to, const float* from, int n) {
    // Word copies: a float register would quiet a signalling NaN the host built.
    memcpy(to, from, static_cast<size_t>(n) * sizeof(float));
}

void Publish() {
    const uint32_t head = Captured.Head;
    CaptureSlot& slot = Captured.Slots[head & (kCaptureSlots - 1)];
    memcpy(&slot.t, Frame.Clock, sizeof slot.t);
    __atomic_store_n(&Captured.Head, head + 1, __ATOMIC_RELEASE);
    Frame.Pending = false;
}

}  // namespace

void CaptureBegin(const float* clock) {
    Frame = Producer{clock, false, 0, 0, KeyStateWord != nullptr ? *KeyStateWord : 0u};
    Captured.Head = 0;
    Captured.Tail = 0;
    __atomic_store_n(&CaptureActive, 1, __ATOMIC_RELEASE);
}

void CaptureRecord(const float* matrix, const Vec3* eye, const Vec3* target, const Vec3* up,
                   const volatile int32_t* tickFlag) {
    if (Frame.Pending) Publish();  // the previous update's reading is in place now
    const uint32_t head = Captured.Head;
    if (head - __atomic_load_n(&Captured.Tail, __ATOMIC_ACQUIRE) >= kCaptureSlots) {
        ++Frame.Dropped;
        ++Frame.DroppedTotal;
        return;
    }
    CaptureSlot& slot = Captured.Slots[head & (kCaptureSlots - 1)];
    slot.tick = __atomic_load_n(tickFlag, __ATOMIC_RELAXED) != 0 ? 1u : 0u;
    slot.droppedBefore = Frame.Dropped;
    CopyWords(slot.eye, &eye->x, 3);
    if (target != nullptr)
        CopyWords(slot.target, &target->x, 3);
    else
        memset(slot.target, 0, sizeof slot.target);
    CopyWords(slot.up, &up->x, 3);
    CopyWords(slot.m, matrix, 16);
    const uint32_t keys = KeyStateWord != nullptr ? *KeyStateWord : 0u;
    slot.keySwitch = keys != Frame.KeyState ? keys | kCaptureKeySwitched : 0u;
    Frame.KeyState = keys;
    Frame.Dropped = 0;
    Frame.Pending = true;
}

void CaptureWatchKeys(const uint32_t* keyState) {
    KeyStateWord = keyState;
}

void CaptureCompletePending() {
    if (Frame.Pending) Publish();
}

uint64_t CaptureDroppedTotal() {
    return Frame.DroppedTotal;
}

void CaptureRelease(uint32_t end) {
    __atomic_store_n(&Captured.Tail, end, __ATOMIC_RELEASE);
}
