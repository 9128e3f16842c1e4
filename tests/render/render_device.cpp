// The Direct3D 9 device: a window, a device as a game of its day creates it, the right-handed
// projection, and one frame drawn, read back and measured column by column.
#include <windows.h>
// After windows.h, which they need.
#include <d3d9.h>
#include <d3dx9tex.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "first_d3d9.h"
#include "render_host.h"
#include "scene.h"

namespace {

LRESULT CALLBACK WndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcA(w, msg, wp, lp);
}

}  // namespace

const char* Create(Device* d, HRESULT* hr) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KRVRenderHost";
    RegisterClassA(&wc);
    RECT r{0, 0, kWidth, kHeight};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    d->window =
        CreateWindowA("KRVRenderHost", kHostB ? "KRVTX" : "KRVD", WS_OVERLAPPEDWINDOW, 0, 0,
                      r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (!d->window) return "cannot create a window (no X display?)";
    ShowWindow(d->window, SW_SHOWNOACTIVATE);
    int tries = 0;
    d->d3d = FirstDirect3D9(&tries);
    if (!d->d3d) return "Direct3DCreate9 failed";
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = d->window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    // As a game of its day: no D3DCREATE_FPU_PRESERVE, so the x87 is left in single precision.
    *hr = d->d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, d->window,
                               D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &d->dev);
    if (FAILED(*hr)) return "cannot create a Direct3D 9 device";
    if (FAILED(d->dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &d->back)) ||
        FAILED(d->dev->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8,
                                                   D3DPOOL_SYSTEMMEM, &d->readback, nullptr)))
        return "cannot make the read-back surfaces";
    d->dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
    d->dev->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    // Right-handed perspective, to go with the hosts' right-handed look-at.
    const float ys = 1.0f / std::tan(kFovYDeg * 3.14159265f / 360.0f);
    D3DMATRIX proj{};
    proj._11 = ys * kHeight / kWidth;
    proj._22 = ys;
    proj._33 = kFar / (kNear - kFar);
    proj._34 = -1.0f;
    proj._43 = kNear * kFar / (kNear - kFar);
    d->dev->SetTransform(D3DTS_PROJECTION, &proj);
    return nullptr;
}

void Destroy(Device* d) {
    if (d->readback) d->readback->Release();
    if (d->back) d->back->Release();
    if (d->dev) d->dev->Release();
    if (d->d3d) d->d3d->Release();
    if (d->window) DestroyWindow(d->window);
}

void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

// Draws the scene through `view`, reads the frame back, counts each column's sky pixels into
// `columns` and saves the picture when `png` is given.
bool DrawFrame(Device& d, Scene& scene, const Row& row, const Row* next, const float* view,
               uint16_t* columns, const char* png) {
    IDirect3DDevice9* dev = d.dev;
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(kSkyR, kSkyG, kSkyB),
               1.0f, 0);
    if (FAILED(dev->BeginScene())) return false;
    D3DMATRIX v;
    std::memcpy(&v, view, sizeof v);
    dev->SetTransform(D3DTS_VIEW, &v);
    scene.Draw(dev, row, next);
    dev->EndScene();
    if (FAILED(dev->GetRenderTargetData(d.back, d.readback))) return false;
    D3DLOCKED_RECT lr;
    if (FAILED(d.readback->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return false;
    const uint32_t sky = (uint32_t{kSkyR} << 16) | (uint32_t{kSkyG} << 8) | kSkyB;
    for (int x = 0; x < kWidth; ++x) columns[x] = 0;
    for (int y = 0; y < kHeight; ++y) {
        const auto* p =
            reinterpret_cast<const uint32_t*>(static_cast<const char*>(lr.pBits) + y * lr.Pitch);
        for (int x = 0; x < kWidth; ++x)
            if ((p[x] & 0xFFFFFF) == sky) ++columns[x];
    }
    d.readback->UnlockRect();
    if (png && FAILED(D3DXSaveSurfaceToFileA(png, D3DXIFF_PNG, d.readback, nullptr, nullptr)))
        return false;
    return true;
}
