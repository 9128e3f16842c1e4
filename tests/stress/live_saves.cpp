// The thousand saves: one thread saves the file in every style (and deletes it, and writes
// garbage) while the camera routine is called flat out; no record in use may be torn.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "live_host.h"
#include "settings/published_settings.h"

namespace {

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

}  // namespace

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
