// The plug-in's load entry and its one worker thread. The entry only starts the worker: the
// loader lock is held while it runs, and identification, hooking and the error box must not
// happen under it.
#include "platform/platform.h"
#include "settings/settings.h"
#include "startup/capture_writer.h"
#include "startup/file_names_win.h"
#include "startup/host_identification.h"
#include "startup/install.h"
#include "startup/load_entry.h"
#include "startup/keys.h"
#include "startup/plugin_log.h"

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
    if (SettingsPlaceFixed() == SettingsPlace::FoundNoAnsiName) {
        char line[3 * kWidePathChars + 128];
        size_t n = AppendToLine(line, 0, sizeof line, "settings: ");
        n = AppendPathToLine(line, n, sizeof line, SettingsFileWide());
        AppendToLine(line, n, sizeof line,
                     " has no name the game's settings reader can open (its folder has no short "
                     "name); the defaults are in force");
        PluginLogLine(line);
    }
    ResolveAfterProbe(GridlaneProbe(image));
    // The host's own box (unless the probe replaced the profile) when its hooks could not be
    // installed, as when the kit could not start.
    if (!installerRan || result == InstallResult::KitFailed || result == InstallResult::NotLive) {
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
        // A second copy in the process (another file, another loader) would hook the same
        // routines again and roll the view twice: it stays as if it were not there.
        if (!ClaimThisProcess()) return TRUE;
        // Now, not on the worker: the loader may have moved the current folder for this load
        // only, and puts it back (or moves it on to the next plug-in) while the worker starts.
        FixSettingsPlace(module);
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
