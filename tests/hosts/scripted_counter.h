// The plug-in's performance counter, scripted: its import slots for QueryPerformanceCounter and
// QueryPerformanceFrequency are pointed at the host's own, which give the value the game loop
// sets for each camera update. Only the plug-in's calls are affected; the host's own timing and
// Wine's keep the real counter.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "../common/import_slot.h"

inline volatile LONGLONG gScriptedCount = 0;
inline LONGLONG gScriptedFrequency = 1;

inline BOOL WINAPI ScriptedQueryPerformanceCounter(LARGE_INTEGER* count) {
    count->QuadPart = gScriptedCount;
    return TRUE;
}

inline BOOL WINAPI ScriptedQueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = gScriptedFrequency;
    return TRUE;
}

// Points `module`'s kernel32 imports of the two calls at the scripted ones; false when the
// module imports neither.
inline bool ScriptModuleCounter(HMODULE module, LONGLONG frequency) {
    gScriptedFrequency = frequency;
    const bool counted = RedirectImport(module, "KERNEL32.dll", "QueryPerformanceCounter",
                                        reinterpret_cast<void*>(&ScriptedQueryPerformanceCounter));
    const bool rated = RedirectImport(module, "KERNEL32.dll", "QueryPerformanceFrequency",
                                      reinterpret_cast<void*>(&ScriptedQueryPerformanceFrequency));
    return counted || rated;
}
