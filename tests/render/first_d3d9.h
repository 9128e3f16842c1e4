// The process's first Direct3D 9 object, asked for again while Wine settles its displays.
// Wine keeps a prefix's display devices in its registry and every virtual desktop that starts
// writes them anew; a process that makes its first Direct3D 9 object meanwhile finds no output
// ("Failed to initialise output \\.\DISPLAY1") and gets null. The tests start desktops side by
// side in one prefix, so a null object is retried for up to two seconds before it counts as
// no Direct3D. KRV_D3D9_TRIES sets the most tries (1: as a game of its day, never again).
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <d3d9.h>

#include <cstdlib>

inline IDirect3D9* FirstDirect3D9(int* tries) {
    char value[16];
    const DWORD n = GetEnvironmentVariableA("KRV_D3D9_TRIES", value, sizeof value);
    const int most = n > 0 && n < sizeof value && std::atoi(value) > 0 ? std::atoi(value) : 100;
    IDirect3D9* d3d = nullptr;
    for (*tries = 1;; ++*tries) {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (d3d || *tries >= most) return d3d;
        Sleep(20);
    }
}
