// Installation order matters: settings and both trampolines are in place, and the redirect is
// written, before MH_EnableHook makes any detour reachable from a host thread.
#include "startup/capture_writer.h"
#include "control/camera_update.h"
#include "hookkit/hookkit.h"
#include "settings/settings.h"
#include "startup/host_identification.h"
#include "startup/install.h"

namespace {

void* Routine(HostAddress address) {
    return reinterpret_cast<void*>(address);
}

template <typename Fn>
void** TrampolineSlot(Fn* slot) {
    return reinterpret_cast<void**>(slot);
}

DWORD WINAPI StartsAndEnds(LPVOID) {
    return 0;
}

// Returns once a new thread has started (so the loader lock was free a moment ago), or when
// `ms` have passed. A thread still waiting to start then just ends once it can.
void WaitUntilThreadsStart(DWORD ms) {
    const HANDLE probe = CreateThread(nullptr, 0x10000, StartsAndEnds, nullptr,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (probe == nullptr) {
        Sleep(ms < 100 ? ms : 100);
        return;
    }
    WaitForSingleObject(probe, ms);
    CloseHandle(probe);
}

// Between two tries at least this long: a kit that refuses at once (no helper left to start)
// is not asked a hundred times a second.
constexpr DWORD kRetryPauseMs = 100;

// MH_ERROR_THREADS_NOT_HELD leaves every target as it was, so it is tried again, each time
// once a thread could start, until it holds or the bound has passed. Any other status is the
// kit's last word: what it made live stays live.
MH_STATUS EnableWithin(DWORD boundMs) {
    const DWORD start = GetTickCount();
    MH_STATUS status = MH_EnableHook(MH_ALL_HOOKS);
    while (status == MH_ERROR_THREADS_NOT_HELD) {
        const DWORD tried = GetTickCount();
        if (tried - start >= boundMs) break;
        WaitUntilThreadsStart(boundMs - (tried - start));
        const DWORD waited = GetTickCount() - tried;
        if (waited < kRetryPauseMs) Sleep(kRetryPauseMs - waited);
        if (GetTickCount() - start >= boundMs) break;
        status = MH_EnableHook(MH_ALL_HOOKS);
    }
    return status;
}

uint32_t OperandAt(HostAddress site) {
    return *reinterpret_cast<const volatile uint32_t*>(site);
}

}  // namespace

namespace hosta {

InstallResult InstallHostA() {
    LoadSettings();
    if (!SettingsEnabled()) {
        return InstallResult::Disabled;
    }
    if (MH_Initialize() != MH_OK) {
        return InstallResult::KitFailed;
    }
    MH_CreateHook(Routine(CurrentProfile.TickRoutine), reinterpret_cast<void*>(&KrvTickDetourA),
                  TickTrampoline);
    MH_CreateHook(Routine(CurrentProfile.CameraRoutine),
                  reinterpret_cast<void*>(&CameraUpdateDetour), TrampolineSlot(&CameraTrampoline));
    const HostAddress site = CurrentProfile.RedirectSite;
    const uint32_t hostOperand = site != 0 ? OperandAt(site) : 0;
    const bool redirected = site != 0 && ApplyConstantRedirect(site, &RedirectValue);
    if (CaptureRequested()) StartCapture('a');  // before the first update can come
    if (EnableWithin(kEnableBoundMs) == MH_ERROR_THREADS_NOT_HELD) {
        // Without the camera hook the redirect would change the game's camera half-way.
        if (redirected) UndoConstantRedirect(site, hostOperand);
        AbandonCapture();
        return InstallResult::NotLive;
    }
    return InstallResult::Installed;
}

}  // namespace hosta

namespace hostb {

InstallResult InstallHostB() {
    LoadSettings();
    if (!SettingsEnabled()) {
        return InstallResult::Disabled;
    }
    if (MH_Initialize() != MH_OK) {
        return InstallResult::KitFailed;
    }
    MH_CreateHook(Routine(CurrentProfile.TickRoutine), reinterpret_cast<void*>(&KrvTickDetourB),
                  TickTrampoline);
    MH_CreateHook(Routine(CurrentProfile.CameraRoutine),
                  reinterpret_cast<void*>(&CameraUpdateDetour), TrampolineSlot(&CameraTrampoline));
    if (CaptureRequested()) StartCapture('b');
    if (EnableWithin(kEnableBoundMs) == MH_ERROR_THREADS_NOT_HELD) {
        AbandonCapture();
        return InstallResult::NotLive;
    }
    return InstallResult::Installed;
}

}  // namespace hostb
