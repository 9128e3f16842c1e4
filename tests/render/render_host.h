// What the render host's parts share: the picture's size, the host the executable plays, the
// camera call its routines serve, the routines' pristine bytes and the spinner that times how
// long the hooks held a thread, and the Direct3D 9 device.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <d3d9.h>

#include <cstdint>
#include <vector>

#include "../hosts/host_drive.h"
#include "scene.h"

#ifndef RENDER_HOST_B
#define RENDER_HOST_B 0
#endif

constexpr int kWidth = 640, kHeight = 480;
constexpr float kFovYDeg = 60.0f, kNear = 0.3f, kFar = 3.0e5f;
constexpr bool kHostB = RENDER_HOST_B != 0;

// The camera call the routines serve (render_routines.cpp).
struct CallCtx {
    const float* matrix;
    Vec3f eye, target, up;
    bool entered;
};
extern CallCtx* gCall;
extern float gClock;

LONGLONG Now();
double Freq();

// Whether the routines are hooked, against their bytes in the executable file.
bool PristineBytes(unsigned char* const* routines, int n, unsigned char (*out)[5]);
extern unsigned char* const kRoutines[2];
extern unsigned char gPristine[2][5];
bool Hooked(int i);

// A thread that keeps running while the hooks go live: how long was it held?
struct Gap {
    LONGLONG end, length;
};
struct Spinner {
    volatile LONG stop = 0;
    volatile LONGLONG live = 0;  // when it first saw both routines patched
    LONGLONG threshold = 0;
    std::vector<Gap> gaps;
    volatile LONG count = 0;
};

DWORD WINAPI Spin(void* p);
LONGLONG LargestGap(const Spinner& s, LONGLONG from, LONGLONG to);

struct Device {
    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* readback = nullptr;
};
const char* Create(Device* d, HRESULT* hr);
void Destroy(Device* d);
void Pump();
bool DrawFrame(Device& d, Scene& scene, const Row& row, const Row* next, const float* view,
               uint16_t* columns, const char* png);
