// Freezer.asi: another game plug-in with a freezer of the common kind (a patching mod, a crash
// reporter): from a thread of its own it suspends every other thread of the process, works a
// while (KRV_FREEZER_HOLD_MS, 0 when unset: a quick patch; 100: a slow but honest one), resumes
// them all and does it again, KRV_FREEZER_ROUNDS times (20 when unset), 10 ms apart.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>
#include <vector>

namespace {

int EnvInt(const char* name, int fallback) {
    char value[32];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::atoi(value) : fallback;
}

std::vector<HANDLE> SuspendOthers() {
    std::vector<HANDLE> held;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return held;
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    const DWORD me = GetCurrentThreadId(), process = GetCurrentProcessId();
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) {
        if (te.th32OwnerProcessID != process || te.th32ThreadID == me) continue;
        HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID);
        if (!t) continue;
        if (SuspendThread(t) == static_cast<DWORD>(-1))
            CloseHandle(t);
        else
            held.push_back(t);
    }
    CloseHandle(snap);
    return held;
}

DWORD WINAPI Freeze(void*) {
    const int holdMs = EnvInt("KRV_FREEZER_HOLD_MS", 0);
    const int rounds = EnvInt("KRV_FREEZER_ROUNDS", 20);
    for (int r = 0; r < rounds; ++r) {
        std::vector<HANDLE> held = SuspendOthers();
        if (holdMs > 0) Sleep(static_cast<DWORD>(holdMs));
        for (HANDLE t : held) {
            ResumeThread(t);
            CloseHandle(t);
        }
        Sleep(10);
    }
    return 0;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        HANDLE t = CreateThread(nullptr, 0, Freeze, nullptr, 0, nullptr);
        if (t) CloseHandle(t);
    }
    return TRUE;
}
