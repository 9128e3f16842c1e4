// A proxy ASI loader, the way players' loaders work: a d3d9.dll in the game folder that the game
// loads in place of the system's, forwards every export to the system's d3d9, and at its own
// load loads every *.asi in the game folder and then in scripts/. For the tests it also records
// error boxes instead of showing them (nothing may wait for a click), and keeps a report that
// the programs started through it can read (ProxyLoaderReport).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../hosts/host_process.h"
#include "asi_loader.h"

namespace {

// In the order of proxy_d3d9_stubs.S.
const char* const kForwarded[] = {
    "D3DPERF_BeginEvent",
    "D3DPERF_EndEvent",
    "D3DPERF_GetStatus",
    "D3DPERF_QueryRepeatFrame",
    "D3DPERF_SetMarker",
    "D3DPERF_SetOptions",
    "D3DPERF_SetRegion",
    "DebugSetLevel",
    "DebugSetMute",
    "Direct3DCreate9",
    "Direct3DCreate9Ex",
    "Direct3DShaderValidatorCreate9",
    "PSGPError",
    "PSGPSampleTexture",
};
constexpr int kCount = sizeof kForwarded / sizeof kForwarded[0];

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

// The system's own d3d9, by its full path: by name the loader would find this file again.
bool ForwardToSystem() {
    char path[MAX_PATH];
    const UINT n = GetSystemDirectoryA(path, MAX_PATH - 16);
    if (n == 0 || n >= MAX_PATH - 16) return false;
    std::strcat(path, "\\d3d9.dll");
    HMODULE real = LoadLibraryA(path);
    if (!real) return false;
    extern void* krv_forward_to[] __asm__("_krv_forward_to");
    for (int i = 0; i < kCount; ++i)
        krv_forward_to[i] = reinterpret_cast<void*>(GetProcAddress(real, kForwarded[i]));
    return true;
}

void LoadFolder(const char* dir, const std::vector<DWORD>& before) {
    char pattern[MAX_PATH + 8];
    std::snprintf(pattern, sizeof pattern, "%s*.asi", dir);
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(pattern, &fd);
    if (find == INVALID_HANDLE_VALUE) return;
    if (!gState.loadStart) {
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        gState.loadStart = t.QuadPart;
    }
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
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
        for (int i = 0; i < gState.threads; ++i) old = old || gState.threadId[i] == id;
        if (!old && gState.threads < 16) gState.threadId[gState.threads++] = id;
    }
}

void LoadEveryAsi() {
    char dir[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, dir, sizeof dir);
    if (n == 0 || n >= sizeof dir - 16) return;
    char* slash = std::strrchr(dir, '\\');
    if (slash) slash[1] = 0;
    const std::vector<DWORD> before = ThreadIds();
    LoadFolder(dir, before);
    std::strcat(dir, "scripts\\");
    LoadFolder(dir, before);
}

}  // namespace

extern "C" __declspec(dllexport) AsiLoaderState* ProxyLoaderReport() {
    return &gState;
}

extern "C" __attribute__((force_align_arg_pointer)) BOOL WINAPI DllMain(HINSTANCE module,
                                                                        DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        if (!ForwardToSystem()) return FALSE;
        PatchMessageBox(&RecordBox);
        LoadEveryAsi();
    }
    return TRUE;
}
