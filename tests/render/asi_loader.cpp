// See asi_loader.h. `--loader exe` on the process's command line keeps it from loading
// anything: the host then loads its plug-in itself; `--loader proxy` too, the proxy d3d9.dll
// loads it.
#define KRV_ASI_LOADER_BUILD
#include "asi_loader.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "../hosts/host_process.h"

namespace {

AsiLoaderState gState;

int WINAPI RecordBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (InterlockedIncrement(&gState.box.count) == 1) {
        std::snprintf(gState.box.caption, sizeof gState.box.caption, "%s",
                      caption ? caption : "(null)");
        std::snprintf(gState.box.text, sizeof gState.box.text, "%s", text ? text : "(null)");
        gState.box.type = type;
        gState.box.owner = owner;
    }
    return IDOK;
}

bool LoaderDisabled() {
    const char* cmd = GetCommandLineA();
    return cmd && (std::strstr(cmd, "--loader exe") || std::strstr(cmd, "--loader proxy"));
}

void LoadEveryAsi() {
    char dir[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, dir, sizeof dir);
    if (n == 0 || n >= sizeof dir) return;
    char* slash = std::strrchr(dir, '\\');
    if (slash) slash[1] = 0;
    char pattern[MAX_PATH + 8];
    std::snprintf(pattern, sizeof pattern, "%s*.asi", dir);
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(pattern, &fd);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<DWORD> before = ThreadIds();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    gState.loadStart = t.QuadPart;
    do {
        char path[2 * MAX_PATH];
        std::snprintf(path, sizeof path, "%s%s", dir, fd.cFileName);
        if (LoadLibraryA(path))
            ++gState.loaded;
        else
            ++gState.failed;
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    for (DWORD id : ThreadIds()) {
        bool old = false;
        for (DWORD b : before) old = old || b == id;
        if (!old && gState.threads < 16) gState.threadId[gState.threads++] = id;
    }
}

}  // namespace

KRV_ASI_API AsiLoaderState* AsiLoaderReport() {
    return &gState;
}

KRV_ASI_API void AsiLoaderCatchBoxes() {
    static bool done = false;
    if (!done) done = PatchMessageBox(&RecordBox);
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
