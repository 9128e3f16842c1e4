#include "capture/capture.h"

#include <string.h>

CaptureQueue Captured;
volatile int32_t CaptureActive = 0;

namespace {

// The frame thread's own state. The game may end that thread at any instruction and write the
// queue out from another (CaptureCompletePending): a slot counts as filled, and then as having
// its clock reading, only by a mark stored after what it marks, so a slot taken up at the end is
// whole. Each mark is the Head it belongs to plus one, so a mark left over from a queued slot
// never queues a second one.
struct Producer {
    const float* Clock;
    uint32_t Filled;  // Head + 1: the slot at Head holds an update but for its clock reading
    uint32_t Done;    // Head + 1: and its reading too; the next update queues it
    uint32_t Dropped;
    uint64_t DroppedTotal;
    uint32_t KeyState;  // as in the last queued update
};
Producer Frame;
const uint32_t* KeyStateWord = nullptr;

void Mark(uint32_t* mark, uint32_t value) {
    __atomic_store_n(mark, value, __ATOMIC_RELEASE);
}

void CopyWords(float* to, const float* from, int n) {
    // Word copies: a float register would quiet a signalling NaN the host built.
    memcpy(to, from, static_cast<size_t>(n) * sizeof(float));
}

// Queues the slot at Head when its update is done.
void PublishDone() {
    const uint32_t head = Captured.Head;
    if (__atomic_load_n(&Frame.Done, __ATOMIC_RELAXED) != head + 1) return;
    __atomic_store_n(&Captured.Head, head + 1, __ATOMIC_RELEASE);
    Frame.Dropped = 0;  // noted on that row
}

}  // namespace

void CaptureBegin(const float* clock) {
    Frame = Producer{clock, 0, 0, 0, 0, KeyStateWord != nullptr ? *KeyStateWord : 0u};
    Captured.Head = 0;
    Captured.Tail = 0;
    __atomic_store_n(&CaptureActive, 1, __ATOMIC_RELEASE);
}

void CaptureRecord(const float* matrix, const Vec3* eye, const Vec3* target, const Vec3* up,
                   const volatile int32_t* tickFlag) {
    PublishDone();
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
    Mark(&Frame.Filled, head + 1);
}

void CaptureRecordDone() {
    const uint32_t head = Captured.Head;
    if (__atomic_load_n(&Frame.Filled, __ATOMIC_RELAXED) != head + 1) return;  // dropped
    CaptureSlot& slot = Captured.Slots[head & (kCaptureSlots - 1)];
    memcpy(&slot.t, Frame.Clock, sizeof slot.t);
    Mark(&Frame.Done, head + 1);
}

void CaptureWatchKeys(const uint32_t* keyState) {
    KeyStateWord = keyState;
}

void CaptureCompletePending() {
    PublishDone();
}

uint32_t CaptureTakeTrailingDrops() {
    const uint32_t dropped = Frame.Dropped;
    Frame.Dropped = 0;
    return dropped;
}

uint64_t CaptureDroppedTotal() {
    return Frame.DroppedTotal;
}

void CaptureRelease(uint32_t end) {
    __atomic_store_n(&Captured.Tail, end, __ATOMIC_RELEASE);
}
