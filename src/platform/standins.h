// Native stand-ins for the Windows calls the core makes, with the Windows names and shapes.
#pragma once

#include <cstdint>

using DWORD = uint32_t;
using BOOL = int;
using LPSTR = char*;
using LPCSTR = const char*;

union LARGE_INTEGER {
    struct {
        uint32_t LowPart;
        int32_t HighPart;
    } u;
    int64_t QuadPart;
};

// Settings reader; see ini_standin.h for the rules it follows.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR fileName);

// High-resolution counter; tests may script it (counter_standin.h).
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
