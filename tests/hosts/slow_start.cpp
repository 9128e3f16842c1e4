// SlowStart.asi: another game plug-in, one that works for a while in its DllMain (so with the
// loader lock held and, under loaders that switch folders, the current folder its own) before
// it returns: KRV_SLOW_DLLMAIN_MS milliseconds, 1500 when unset. Its InitializeASI, which
// loaders that call a plug-in's init call once it has loaded, takes KRV_SLOW_INIT_MS (0 when
// unset), the loader lock free and the folder still the plug-in's.
#include <windows.h>

#include <cstdlib>

namespace {

int EnvMs(const char* name, int fallback) {
    char value[32];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    const int ms = n > 0 && n < sizeof value ? std::atoi(value) : fallback;
    return ms > 0 ? ms : 0;
}

}  // namespace

extern "C" __declspec(dllexport) void InitializeASI() {
    Sleep(static_cast<DWORD>(EnvMs("KRV_SLOW_INIT_MS", 0)));
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        Sleep(static_cast<DWORD>(EnvMs("KRV_SLOW_DLLMAIN_MS", 1500)));
    }
    return TRUE;
}
