// Test hooks of the performance-counter stand-in. Unscripted, the counter is the monotonic
// clock in nanoseconds (frequency 1e9).
#pragma once

#include <cstdint>

// From now on QueryPerformanceFrequency gives `frequency` and QueryPerformanceCounter `count`.
void ScriptCounter(int64_t frequency, int64_t count);
// Moves the scripted counter (ScriptCounter first).
void SetCounterValue(int64_t count);
// Back to the monotonic clock.
void UseRealCounter();
// Calls of QueryPerformanceFrequency and QueryPerformanceCounter so far.
int64_t CounterQueryCount();
