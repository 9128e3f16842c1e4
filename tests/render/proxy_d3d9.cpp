// A proxy ASI loader, the way players' loaders work: a d3d9.dll in the game folder that the game
// loads in place of the system's, forwards every export to the system's d3d9, and once the
// game has started (its C runtime's first call into msvcrt, __getmainargs, taken over in the
// exe's import table) loads every *.asi in the game folder and then in scripts/, in name
// order, with their folder as the current folder while they load. So the plug-ins load
// outside the loader lock, one after the other, and a plug-in's worker runs while the next
// loads. For the tests it also records error boxes instead of showing them (nothing may wait
// for a click), and keeps a report that the programs started through it can read
// (ProxyLoaderReport).
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "../common/import_slot.h"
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
    static LONG done = 0;
    if (InterlockedExchange(&done, 1) != 0) return;
    wchar_t dir[MAX_PATH];
    if (!ExeFolder(dir)) return;
    LoadAsiFolder(dir, true);
    std::wcscat(dir, L"scripts\\");
    LoadAsiFolder(dir, true);
}

using GetMainArgsFn = int(__cdecl*)(int*, char***, char***, int, void*);
GetMainArgsFn gGetMainArgs;

__attribute__((force_align_arg_pointer)) int __cdecl LoadThenGetMainArgs(int* argc, char*** argv,
                                                                        char*** env, int wild,
                                                                        void* info) {
    LoadEveryAsi();
    return gGetMainArgs(argc, argv, env, wild, info);
}

// Points the exe's import of msvcrt's __getmainargs at LoadThenGetMainArgs; false when the exe
// does not import it.
bool LoadAtGameStart() {
    gGetMainArgs = reinterpret_cast<GetMainArgsFn>(
        RedirectImport(GetModuleHandleA(nullptr), "msvcrt.dll", "__getmainargs",
                       reinterpret_cast<void*>(&LoadThenGetMainArgs)));
    return gGetMainArgs != nullptr;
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
        // An exe without that import gets its plug-ins now, under the loader lock.
        if (!LoadAtGameStart()) LoadEveryAsi();
    }
    return TRUE;
}
