// SlowStart.asi: another game plug-in, one that works for a while in its DllMain (so with the
// loader lock held and, under loaders that switch folders, the current folder its own) before
// it returns: KRV_SLOW_DLLMAIN_MS milliseconds, 1500 when unset.
#include <windows.h>

#include <cstdlib>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        char value[32];
        const DWORD n = GetEnvironmentVariableA("KRV_SLOW_DLLMAIN_MS", value, sizeof value);
        const int ms = n > 0 && n < sizeof value ? std::atoi(value) : 1500;
        Sleep(static_cast<DWORD>(ms > 0 ? ms : 0));
    }
    return TRUE;
}
