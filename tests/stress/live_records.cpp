// The plug-in's settings records, seen from outside: found in its writable data by their
// values, the one published waited for, and the one in use checked against every record a save
// can give.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host_process.h"
#include "live_host.h"

volatile LONG gFailures = 0;
void Fail(const char* what, long frame, const char* detail) {
    if (InterlockedIncrement(&gFailures) <= 10)
        std::printf("live: FAIL %s frame=%ld %s\n", what, frame, detail);
}

double NowMs() {
    return 1000.0 * NowSeconds();
}

// --- the plug-in's records, seen from outside ----------------------------------------------

namespace {

struct Region {
    const uint8_t* lo;
    size_t size;
};
std::vector<Region> gWritable;

}  // namespace

const SettingsRecord* gInUse = nullptr;      // the record the controllers read
const SettingsRecord* gPublished = nullptr;  // the one the worker publishes

void FindWritableSections(HMODULE plugin) {
    const auto* base = reinterpret_cast<const uint8_t*>(plugin);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s)
        if (s->Characteristics & IMAGE_SCN_MEM_WRITE)
            gWritable.push_back({base + s->VirtualAddress, s->Misc.VirtualSize});
}

std::vector<const SettingsRecord*> FindRecord(const SettingsRecord& r) {
    std::vector<const SettingsRecord*> found;
    for (const Region& g : gWritable)
        for (size_t off = 0; off + sizeof r <= g.size; off += 4)
            if (std::memcmp(g.lo + off, &r, sizeof r) == 0)
                found.push_back(reinterpret_cast<const SettingsRecord*>(g.lo + off));
    return found;
}

bool Same(const SettingsRecord& a, const SettingsRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Waits until the plug-in has published `r`; the milliseconds it took, or -1.
double WaitForPublished(const SettingsRecord& r, double since, DWORD limitMs) {
    for (;;) {
        if (gPublished != nullptr) {
            if (Same(*gPublished, r)) return NowMs() - since;
        } else {
            for (const SettingsRecord* p : FindRecord(r))
                if (p != gInUse) gPublished = p;
            if (gPublished != nullptr) continue;
        }
        if (NowMs() - since > limitMs) return -1;
        Sleep(1);
    }
}

// --- the records the saves can give --------------------------------------------------------

Checker* gChecker = nullptr;  // checked inside the camera routine when set
SettingsRecord gExpected{};   // the trace run: the record every update must use
bool gCheckExpected = false;
long gFrame = -1;

void CheckRecordInUse() {
    if (gInUse == nullptr) return;
    const SettingsRecord now = *gInUse;  // written on this thread only, by the detour
    if (gCheckExpected && !Same(now, gExpected)) Fail("record-in-use", gFrame);
    Checker* c = gChecker;
    if (c == nullptr) return;
    if (Same(now, c->valid[c->last])) return;
    for (size_t i = 0; i < c->valid.size(); ++i)
        if (Same(now, c->valid[i])) {
            c->last = i;
            ++c->changes;
            return;
        }
    if (++c->torn == 1) {
        char d[160];
        std::snprintf(d, sizeof d, "LatGStart=%.9g MaxRollDeg=%.9g Base=%.9g Max=%.9g",
                      static_cast<double>(now.LatGStart), static_cast<double>(now.MaxRollDeg),
                      static_cast<double>(now.Horizon.Base), static_cast<double>(now.Horizon.Max));
        Fail("torn-record", gFrame, d);
    }
}
