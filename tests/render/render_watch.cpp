// Watching the hooks go live: the routines' bytes as the executable file has them, and a thread
// that keeps running meanwhile to measure how long it was held.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../hosts/host_image.h"
#include "render_host.h"

LONGLONG Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}
double Freq() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
}

// The routines' first bytes as the executable file has them: the plug-in's worker may have
// patched the loaded image before main runs.
bool PristineBytes(unsigned char* const* routines, int n, unsigned char (*out)[5]) {
    // By its wide name: the game's folder may be one the ANSI code page cannot spell.
    wchar_t path[MAX_PATH];
    DWORD len = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (len == 0 || len >= MAX_PATH) return false;
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleA(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + *reinterpret_cast<LONG*>(base + 0x3C));
    IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
    FILE* f = _wfopen(path, L"rb");
    if (!f) return false;
    int found = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t rva = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routines[i]) -
                                                   reinterpret_cast<uintptr_t>(base));
        for (int s = 0; s < nt->FileHeader.NumberOfSections; ++s) {
            if (rva < sec[s].VirtualAddress ||
                rva + 5 > sec[s].VirtualAddress + sec[s].SizeOfRawData)
                continue;
            if (std::fseek(f,
                           static_cast<long>(rva - sec[s].VirtualAddress + sec[s].PointerToRawData),
                           SEEK_SET) == 0 &&
                std::fread(out[i], 1, 5, f) == 5)
                ++found;
            break;
        }
    }
    std::fclose(f);
    return found == n;
}

unsigned char* const kRoutines[2] = {kHostB ? host_b_camera : host_a_camera,
                                     kHostB ? host_b_tick : host_a_tick};
unsigned char gPristine[2][5];

// Needs gPristine filled first: while it is all zeros, a routine with any nonzero first byte
// counts as hooked.
bool Hooked(int i) {
    return std::memcmp(kRoutines[i], gPristine[i], 5) != 0;
}

DWORD WINAPI Spin(void* p) {
    auto* s = static_cast<Spinner*>(p);
    LONGLONG last = Now();
    while (!s->stop) {
        LONGLONG t = Now();
        // A gap is the time between two passes of this loop. Once gaps is full, later ones are
        // dropped.
        if (t - last > s->threshold && s->count < static_cast<LONG>(s->gaps.size()))
            s->gaps[static_cast<size_t>(s->count++)] = {t, t - last};
        last = t;
        // Set once, on the first pass that sees both routines changed; zero means not yet.
        if (!s->live && Hooked(0) && Hooked(1)) s->live = t;
    }
    return 0;
}

// A gap belongs to the window when it ended inside it, both ends included, and then counts in full
// even if it began before `from`. Returns 0 when none qualifies.
LONGLONG LargestGap(const Spinner& s, LONGLONG from, LONGLONG to) {
    LONGLONG g = 0;
    for (LONG i = 0; i < s.count; ++i)
        if (s.gaps[static_cast<size_t>(i)].end >= from &&
            s.gaps[static_cast<size_t>(i)].end <= to && s.gaps[static_cast<size_t>(i)].length > g)
            g = s.gaps[static_cast<size_t>(i)].length;
    return g;
}
