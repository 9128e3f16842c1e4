// A live-tuning host: host A's or host B's routines at their addresses (stress_image.S) and a
// driver that loads the real plug-in from its working directory, then saves the settings file
// there while it keeps calling the camera routine.
//   --trace FILE [--at FRAME:ACTION ...]  plays the trace, printing the output CSV; before the
//       update of FRAME it performs ACTION: write:INI (the file rewritten in place in several
//       writes), rename:INI (written to a temporary name, then renamed over the file), delete
//   --saves N  a thousand-saves run: one thread saves N files in every style (and deletes, and
//       garbage) while the camera routine is called in a loop
//   --live 0|1  whether the plug-in is expected to watch the file (default 1)
//   --neighbour 1  another file in the folder is written every 20 ms all along, as a game that
//       keeps a log beside its exe: it must not hold up or set off a reload
//
// The host finds the plug-in's settings record in the plug-in's writable data by the start-up
// file's values, and reads it from inside its camera routine, which the detour calls after it
// has taken up a new record and before the controllers use it: so it sees every record the
// controllers used. The record the plug-in publishes is found there too, which times a save's
// hand-over without a camera update.
// Output: "live: ..." lines (and with --trace the CSV); the exit code is 0 when nothing failed.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_drive.h"
#include "host_process.h"
#include "replay/trace.h"
#include "settings/published_settings.h"
#include "settings/settings.h"

namespace {

#if defined(STRESS_HOST_A)
constexpr bool kHostA = true;
#else
constexpr bool kHostA = false;
#endif

constexpr uintptr_t kCameraA = 0x71B430, kCameraB = 0x6CF0A0, kTickB = 0x47D3C0;
constexpr uint32_t kResultA = 0xA11CE000u;
constexpr uint32_t kOpaqueB = 0xB0B0B0B0u;
constexpr const char* kIni = "KRV.CameraMod.ini";
constexpr DWORD kPublishWaitMs = 1000;  // what a player may wait for a save to show

using CameraA = uint32_t(__cdecl*)(float*, const Vec3f*, const Vec3f*, const Vec3f*);
using CameraB = void(__cdecl*)(float*, const Vec3f*, uint32_t, const Vec3f*);
using TickB = uint32_t(__thiscall*)(void*, float);

volatile LONG gFailures = 0;
void Fail(const char* what, long frame = -1, const char* detail = "") {
    if (InterlockedIncrement(&gFailures) <= 10)
        std::printf("live: FAIL %s frame=%ld %s\n", what, frame, detail);
}

double NowMs() {
    return 1000.0 * NowSeconds();
}

// --- the plug-in's records, seen from outside ----------------------------------------------

struct Region {
    const uint8_t* lo;
    size_t size;
};
std::vector<Region> gWritable;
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

struct Checker {
    std::vector<SettingsRecord> valid;  // every record that a save gives
    size_t last = 0;
    long changes = 0, torn = 0;
};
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

}  // namespace

// --- the host's routines (stress_image.S calls these) --------------------------------------

struct ThreadCall {
    const float* matrix;
    const Vec3f *eye, *target, *up;
    uint32_t caller;
    bool argsOk;
};
thread_local ThreadCall tCall;

extern "C" {
volatile LONG StressTicksA = 0;
volatile LONG StressTicksB = 0;
volatile float StressClock = 1.0f;
int stress_call_a_tick();

uint32_t StressCameraA(uint32_t caller, float* m, const Vec3f* eye, const Vec3f* target,
                       const Vec3f* up) {
    tCall.caller = caller;
    tCall.argsOk = eye == tCall.eye && target == tCall.target && up == tCall.up;
    std::memcpy(m, tCall.matrix, 16 * sizeof(float));
    CheckRecordInUse();
    return kResultA;
}
void StressCameraB(uint32_t caller, float* m, const Vec3f* eye, uint32_t opaque, const Vec3f* up) {
    tCall.caller = caller;
    tCall.argsOk = eye == tCall.eye && up == tCall.up && opaque == kOpaqueB;
    std::memcpy(m, tCall.matrix, 16 * sizeof(float));
    CheckRecordInUse();
}
}

namespace {

uintptr_t gImageLo, gImageHi;

void Tick(void* object) {
    if (kHostA)
        stress_call_a_tick();
    else
        reinterpret_cast<TickB>(kTickB)(object, 0.016f);
}

void Camera(const Row& r, float* out) {
    tCall.matrix = r.m;
    tCall.eye = &r.eye;
    tCall.target = &r.target;
    tCall.up = &r.up;
    tCall.caller = 0;
    if (kHostA) {
        if (reinterpret_cast<CameraA>(kCameraA)(out, &r.eye, &r.target, &r.up) != kResultA)
            Fail("camera-result", gFrame);
    } else {
        reinterpret_cast<CameraB>(kCameraB)(out, &r.eye, kOpaqueB, &r.up);
    }
    if (!tCall.argsOk) Fail("camera-arguments", gFrame);
    if (tCall.caller >= gImageLo && tCall.caller < gImageHi) Fail("camera-missed-detour", gFrame);
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(out[i])) {
            Fail("matrix-not-finite", gFrame);
            break;
        }
}

// --- saving the file the ways editors do ---------------------------------------------------

bool ReadWhole(const char* path, std::string* text) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    text->clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    std::fclose(f);
    return true;
}

bool WriteAll(HANDLE h, const char* data, size_t size) {
    DWORD done = 0;
    return WriteFile(h, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
}

// Truncated, then written in three pieces, each flushed, as an editor that saves in place.
bool SaveInPlace(const std::string& text) {
    HANDLE h = CreateFileA(kIni, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    const size_t third = text.size() / 3;
    const size_t cuts[4] = {0, third, 2 * third, text.size()};
    for (int i = 0; i < 3 && ok; ++i) {
        ok = WriteAll(h, text.data() + cuts[i], cuts[i + 1] - cuts[i]);
        FlushFileBuffers(h);
    }
    CloseHandle(h);
    return ok;
}

// Written whole under another name in the same folder, then renamed over the file.
bool SaveByRename(const std::string& text) {
    const char* temp = "KRV.CameraMod.ini.save~";
    HANDLE h =
        CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = WriteAll(h, text.data(), text.size());
    CloseHandle(h);
    return ok && MoveFileExA(temp, kIni, MOVEFILE_REPLACE_EXISTING);
}

std::string FullPath(const char* path) {
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(full) : std::string(path);
}

// --- loading the plug-in ------------------------------------------------------------------

struct Plugin {
    std::vector<HANDLE> threads;  // what appeared while it loaded: its worker
    SettingsRecord startup;
};

long Alive(const std::vector<HANDLE>& threads) {
    long n = 0;
    for (HANDLE h : threads) n += WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    return n;
}

bool CameraPatched(const uint8_t* pristine) {
    const auto* routine = reinterpret_cast<const uint8_t*>(kHostA ? kCameraA : kCameraB);
    return std::memcmp(routine, pristine, 5) != 0;
}

// Loads the plug-in; with `live`, returns once its worker watches the file (a save of the
// same file has been published), else once the worker has ended.
bool LoadPlugin(bool live, Plugin* p) {
    p->startup = kDefaultSettings;
    const bool hasFile = GetFileAttributesA(kIni) != INVALID_FILE_ATTRIBUTES;
    if (hasFile) LoadSettingsInto(p->startup, FullPath(kIni).c_str());
    uint8_t pristine[5];
    std::memcpy(pristine, reinterpret_cast<const void*>(kHostA ? kCameraA : kCameraB), 5);

    const std::vector<DWORD> before = ThreadIds();
    HMODULE plugin = LoadLibraryA("KRV.CameraMod.asi");
    if (!plugin) {
        std::printf("live: FAIL load error=%lu\n", GetLastError());
        return false;
    }
    p->threads = NewThreads(before);
    if (!live) {
        if (!p->threads.empty() &&
            WaitForMultipleObjects(static_cast<DWORD>(p->threads.size()), p->threads.data(), TRUE,
                                   10000) == WAIT_TIMEOUT)
            Fail("worker-still-running");
    }
    const double start = NowMs();
    while (!CameraPatched(pristine) && NowMs() - start < 10000) Sleep(1);
    if (!CameraPatched(pristine)) {
        Fail("camera-not-hooked");
        return false;
    }
    FindWritableSections(plugin);
    const std::vector<const SettingsRecord*> found = FindRecord(p->startup);
    if (found.size() != 1) {
        char d[64];
        std::snprintf(d, sizeof d, "matches=%zu", found.size());
        Fail("settings-record-not-found", -1, d);
        return false;
    }
    gInUse = found[0];
    if (!live) return true;
    // The worker may not watch yet when the hooks go live: save the file as it is until a save
    // shows (the same values: nothing changes for the camera).
    std::string text;
    if (!hasFile || !ReadWhole(kIni, &text)) {
        Fail("live-needs-a-settings-file");
        return false;
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        SaveByRename(text);
        if (WaitForPublished(p->startup, NowMs(), 500) >= 0) {
            std::printf("live: watching after %.0f ms\n", NowMs() - start);
            return true;
        }
    }
    Fail("worker-never-published");
    return false;
}

void PrintThreads(const Plugin& p) {
    std::printf("live: plugin-threads=%ld\n", Alive(p.threads));
}

// --- the trace run ------------------------------------------------------------------------

struct Event {
    long frame;
    std::string action;  // write, rename, delete
    std::string file;
};

bool ParseEvent(const char* text, Event* e) {
    char* end = nullptr;
    e->frame = std::strtol(text, &end, 10);
    if (end == text || *end != ':') return false;
    std::string rest = end + 1;
    const size_t colon = rest.find(':');
    e->action = rest.substr(0, colon);
    e->file = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (e->action == "delete") return e->file.empty();
    return (e->action == "write" || e->action == "rename") && !e->file.empty();
}

// Saves (or deletes) as the event says, then waits for the worker: up to a second for a save
// to be published (live), or a second in which nothing may change.
void Perform(const Event& e, bool live, const Plugin& p, std::vector<double>* delays) {
    if (e.action == "delete") {
        if (!DeleteFileA(kIni)) Fail("delete", e.frame);
        Sleep(live ? 500 : kPublishWaitMs);
        if (gPublished != nullptr && !Same(*gPublished, gExpected))
            Fail("published-after-delete", e.frame);
        return;
    }
    std::string text;
    if (!ReadWhole(e.file.c_str(), &text)) {
        Fail("cannot-read-event-file", e.frame, e.file.c_str());
        return;
    }
    const SettingsRecord next = ReloadedSettings(FullPath(e.file.c_str()).c_str(), p.startup);
    const bool saved = e.action == "write" ? SaveInPlace(text) : SaveByRename(text);
    if (!saved) Fail("save", e.frame);
    const double at = NowMs();
    if (!live) {
        Sleep(kPublishWaitMs);
        return;
    }
    const double ms = WaitForPublished(next, at, kPublishWaitMs);
    if (ms < 0) {
        Fail("not-published-within-1s", e.frame);
        return;
    }
    gExpected = next;
    delays->push_back(ms);
    std::printf("live: frame=%ld %s save-to-publish-ms=%.0f\n", e.frame, e.action.c_str(), ms);
}

// The trace by the replay tool's own reader, as the frames this host plays.
bool LoadTrace(const char* path, std::vector<Row>* rows, std::string* err) {
    std::string text;
    std::vector<TraceRow> parsed;
    if (!ReadWhole(path, &text)) {
        *err = std::string("cannot read ") + path;
        return false;
    }
    if (!ParseTrace(text, &parsed, err)) return false;
    for (const TraceRow& t : parsed) rows->push_back(RowFromTrace(t));
    return true;
}

int PlayTrace(const char* tracePath, const std::vector<Event>& events, bool live) {
    std::vector<Row> rows;
    std::string err;
    if (!LoadTrace(tracePath, &rows, &err)) {
        std::fprintf(stderr, "live_host: %s: %s\n", tracePath, err.c_str());
        return 2;
    }
    Plugin p;
    if (!LoadPlugin(live, &p)) return 1;
    PrintThreads(p);
    gExpected = p.startup;
    gCheckExpected = true;
    std::vector<double> delays;
    std::printf(
        "frame,path,roll_angle,roll_target,horizon_blend,speed,yaw_rate,heading_x,"
        "heading_y,heading_z");
    for (int i = 0; i < 16; ++i) std::printf(",m%d", i);
    std::printf("\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        gFrame = static_cast<long>(i);
        for (const Event& e : events)
            if (e.frame == gFrame) Perform(e, live, p, &delays);
        const Row& r = rows[i];
        for (int k = 0; k < r.tick; ++k) Tick(&p);
        StressClock = r.t;
        float out[16];
        Camera(r, out);
        std::printf("%ld,,,,,,,,,", gFrame);
        for (float v : out) std::printf(",%.9g", static_cast<double>(v));
        std::printf("\n");
    }
    double worst = 0;
    for (double d : delays) worst = d > worst ? d : worst;
    std::printf("live: frames=%zu saves-published=%zu worst-save-to-publish-ms=%.0f\n", rows.size(),
                delays.size(), worst);
    PrintThreads(p);
    std::printf("live: failures=%ld\n", gFailures);
    return gFailures ? 1 : 0;
}

// --- the thousand saves ---------------------------------------------------------------------

// Save k: every key from k, in steps a float holds exactly; the odd ones also try to turn live
// tuning and the plug-in off, which must not take.
std::string SaveText(int k) {
    char t[1024];
    const double f = k / 1024.0;
    std::snprintf(t, sizeof t,
                  "; save %d\r\n[Main]\r\nEnabled=%d\r\nLiveTuning=%d\r\n[Roll]\r\n"
                  "LatGStart=%.10f\r\nLatGFull=%.10f\r\nMaxRollDeg=%.10f\r\nCmdResponse=%.10f\r\n"
                  "RateLimitDeg=%.10f\r\nWindInK=%.10f\r\nUnwindK=%.10f\r\nYawDeadzone=%.10f\r\n"
                  "[Horizon]\r\nBase=%.10f\r\nYawK=%.10f\r\nSpeedK=%.10f\r\nMin=%.10f\r\n"
                  "Max=%.10f\r\n",
                  k, k % 2 ? 0 : 1, k % 2 ? 0 : 1, 0.5 + f, 3.0 + f, 6.0 + 4 * f, 4.0 + 2 * f,
                  30.0 + 16 * f, 5.0 + 2 * f, 9.0 + 2 * f, 0.00390625 + f / 64, 0.75 + f / 8,
                  0.25 + f / 8, 0.0625 + f / 16, 0.5 + f / 8, 0.875 + f / 16);
    return t;
}

// The record save k gives: its values by the plug-in's conversion, on the defaults.
SettingsRecord SaveRecord(int k, const SettingsRecord& startup) {
    const double f = k / 1024.0;
    const double v[] = {0.5 + f,       3.0 + f,      6.0 + 4 * f,     4.0 + 2 * f,
                        30.0 + 16 * f, 5.0 + 2 * f,  9.0 + 2 * f,     0.00390625 + f / 64,
                        0.75 + f / 8,  0.25 + f / 8, 0.0625 + f / 16, 0.5 + f / 8,
                        0.875 + f / 16};
    float* fields[] = {&Settings.LatGStart,    &Settings.LatGFull,       &Settings.MaxRollDeg,
                       &Settings.CmdResponse,  &Settings.RateLimitDeg,   &Settings.WindInK,
                       &Settings.UnwindK,      &Settings.YawDeadzone,    &Settings.Horizon.Base,
                       &Settings.Horizon.YawK, &Settings.Horizon.SpeedK, &Settings.Horizon.Min,
                       &Settings.Horizon.Max};
    Settings = kDefaultSettings;
    for (size_t i = 0; i < sizeof v / sizeof v[0]; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%.10f", v[i]);
        *fields[i] = ConvertSettingValue(text);
    }
    SettingsRecord r = Settings;
    r.Enabled = startup.Enabled;
    r.LiveTuning = startup.LiveTuning;
    return r;
}

const char kGarbage[] = "\x01\x02 not a settings file ]]][[ ===\r\n\xff\xfe\r\n[Roll\r\n=5\r\n";

struct SaverArgs {
    int saves;
    long inPlace, renamed, deleted, garbage, failed;
};
volatile LONG gSaverDone = 0;

DWORD WINAPI SaverThread(void* a) {
    SaverArgs& s = *static_cast<SaverArgs*>(a);
    for (int k = 1; k <= s.saves; ++k) {
        bool ok = true;
        if (k == s.saves) {
            ok = SaveByRename(SaveText(k));
            ++s.renamed;
        } else if (k % 97 == 0) {
            ok = DeleteFileA(kIni) != 0;
            ++s.deleted;
        } else if (k % 89 == 0) {
            ok = SaveInPlace(std::string(kGarbage, sizeof kGarbage - 1));
            ++s.garbage;
        } else if (k % 3 == 0) {
            ok = SaveInPlace(SaveText(k));
            ++s.inPlace;
        } else {
            ok = SaveByRename(SaveText(k));
            ++s.renamed;
        }
        if (!ok) ++s.failed;
        // Now and then the player stops to look: long enough for the worker to take a save up.
        if (k % 100 == 50) Sleep(250);
    }
    InterlockedExchange(&gSaverDone, 1);
    return 0;
}

// A chase camera on a circle, one update per 1/60 s of host time.
Row CircleRow(long i, double* t) {
    const double a = i * (35.0 / 40.0) / 60.0;
    const double cx = 40 * std::cos(a), cy = 40 * std::sin(a);
    const double hx = -std::sin(a), hy = std::cos(a);
    Row r{};
    *t += 1.0 / 60.0;
    if (*t > 10000.0) *t = 1.0;  // keeps 1/60 s steps exact enough in a float; one held update
    r.t = static_cast<float>(*t);
    r.tick = 1;
    const Vec3f eye{float(cx - 7 * hx), float(cy - 7 * hy), 2.5f};
    const Vec3f target{float(cx), float(cy), 1.0f};
    if (kHostA) {
        r.eye = eye;
        r.target = target;
        r.up = {0, 0, 1};
    } else {
        r.eye = {eye.y, eye.z, eye.x};
        r.target = {target.y, target.z, target.x};
        r.up = {0, 1, 0};
    }
    LookAt(r.eye, r.target, r.up, r.m);
    return r;
}

int ThousandSaves(int saves) {
    Plugin p;
    if (!LoadPlugin(true, &p)) return 1;
    PrintThreads(p);
    Checker c;
    c.valid.push_back(p.startup);
    SettingsRecord garbage = kDefaultSettings;
    garbage.Enabled = p.startup.Enabled;
    garbage.LiveTuning = p.startup.LiveTuning;
    c.valid.push_back(garbage);
    for (int k = 1; k <= saves; ++k) c.valid.push_back(SaveRecord(k, p.startup));
    gChecker = &c;

    SaverArgs args{saves, 0, 0, 0, 0, 0};
    HANDLE saver = CreateThread(nullptr, 0, SaverThread, &args, 0, nullptr);
    double t = 1.0;
    long frames = 0;
    float out[16];
    auto frame = [&] {
        const Row r = CircleRow(frames, &t);
        gFrame = frames++;
        for (int k = 0; k < r.tick; ++k) Tick(&p);
        StressClock = r.t;
        Camera(r, out);
    };
    const double start = NowMs();
    // Flat out, as a game loop runs, but now and then giving the core away: on a loaded
    // two-core machine the saver could otherwise stall mid-save for longer than a quiet period.
    while (!InterlockedCompareExchange(&gSaverDone, 0, 0)) {
        frame();
        if (frames % 4096 == 0) SwitchToThread();
    }
    WaitForSingleObject(saver, INFINITE);
    const double savedAt = NowMs();
    // The last save is whole and renamed into place: within a second it is the one in use.
    const SettingsRecord& last = c.valid.back();
    double ms = -1;
    while (NowMs() - savedAt <= kPublishWaitMs) {
        frame();
        if (Same(*gInUse, last)) {
            ms = NowMs() - savedAt;
            break;
        }
    }
    if (ms < 0) Fail("last-save-not-in-use-within-1s", gFrame);
    std::printf(
        "live: saves=%d in-place=%ld renamed=%ld deleted=%ld garbage=%ld failed=%ld "
        "seconds=%.1f\n",
        saves, args.inPlace, args.renamed, args.deleted, args.garbage, args.failed,
        (savedAt - start) / 1000.0);
    std::printf("live: frames=%ld records-taken-up=%ld torn=%ld last-save-in-use-ms=%.0f\n", frames,
                c.changes, c.torn, ms);
    if (args.failed) Fail("saves-failed");
    if (c.changes < 3) Fail("too-few-records-taken-up");
    PrintThreads(p);
    std::printf("live: failures=%ld\n", gFailures);
    return gFailures ? 1 : 0;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
    std::printf("live: FAIL crash code=%#lx at=%p\n", e->ExceptionRecord->ExceptionCode,
                e->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    ExitProcess(99);
}

int WINAPI RecordMessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    Fail("box", -1, caption);
    std::printf("live: box %s | %s\n", caption, text);
    return IDOK;
}

volatile LONG gStopNeighbour = 0;

DWORD WINAPI NeighbourThread(void*) {
    for (long n = 0; !InterlockedCompareExchange(&gStopNeighbour, 0, 0); ++n) {
        HANDLE h = CreateFileA("game.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            char line[64];
            const int len = std::snprintf(line, sizeof line, "frame %ld\r\n", n);
            WriteAll(h, line, static_cast<size_t>(len));
            CloseHandle(h);
        }
        Sleep(20);
    }
    return 0;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: live_host [--live 0|1] [--neighbour 1] (--trace FILE [--at FRAME:write:INI|"
        "FRAME:rename:INI|FRAME:delete ...] | --saves N)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(ReportCrash);
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
    const uint32_t nt = *reinterpret_cast<const uint32_t*>(base + 0x3C);
    gImageLo = reinterpret_cast<uintptr_t>(base);
    gImageHi = gImageLo + *reinterpret_cast<const uint32_t*>(base + nt + 0x50);
    if (!PatchMessageBox(&RecordMessageBoxA)) {
        std::printf("live: FAIL could not patch MessageBoxA\n");
        return 3;
    }
    bool live = true;
    const char* trace = nullptr;
    int saves = 0;
    std::vector<Event> events;
    bool neighbour = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* v = argv[++i];
        if (a == "--live") {
            live = std::atoi(v) != 0;
        } else if (a == "--trace") {
            trace = v;
        } else if (a == "--neighbour") {
            neighbour = std::atoi(v) != 0;
        } else if (a == "--saves") {
            saves = std::atoi(v);
        } else if (a == "--at") {
            Event e;
            if (!ParseEvent(v, &e)) return Usage();
            events.push_back(e);
        } else {
            return Usage();
        }
    }
    HANDLE neighbourThread =
        neighbour ? CreateThread(nullptr, 0, NeighbourThread, nullptr, 0, nullptr) : nullptr;
    int rc;
    if (trace != nullptr)
        rc = PlayTrace(trace, events, live);
    else if (saves > 0 && live)
        rc = ThousandSaves(saves);
    else
        rc = Usage();
    if (neighbourThread) {
        InterlockedExchange(&gStopNeighbour, 1);
        WaitForSingleObject(neighbourThread, INFINITE);
    }
    std::fflush(stdout);
    return rc;
}
