// A proxy ASI loader, the way players' loaders work: a d3d9.dll in the game folder that the game
// loads in place of the system's, forwards every export to the system's d3d9, and at its own
// load loads every *.asi in the game folder and then in scripts/. For the tests it also records
// error boxes instead of showing them (nothing may wait for a click), and keeps a report that
// the programs started through it can read (ProxyLoaderReport).
#include <windows.h>

#include <cstring>

#include "asi_folder.h"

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

void LoadEveryAsi() {
    char dir[MAX_PATH];
    if (!ExeFolder(dir)) return;
    const std::vector<DWORD> before = ThreadIds();
    LoadAsiFolder(dir, before);
    std::strcat(dir, "scripts\\");
    LoadAsiFolder(dir, before);
}

}  // namespace

extern "C" __declspec(dllexport) AsiLoaderState* ProxyLoaderReport() {
    return &gAsiState;
}

extern "C" __attribute__((force_align_arg_pointer)) BOOL WINAPI DllMain(HINSTANCE module,
                                                                        DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        if (!ForwardToSystem()) return FALSE;
        PatchMessageBox(&RecordAsiBox);
        LoadEveryAsi();
    }
    return TRUE;
}
