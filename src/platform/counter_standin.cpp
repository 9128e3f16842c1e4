/*
 * Answers the performance-counter calls from the monotonic clock or from scripted values. Both
 * calls read the shared Script record, which starts zeroed and therefore unscripted, and both add
 * to its query count.
 */
#include "platform/counter_standin.h"

#include <time.h>

#include "platform/standins.h"

namespace {

struct CounterScript {
    bool Scripted;
    int64_t Frequency;
    int64_t Count;
    int64_t Queries;
};
CounterScript Script;

constexpr int64_t kNanosecondsPerSecond = 1000000000;

int64_t MonotonicNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

}  // namespace

void ScriptCounter(int64_t frequency, int64_t count) {
    Script.Scripted = true;
    Script.Frequency = frequency;
    Script.Count = count;
}

// Does not switch scripting on, and a later ScriptCounter overwrites the value.
void SetCounterValue(int64_t count) {
    Script.Count = count;
}

// The query count carries on.
void UseRealCounter() {
    Script.Scripted = false;
}

int64_t CounterQueryCount() {
    return Script.Queries;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    ++Script.Queries;
    frequency->QuadPart = Script.Scripted ? Script.Frequency : kNanosecondsPerSecond;
    return 1;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    ++Script.Queries;
    count->QuadPart = Script.Scripted ? Script.Count : MonotonicNanoseconds();
    return 1;
}
