// The plug-in's load entry and its one worker thread. The entry only starts the worker: the
// loader lock is held while it runs, and identification, hooking and the error box must not
// happen under it.
#include "startup/capture_writer.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "startup/host_identification.h"
#include "startup/install.h"
#include "startup/keys.h"

namespace {

__attribute__((force_align_arg_pointer)) DWORD WINAPI BindToHost(LPVOID) {
    const void* base = GetModuleHandleA(nullptr);
    const ImageView image = ViewOfLoadedImage(base);
    const HostKind kind = ClassifyEntry(EntryAddress(image));
    CurrentHostKind = kind;
    bool installerRan = false;
    InstallResult result = InstallResult::Installed;
    if (kind == HostB) {
        SelectHostProfile(HostB);
        result = hostb::InstallHostB();
        installerRan = true;
    } else if (kind == HostA) {
        SelectHostProfile(HostA);
        result = hosta::InstallHostA();
        installerRan = true;
    }
    ResolveAfterProbe(GridlaneProbe(image));
    if (!installerRan || result == InstallResult::KitFailed) {
        MessageBoxA(nullptr, CurrentProfile.Message, CurrentProfile.Caption, MB_ICONERROR);
    } else if (result == InstallResult::Installed) {
        StartKeys();
        if (LiveTuningRequested()) WatchSettingsFile();
    }
    return 0;
}

}  // namespace

extern "C" __attribute__((force_align_arg_pointer)) BOOL WINAPI DllMain(HINSTANCE module,
                                                                        DWORD reason,
                                                                        LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        // The hooks point into this module's code, so it must outlive any FreeLibrary.
        HMODULE pinned = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCSTR>(&DllMain), &pinned);
        DisableThreadLibraryCalls(module);
        CreateThread(nullptr, 0, BindToHost, nullptr, 0, nullptr);
    } else if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        // The game is closing (the module is pinned, so this is the only detach): the capture's
        // last frames go to the file.
        FinishCapture();
    }
    return TRUE;
}
