// See asi_loader.h. `--loader exe` on the process's command line keeps it from loading
// anything: the host then loads its plug-in itself; `--loader proxy` too, the proxy d3d9.dll
// loads it.
#define KRV_ASI_LOADER_BUILD
#include "asi_loader.h"

#include <cstring>

#include "asi_folder.h"

namespace {

bool LoaderDisabled() {
    const char* cmd = GetCommandLineA();
    return cmd && (std::strstr(cmd, "--loader exe") || std::strstr(cmd, "--loader proxy"));
}

void LoadEveryAsi() {
    wchar_t dir[MAX_PATH];
    if (ExeFolder(dir)) LoadAsiFolder(dir);
}

}  // namespace

KRV_ASI_API AsiLoaderState* AsiLoaderReport() {
    return &gAsiState;
}

KRV_ASI_API void AsiLoaderCatchBoxes() {
    static bool done = false;
    if (!done) done = PatchMessageBox(&RecordAsiBox);
}

extern "C" __attribute__((force_align_arg_pointer)) BOOL WINAPI DllMain(HINSTANCE module,
                                                                        DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        if (!LoaderDisabled()) {
            AsiLoaderCatchBoxes();
            LoadEveryAsi();
        }
    }
    return TRUE;
}
