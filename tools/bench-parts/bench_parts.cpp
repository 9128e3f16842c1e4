// What a hooked camera update costs in the win32 build, part by part, without the hooks: the
// whole control-path update called directly (as the native ControlUpdateA/B benchmark does, so
// the difference to it is the 32-bit code), the host clock called through the fault guard and
// directly, and the float environment switch with the host already standard and with an x87 set
// to single precision (as Direct3D 9 leaves it); then the hold of a hook's enable, step by step.
// Prints key=value lines of nanoseconds per call, the best of seven rounds (microseconds for
// the hold, the median of nine).
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "capture/capture.h"
#include "control/camera_update.h"
#include "platform/fault_guard.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "hookkit/freeze_win.h"
#include "hookkit/hookkit.h"
#include "math/apply_roll.h"
#include "math/fmath.h"
#include "platform/float_env.h"
#include "settings/settings.h"
#include "startup/host_identification.h"
#include "../../tests/common/fake_host.h"

namespace {

constexpr int kLapFrames = 480;
constexpr float kFrame = 1.0f / 60.0f;
Vec3 Lap[kLapFrames];
using fake_host::kHostMatrix;
using fake_host::Time;

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

template <class F>
double NsPerCall(int calls, F body) {
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        const double t0 = Now();
        for (int i = 0; i < calls; ++i) body(i);
        const double ns = (Now() - t0) * 1e9 / calls;
        if (ns < best) best = ns;
    }
    return best;
}

// Control-path updates on a circle, a tick before each, the clock moving on by 1/60 s.
template <class Update>
double UpdateNs(volatile int32_t* flag, Update update) {
    for (int i = 0; i < kLapFrames; ++i) {
        const double a = 6.283185307179586 * i / kLapFrames;
        Lap[i] = {static_cast<float>(40.0 * std::cos(a)), static_cast<float>(40.0 * std::sin(a)),
                  1.5f};
    }
    Motion = MotionState{};
    Settings = kDefaultSettings;
    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&fake_host::Clock);
    float matrix[16];
    int frame = 0;
    auto step = [&](int) {
        if (++frame == kLapFrames) {  // keep the clock where a float still resolves 1/60 s
            frame = 0;
            Time = 100.0f;
            Motion.LastTime = Time - kFrame;
        }
        Time = Time + kFrame;
        RaiseTick(flag);
        update(matrix, &Lap[frame]);
    };
    Time = 100.0f;
    for (int i = 0; i < 3 * kLapFrames; ++i) step(i);  // start-up and a settled roll
    return NsPerCall(20000, step);
}

// The update's chain of dependent transcendental calls (5 exp, 15 sqrt, 2 sin, 2 cos), as the
// native benchmark's floor_ns: what the 32-bit code makes of the arithmetic itself.
float ChainedCalls(float x) {
    for (int i = 0; i < 5; ++i) x = ExpF(-x * 0.25f);
    for (int i = 0; i < 15; ++i) x = SqrtF(x + 1.0f);
    for (int i = 0; i < 2; ++i) x = SinF(x) + CosF(x);
    return x;
}

// The hold of an enable, step by step: four threads spinning (as the render host's), a hook
// enabled and removed on a routine of our own, the kit's own times; the median of nine.
volatile LONG g_spinStop;
DWORD WINAPI Spinner(void*) {
    while (!g_spinStop) YieldProcessor();
    return 0;
}
extern "C" __attribute__((noinline)) int FreezeTarget(int a, int b) {
    asm volatile("nop; nop; nop; nop; nop; nop; nop; nop");
    return a * 50 + b;
}
int FreezeDetour(int a, int b) {
    return a + b;
}
struct FreezeSteps {
    double suspend, read, check, resume, hold;
    unsigned threads;
    bool ok;
};
FreezeSteps FreezeByStep() {
    FreezeSteps f{};
    if (MH_Initialize() != MH_OK) return f;
    HANDLE spinners[4];
    for (HANDLE& t : spinners) t = CreateThread(nullptr, 0, Spinner, nullptr, 0, nullptr);
    Sleep(20);
    constexpr int kRounds = 9;
    double v[5][kRounds];
    f.ok = true;
    for (int r = 0; r < kRounds; ++r) {
        void* original;
        f.ok = f.ok && MH_CreateHook(reinterpret_cast<void*>(&FreezeTarget),
                                     reinterpret_cast<void*>(&FreezeDetour), &original) == MH_OK;
        f.ok = f.ok && MH_EnableHook(reinterpret_cast<void*>(&FreezeTarget)) == MH_OK;
        const FreezeTimes& t = LastFreezeTimes();
        v[0][r] = t.suspend, v[1][r] = t.read, v[2][r] = t.check, v[3][r] = t.resume;
        v[4][r] = t.hold;
        f.threads = t.threads;
        f.ok = f.ok && MH_RemoveHook(reinterpret_cast<void*>(&FreezeTarget)) == MH_OK;
        Sleep(10);
    }
    g_spinStop = 1;
    WaitForMultipleObjects(4, spinners, TRUE, 2000);
    for (HANDLE t : spinners) CloseHandle(t);
    double* fields[5] = {&f.suspend, &f.read, &f.check, &f.resume, &f.hold};
    for (int k = 0; k < 5; ++k) {
        std::sort(v[k], v[k] + kRounds);
        *fields[k] = v[k][kRounds / 2];
    }
    return f;
}

}  // namespace

int main() {
    hosta::CameraTrampoline = &fake_host::CameraA;
    hostb::CameraTrampoline = &fake_host::CameraB;
    const Vec3 up{0.0f, 0.0f, 1.0f}, target{0.0f, 0.0f, 0.0f};
    const double updateA = UpdateNs(hosta::TickFlag, [&](float* m, const Vec3* eye) {
        hosta::CameraUpdateDetour(m, eye, &target, &up);
    });
    const bool controlA = hosta::LastPath == UpdatePath::Control;
    const double updateB = UpdateNs(hostb::TickFlag, [&](float* m, const Vec3* eye) {
        hostb::CameraUpdateDetour(m, eye, 0u, &up);
    });
    const bool controlB = hostb::LastPath == UpdatePath::Ticked;

    volatile float sink = 0.0f;
    const HostAddress clock = reinterpret_cast<HostAddress>(&fake_host::Clock);
    const double guarded = NsPerCall(200000, [&](int) {
        float t;
        CallClockGuarded(clock, &t);
        sink = t;
    });
    float (*volatile direct)() = &fake_host::Clock;
    const double plain = NsPerCall(200000, [&](int) { sink = direct(); });

    auto envPair = [](int) {
        const FloatEnv host = EnterStandardFloatEnv();
        LeaveFloatEnv(host);
    };
    const double envStandard = NsPerCall(200000, envPair);
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    const uint16_t single = static_cast<uint16_t>(cw & ~0x0300u);
    asm volatile("fldcw %0" : : "m"(single));
    const double envSingle = NsPerCall(200000, envPair);
    asm volatile("fldcw %0" : : "m"(cw));

    // The capture's record call on the frame thread, off and on (the queue emptied every 512
    // calls, as the writer would, so it never drops), and the whole update A with capture on.
    float recordMatrix[16] = {};
    const Vec3 recordEye{1.0f, 2.0f, 3.0f};
    float lastReading = 100.0f;
    CaptureActive = 0;
    const double captureOff = NsPerCall(200000, [&](int) {
        CaptureUpdate(recordMatrix, &recordEye, &target, &up, hosta::TickFlag);
    });
    CaptureBegin(&lastReading);
    const double captureOn = NsPerCall(200000, [&](int i) {
        CaptureUpdate(recordMatrix, &recordEye, &target, &up, hosta::TickFlag);
        CaptureUpdateDone();
        if ((i & 511) == 0) CaptureRelease(Captured.Head);
    });
    CaptureBegin(&Motion.LastTime);
    int drained = 0;
    const double updateCaptured = UpdateNs(hosta::TickFlag, [&](float* m, const Vec3* eye) {
        hosta::CameraUpdateDetour(m, eye, &target, &up);
        if ((++drained & 511) == 0) CaptureRelease(Captured.Head);
    });
    const bool noDrops = CaptureDroppedTotal() == 0;
    CaptureActive = 0;

    volatile float chained = 0.5f;
    const double floor = NsPerCall(20000, [&](int) { chained = ChainedCalls(chained); });
    float rolled[16];
    volatile float angle = 0.05f;
    const double applyRoll = NsPerCall(20000, [&](int) {
        std::memcpy(rolled, kHostMatrix, sizeof rolled);
        ApplyRoll(rolled, angle, 0.8f);
        asm volatile("" : : "r"(rolled) : "memory");
    });

    const FreezeSteps freeze = FreezeByStep();

    std::printf("parts: update-a-ns=%.1f update-b-ns=%.1f\n", updateA, updateB);
    std::printf("parts: floor-ns=%.1f apply-roll-ns=%.1f\n", floor, applyRoll);
    std::printf("parts: capture-off-ns=%.1f capture-on-ns=%.1f update-a-captured-ns=%.1f\n",
                captureOff, captureOn, updateCaptured);
    std::printf("parts: guarded-clock-ns=%.1f direct-clock-ns=%.1f guard-ns=%.1f\n", guarded, plain,
                guarded - plain);
    std::printf("parts: env-switch-ns=%.1f env-switch-single-ns=%.1f (x87 control word %#x)\n",
                envStandard, envSingle, cw);
    std::printf("parts: freeze-suspend-us=%.0f freeze-read-us=%.0f freeze-check-us=%.0f "
                "freeze-resume-us=%.0f freeze-hold-us=%.0f freeze-threads=%u\n",
                freeze.suspend, freeze.read, freeze.check, freeze.resume, freeze.hold,
                freeze.threads);
    if (!freeze.ok) std::printf("parts: the freeze's hook did not enable and remove\n");
    if (!noDrops) std::printf("parts: the capture dropped frames while timed\n");
    if (!controlA || !controlB || !noDrops || !freeze.ok) {
        std::printf("parts: the updates did not run the control path\n");
        return 1;
    }
    return 0;
}
