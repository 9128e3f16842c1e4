#include <cmath>
#include <limits>

#include "control_fixture.h"

namespace {

using FrameClockTest = ControlTest;

struct HostValueCase {
    float value;
    bool accepted;
};

TEST_F(FrameClockTest, HostValueTrustedOnlyStrictlyInsideRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const HostValueCase cases[] = {
        {0.1f, false},
        {std::nextafter(0.1f, 1.0f), true},
        {10000000.0f, false},
        {9999999.0f, true},
        {std::nextafter(10000000.0f, 0.0f), true},
        {1.0f, true},
        {0.0f, false},
        {-0.0f, false},
        {-5.0f, false},
        {nan, false},
        {std::numeric_limits<float>::infinity(), false},
    };
    for (const HostValueCase& c : cases) {
        SCOPED_TRACE(c.value);
        for (auto* clock : {&hosta::FrameClock, &hostb::FrameClock}) {
            hosta::ClockFallback = hostb::ClockFallback = CounterFallback{};
            ScriptCounter(1000, 777000);
            HostClock.Value = c.value;
            const int64_t queries = CounterQueryCount();
            const float t = clock();
            if (c.accepted) {
                EXPECT_EQ(t, c.value);
                EXPECT_EQ(CounterQueryCount(), queries);  // the counter is not touched at all
            } else {
                EXPECT_EQ(t, 0.0f);  // first use of the fallback
                EXPECT_TRUE(hosta::ClockFallback.CounterStarted ||
                            hostb::ClockFallback.CounterStarted);
            }
        }
    }
}

TEST_F(FrameClockTest, FallbackCountsSecondsFromItsFirstUse) {
    CurrentProfile.ClockRoutine = 0;
    ScriptCounter(3, 1000);
    EXPECT_EQ(hosta::FrameClock(), 0.0f);
    EXPECT_EQ(hosta::ClockFallback.CounterFrequency, 3);
    EXPECT_EQ(hosta::ClockFallback.CounterStart, 1000);
    SetCounterValue(1001);
    EXPECT_EQ(hosta::FrameClock(), static_cast<float>(1.0 / 3.0));
    SetCounterValue(1000 + 3 * 3600);
    EXPECT_EQ(hosta::FrameClock(), 3600.0f);
    SetCounterValue(997);  // a counter behind its start reads negative seconds
    EXPECT_EQ(hosta::FrameClock(), -1.0f);
    // The other host's fallback has its own state, untouched so far.
    EXPECT_FALSE(hostb::ClockFallback.CounterStarted);
}

TEST_F(FrameClockTest, FaultingRoutineReadsLikeTheFallbackAlone) {
    float faulting[3], none[3];
    for (float* readings : {faulting, none}) {
        hostb::ClockFallback = CounterFallback{};
        HostClock.Faults = readings == faulting;
        CurrentProfile.ClockRoutine =
            readings == faulting ? reinterpret_cast<HostAddress>(&FakeClockRoutine) : 0;
        ScriptCounter(1000, 5000);
        for (int i = 0; i < 3; ++i) {
            readings[i] = hostb::FrameClock();
            SetCounterValue(5000 + 250 * (i + 1));
        }
    }
    EXPECT_EQ(HostClock.Calls, 3);  // tried again at every call
    for (int i = 0; i < 3; ++i) EXPECT_EQ(faulting[i], none[i]);
    EXPECT_EQ(none[2], 0.5f);
}

TEST_F(FrameClockTest, SourceIsChosenAfreshAtEveryCall) {
    ScriptCounter(1000, 2000);
    HostClock.Value = 50.0f;
    EXPECT_EQ(hosta::FrameClock(), 50.0f);
    HostClock.Faults = true;
    EXPECT_EQ(hosta::FrameClock(), 0.0f);  // the fallback starts here
    HostClock.Faults = false;
    HostClock.Value = 0.05f;
    SetCounterValue(3000);
    EXPECT_EQ(hosta::FrameClock(), 1.0f);  // rejected value: the fallback's time base
    HostClock.Value = 51.0f;
    SetCounterValue(9000);
    EXPECT_EQ(hosta::FrameClock(), 51.0f);  // accepted again at once
    EXPECT_EQ(hosta::ClockFallback.CounterStart, 2000);
}

}  // namespace
