// A Direct3D 9 program that is neither game: it opens a window, draws and presents a few frames
// and ends. Started through the proxy loader with the plug-in in scripts/, it shows that the
// plug-in stays inert in a process it does not serve. Prints the loader's report (box:,
// loaded:), whether its own code is as in its file (code:), frames: and end.
#include <windows.h>
// After windows.h, which it needs.
#include <d3d9.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "asi_loader.h"
#include "first_d3d9.h"

namespace {

LRESULT CALLBACK WndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcA(w, msg, wp, lp);
}

// Every byte of the code sections as the executable file has them.
bool CodeAsInFile() {
    char path[MAX_PATH];
    const DWORD len = GetModuleFileNameA(nullptr, path, sizeof path);
    if (len == 0 || len >= sizeof path) return false;
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleA(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + *reinterpret_cast<LONG*>(base + 0x3C));
    IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bool same = true;
    for (int s = 0; s < nt->FileHeader.NumberOfSections; ++s) {
        if (!(sec[s].Characteristics & IMAGE_SCN_MEM_EXECUTE)) continue;
        const DWORD n = sec[s].Misc.VirtualSize < sec[s].SizeOfRawData ? sec[s].Misc.VirtualSize
                                                                         : sec[s].SizeOfRawData;
        std::vector<unsigned char> file(n);
        same = same && std::fseek(f, static_cast<long>(sec[s].PointerToRawData), SEEK_SET) == 0 &&
               std::fread(file.data(), 1, n, f) == n &&
               std::memcmp(file.data(), base + sec[s].VirtualAddress, n) == 0;
    }
    std::fclose(f);
    return same;
}

}  // namespace

int main() {
    using Report = AsiLoaderState* (*)();
    HMODULE proxy = GetModuleHandleA("d3d9.dll");
    auto report =
        reinterpret_cast<Report>(reinterpret_cast<void*>(GetProcAddress(proxy, "ProxyLoaderReport")));
    if (!report) {
        std::printf("error: not started through the proxy loader\n");
        return 2;
    }
    AsiLoaderState* loader = report();
    // The plug-in's worker has ended before anything is judged.
    for (int i = 0; i < loader->threads; ++i)
        if (HANDLE h = OpenThread(SYNCHRONIZE, FALSE, loader->threadId[i])) {
            WaitForSingleObject(h, 20000);
            CloseHandle(h);
        }

    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KRVPlainD3D9";
    RegisterClassA(&wc);
    HWND window = CreateWindowA("KRVPlainD3D9", "plain", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
                                nullptr, nullptr, wc.hInstance, nullptr);
    int tries = 0;
    IDirect3D9* d3d = window ? FirstDirect3D9(&tries) : nullptr;
    if (!d3d) {
        std::printf("error: no window or no Direct3D 9\n");
        return 3;
    }
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 320;
    pp.BackBufferHeight = 240;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    IDirect3DDevice9* dev = nullptr;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev))) {
        std::printf("error: cannot create a Direct3D 9 device\n");
        return 3;
    }
    int frames = 0;
    for (; frames < 60; ++frames) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(frames * 4, 40, 90), 1.0f, 0);
        dev->BeginScene();
        dev->EndScene();
        if (FAILED(dev->Present(nullptr, nullptr, nullptr, nullptr))) break;
    }
    dev->Release();
    d3d->Release();
    DestroyWindow(window);

    if (loader->box.count == 0)
        std::printf("box: none\n");
    else
        std::printf("box: %ld %s | %s\n", loader->box.count, loader->box.caption,
                    loader->box.text);
    std::printf("loaded: %d failed: %d\n", loader->loaded, loader->failed);
    std::printf("code: %s\n", CodeAsInFile() ? "as-in-file" : "changed");
    std::printf("frames: %d\nend\n", frames);
    return 0;
}
