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
    if (CurrentProfile.RedirectSite != 0) {
        ApplyConstantRedirect(CurrentProfile.RedirectSite, &RedirectValue);
    }
    if (CaptureRequested()) StartCapture('a');  // before the first update can come
    MH_EnableHook(MH_ALL_HOOKS);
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
    MH_EnableHook(MH_ALL_HOOKS);
    return InstallResult::Installed;
}

}  // namespace hostb
