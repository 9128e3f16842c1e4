// The claim of one plug-in per process: a named kernel object whose name carries the process
// id, so that copies in other processes (another game, the preview) never meet it.
#include "startup/load_entry.h"

namespace {

// "Local\KRV.CameraMod.<pid in hex>"
void ClaimName(char (&name)[48]) {
    static const char kPrefix[] = "Local\\KRV.CameraMod.";
    static const char kHex[] = "0123456789abcdef";
    size_t n = sizeof kPrefix - 1;
    for (size_t i = 0; i < n; ++i) name[i] = kPrefix[i];
    const DWORD pid = GetCurrentProcessId();
    for (int shift = 28; shift >= 0; shift -= 4) name[n++] = kHex[(pid >> shift) & 0xF];
    name[n] = '\0';
}

}  // namespace

bool ClaimThisProcess() {
    char name[48];
    ClaimName(name);
    // The handle is never closed: the claim lasts as long as the process.
    const HANDLE claim = CreateMutexA(nullptr, FALSE, name);
    if (claim == nullptr) {
        // Refused access means it exists already; any other failure says nothing about
        // another copy, and this one goes on rather than leave the game without the mod.
        return GetLastError() != ERROR_ACCESS_DENIED;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        return false;
    }
    return true;
}
