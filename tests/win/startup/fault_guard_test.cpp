// The fault guard around the host clock, against asm stand-ins for clock routines (clock_probe.S).
#include "platform/fault_guard.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "control/camera_update.h"
#include "control/frame_clock.h"
#include "control/motion_state.h"
#include "platform/float_env.h"
#include "startup/host_identification.h"

extern "C" {
void ClockFive();
void ClockZero();
void ClockNaN();
void ClockBig();
void ClockExtended();
void ClockNoValue();
void ClockAccessViolation();
void ClockBreakpoint();
void ClockDivideByZero();
void ClockDirtyFault();
void ClockFloatTrap();
void ClockFramedFault();
void ClockPrecision();
void ClockRecordsEnv();
void ClockStackOverflow();
extern uint16_t ClockSawControlWord;
extern uint32_t ClockSawMxcsr;
extern int32_t ProbeFrameUnwound;
int GuardKeepsRegisters(void (*routine)());
}

namespace {

constexpr FloatEnv kStandardEnv{0x027F, 0x1F80};

HostAddress At(void (*routine)()) {
    return reinterpret_cast<HostAddress>(routine);
}

struct FpuState {
    uint16_t controlWord;
    uint32_t mxcsr;
    uint16_t tagWord;  // 0xFFFF: the x87 stack is empty
};

FpuState ReadFpu() {
    uint32_t env[7];
    uint32_t mxcsr;
    __asm__ volatile("fnstenv %0\n\tfldenv %0\n\tstmxcsr %1" : "=m"(env), "=m"(mxcsr));
    return {static_cast<uint16_t>(env[0]), mxcsr, static_cast<uint16_t>(env[2])};
}

void WriteFpu(uint16_t controlWord, uint32_t mxcsr) {
    __asm__ volatile("fldcw %0\n\tldmxcsr %1" : : "m"(controlWord), "m"(mxcsr));
}

struct FaultCase {
    const char* name;
    void (*routine)();
};

const FaultCase kFaults[] = {
    {"access violation", ClockAccessViolation},      {"breakpoint", ClockBreakpoint},
    {"integer division by zero", ClockDivideByZero}, {"dirty FPU, then a fault", ClockDirtyFault},
    {"x87 division-by-zero trap", ClockFloatTrap},
};

TEST(FaultGuard, EveryFaultEndsInFalseWithTheFpuAsTheCallerSetIt) {
    const FpuState before = ReadFpu();
    // As a Direct3D 9 game runs: x87 at single precision; MXCSR with round-down set.
    const uint16_t gameCW = 0x007F;
    const uint32_t gameMXCSR = 0x3F80;
    for (const FaultCase& c : kFaults) {
        WriteFpu(gameCW, gameMXCSR);
        float value = 123.0f;
        const bool ok = CallClockGuarded(At(c.routine), &value);
        const FpuState after = ReadFpu();
        WriteFpu(before.controlWord, before.mxcsr);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(after.controlWord, gameCW) << c.name;
        EXPECT_EQ(after.mxcsr, gameMXCSR) << c.name;
        EXPECT_EQ(after.tagWord, 0xFFFF) << c.name;
    }
}

TEST(FaultGuard, CalleeSavedRegistersSurviveAFault) {
    EXPECT_EQ(GuardKeepsRegisters(ClockAccessViolation), 1);
    EXPECT_EQ(GuardKeepsRegisters(ClockFive), 1);
}

TEST(FaultGuard, FramesTheRoutineRegisteredAreUnwoundAndTheChainIsRestored) {
    void* chainBefore;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(chainBefore));
    ProbeFrameUnwound = 0;
    float value = 0;
    EXPECT_FALSE(CallClockGuarded(At(ClockFramedFault), &value));
    EXPECT_EQ(ProbeFrameUnwound, 1);
    void* chainAfter;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(chainAfter));
    EXPECT_EQ(chainAfter, chainBefore);
    // The guard still works afterwards, and a fault outside it is not swallowed by a stale frame.
    EXPECT_TRUE(CallClockGuarded(At(ClockFive), &value));
    EXPECT_EQ(value, 5.0f);
}

TEST(FaultGuard, ValuesComeBackAsTheRoutineReturnedThem) {
    const FpuState before = ReadFpu();
    float value = 0;
    ASSERT_TRUE(CallClockGuarded(At(ClockFive), &value));
    EXPECT_EQ(value, 5.0f);
    ASSERT_TRUE(CallClockGuarded(At(ClockZero), &value));
    EXPECT_EQ(value, 0.0f);
    ASSERT_TRUE(CallClockGuarded(At(ClockNaN), &value));
    EXPECT_TRUE(std::isnan(value));
    ASSERT_TRUE(CallClockGuarded(At(ClockBig), &value));
    EXPECT_EQ(value, 1.0e7f);
    // Narrowed once, straight from the x87 register: no detour through double.
    ASSERT_TRUE(CallClockGuarded(At(ClockExtended), &value));
    EXPECT_EQ(value, 1.0f + 0x1p-23f);
    // A routine that leaves nothing on the x87 stack gives a NaN, not a broken stack.
    ASSERT_TRUE(CallClockGuarded(At(ClockNoValue), &value));
    EXPECT_TRUE(std::isnan(value));
    const FpuState after = ReadFpu();
    EXPECT_EQ(after.controlWord, before.controlWord);
    EXPECT_EQ(after.mxcsr, before.mxcsr);
    EXPECT_EQ(after.tagWord, 0xFFFF);
}

// A reading no float holds, on the x87 stack as a double.
double KRV_CDECL HugeReading() {
    return 1e300;
}

// With the host's x87 overflow exception unmasked, the guard's own store of such a reading
// raises it: not stored, the value left on the stack, the exception pending for the next waiting
// x87 instruction outside the guard. It is a failed reading, and the x87 comes back empty, with
// nothing pending and the host's control word.
TEST(FaultGuard, AStoreThatRaisesAnUnmaskedExceptionIsAFailedReading) {
    const FpuState before = ReadFpu();
    const uint16_t overflowUnmasked = 0x0277;
    WriteFpu(overflowUnmasked, 0x1F80);
    float value = 123.0f;
    const bool ok = CallClockGuarded(reinterpret_cast<HostAddress>(&HugeReading), &value);
    const FpuState after = ReadFpu();
    __asm__ volatile("fwait");  // a pending exception would be raised here
    WriteFpu(before.controlWord, before.mxcsr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(after.controlWord, overflowUnmasked);
    EXPECT_EQ(after.tagWord, 0xFFFF);
    // And the guard goes on reading a sane clock.
    EXPECT_TRUE(CallClockGuarded(At(ClockFive), &value));
    EXPECT_EQ(value, 5.0f);
}

// Through the frame clock: a faulting or insane host clock yields the fallback's readings.
TEST(FaultGuard, FrameClockFallsBackWhenTheHostClockFaultsOrIsOutOfRange) {
    const HostProfile saved = CurrentProfile;
    CurrentProfile.ClockRoutine = At(ClockFive);
    EXPECT_EQ(hosta::FrameClock(kStandardEnv), 5.0f);
    EXPECT_FALSE(hosta::ClockFallback.CounterStarted);
    const FaultCase bad[] = {{"zero", ClockZero},
                             {"NaN", ClockNaN},
                             {"1e7", ClockBig},
                             {"access violation", ClockAccessViolation},
                             {"breakpoint", ClockBreakpoint}};
    float previous = -1.0f;
    for (const FaultCase& c : bad) {
        CurrentProfile.ClockRoutine = At(c.routine);
        const float t = hosta::FrameClock(kStandardEnv);
        if (previous < 0) {
            EXPECT_EQ(t, 0.0f) << c.name;  // the fallback's first reading
        } else {
            EXPECT_GE(t, previous) << c.name;
            EXPECT_LT(t, 60.0f) << c.name;
        }
        previous = t;
    }
    EXPECT_TRUE(hosta::ClockFallback.CounterStarted);
    CurrentProfile.ClockRoutine = At(ClockFive);
    EXPECT_EQ(hosta::FrameClock(kStandardEnv), 5.0f);
    CurrentProfile = saved;
}

// A clock that exhausts the stack is caught at every call, not only the first: the stack's
// guard page is back after each recovery, and ordinary calls work in between. On this thread
// and on one with a small stack of its own, as a game's worker threads have.
int OverflowsCaught() {
    int caught = 0;
    for (int i = 0; i < 4; ++i) {
        float value = 0;
        if (CallClockGuarded(At(ClockStackOverflow), &value)) break;
        if (!CallClockGuarded(At(ClockFive), &value) || value != 5.0f) break;
        ++caught;
    }
    return caught;
}

DWORD WINAPI OverflowThread(void* caught) {
    *static_cast<int*>(caught) = OverflowsCaught();
    return 0;
}

TEST(FaultGuard, RepeatedStackOverflowsAreEachCaught) {
    EXPECT_EQ(OverflowsCaught(), 4);
    int caught = -1;
    HANDLE thread = CreateThread(nullptr, 128 * 1024, OverflowThread, &caught,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(caught, 4);
}

// The host's clock runs with the host's own x87 precision and MXCSR, not the plug-in's.
TEST(FaultGuard, HostClockRunsInTheHostsFloatEnvironment) {
    const HostProfile saved = CurrentProfile;
    const FpuState before = ReadFpu();
    struct Case {
        const char* name;
        FloatEnv host;
        float reading;
    } cases[] = {
        {"24-bit x87, as Direct3D 9 sets it", {0x007F, 0x1F80}, 10.25f},
        {"53-bit x87", {0x027F, 0x1F80}, 10.3f},
        {"64-bit x87, MXCSR rounding down", {0x037F, 0x3F80}, 10.3f},
    };
    for (const Case& c : cases) {
        WriteFpu(kStandardEnv.X87Control, kStandardEnv.Mxcsr);
        CurrentProfile.ClockRoutine = At(ClockPrecision);
        const float t = hosta::FrameClock(c.host);
        CurrentProfile.ClockRoutine = At(ClockRecordsEnv);
        const float five = hostb::FrameClock(c.host);
        const FpuState after = ReadFpu();
        WriteFpu(before.controlWord, before.mxcsr);
        EXPECT_EQ(t, c.reading) << c.name;
        EXPECT_EQ(five, 5.0f) << c.name;
        EXPECT_EQ(ClockSawControlWord, c.host.X87Control) << c.name;
        EXPECT_EQ(ClockSawMxcsr & ~0x3Fu, c.host.Mxcsr) << c.name;
        // The plug-in goes on in the standard environment (an x87 that rounds to nearest with
        // everything masked is kept at the host's precision: the plug-in does no x87 arithmetic).
        EXPECT_TRUE(X87ServesUs(after.controlWord)) << c.name;
        EXPECT_EQ(after.mxcsr & ~0x3Fu, kStandardEnv.Mxcsr) << c.name;
        EXPECT_EQ(after.tagWord, 0xFFFF) << c.name;
    }
    CurrentProfile = saved;
}

uint32_t KRV_CDECL HostCameraA(float*, const Vec3*, const Vec3*, const Vec3*) {
    return 7;
}
void KRV_CDECL HostCameraB(float*, const Vec3*, uint32_t, const Vec3*) {}

// Both detours, called by a host that runs the x87 at 24 bits: the clock's reading is the one
// the host's own precision gives, and the host gets its environment back.
TEST(FaultGuard, DetoursReadTheClockInTheHostsPrecision) {
    const HostProfile saved = CurrentProfile;
    const FpuState before = ReadFpu();
    CurrentProfile.ClockRoutine = At(ClockPrecision);
    hosta::CameraTrampoline = HostCameraA;
    hostb::CameraTrampoline = HostCameraB;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Vec3 eye{0, 0, 0}, target{0, 50, 0}, up{0, 0, 1};
    const uint16_t singleCW = 0x007F;
    const uint32_t gameMxcsr = 0x3F80;

    Motion = MotionState{};
    WriteFpu(singleCW, gameMxcsr);
    const uint32_t result = hosta::CameraUpdateDetour(matrix, &eye, &target, &up);
    const FpuState afterA = ReadFpu();
    WriteFpu(before.controlWord, before.mxcsr);
    EXPECT_EQ(result, 7u);
    EXPECT_EQ(hosta::LastPath, UpdatePath::Seed);
    EXPECT_EQ(Motion.LastTime, 10.25f);
    EXPECT_EQ(afterA.controlWord, singleCW);
    EXPECT_EQ(afterA.mxcsr & ~0x3Fu, gameMxcsr);

    Motion = MotionState{};
    for (UpdatePath expected : {UpdatePath::Seed, UpdatePath::Prime}) {
        WriteFpu(singleCW, gameMxcsr);
        hostb::CameraUpdateDetour(matrix, &eye, 0, &up);
        const FpuState afterB = ReadFpu();
        WriteFpu(before.controlWord, before.mxcsr);
        EXPECT_EQ(hostb::LastPath, expected);
        EXPECT_EQ(afterB.controlWord, singleCW);
        EXPECT_EQ(afterB.mxcsr & ~0x3Fu, gameMxcsr);
    }
    EXPECT_EQ(Motion.LastTime, 10.25f);

    Motion = MotionState{};
    hosta::CameraTrampoline = nullptr;
    hostb::CameraTrampoline = nullptr;
    CurrentProfile = saved;
}

}  // namespace
