// replay --host a|b [--ini FILE] [--ini-at FRAME:FILE ...] TRACE.csv: drives a trace through
// the native core's camera update detour, one call per row, and prints what came out as CSV on
// stdout. --ini-at switches to another settings file before that frame's update, the way the
// plug-in takes up a file saved while the game runs (LiveTuning): the file is read from the
// defaults, Enabled and LiveTuning stay as they were, and the motion state carries on.
//
// Per row: the tick detour's raise happens `tick` times, the fake host clock returns `t`, the
// fake camera-matrix routine writes the row's matrix, and the detour runs as in the plug-in.
// Readings the frame clock rejects fall back to the performance counter, scripted here as in
// `replay --wine` (ScriptedCounterAt), so output depends on the trace alone.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/camera_update.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "platform/counter_standin.h"
#include "settings/published_settings.h"
#include "settings/settings.h"
#include "startup/host_identification.h"
#include "trace.h"

namespace {

const TraceRow* CurrentRow = nullptr;
float ScriptedTime = 0.0f;
constexpr uint32_t kHostAResult = 0x4B525641;  // handed back by the fake host A routine
constexpr uint32_t kHostBThird = 0x4B525642;   // host B's opaque third argument
bool ArgumentsArrived = true;

float FakeClock() {
    return ScriptedTime;
}

uint32_t FakeCameraA(float* matrix, const Vec3* eye, const Vec3* target, const Vec3* up) {
    if (eye != &CurrentRow->eye || target != &CurrentRow->target || up != &CurrentRow->up)
        ArgumentsArrived = false;
    std::memcpy(matrix, CurrentRow->m, sizeof CurrentRow->m);
    return kHostAResult;
}

void FakeCameraB(float* matrix, const Vec3* eye, uint32_t third, const Vec3* up) {
    if (eye != &CurrentRow->eye || third != kHostBThird || up != &CurrentRow->up)
        ArgumentsArrived = false;
    std::memcpy(matrix, CurrentRow->m, sizeof CurrentRow->m);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: replay --host a|b [--ini FILE] [--ini-at FRAME:FILE ...] TRACE.csv\n");
    return 2;
}

struct SettingsSwitch {
    size_t frame;
    const char* file;
};

// FRAME:FILE, FRAME a decimal frame number.
bool ParseSwitch(const char* text, SettingsSwitch* out) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon == text || colon[1] == '\0') return false;
    for (const char* p = text; p < colon; ++p)
        if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    const unsigned long long frame = std::strtoull(text, &end, 10);
    if (end != colon) return false;
    out->frame = static_cast<size_t>(frame);
    out->file = colon + 1;
    return true;
}

// Whether the settings file can be read through; the plug-in's loader would pass over a file it
// cannot read without a word, and a file named on the command line is meant to be read.
bool Readable(const char* path, std::string* why) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    char chunk[4096];
    while (std::fread(chunk, 1, sizeof chunk, f) == sizeof chunk) {
    }
    const bool ok = std::ferror(f) == 0;
    if (!ok) *why = std::strerror(errno);
    std::fclose(f);
    return ok;
}

// An option's value, or null with a message when there is none (the next option is no value).
const char* OptionValue(int argc, char** argv, int* i, const char* what) {
    if (*i + 1 >= argc || std::strncmp(argv[*i + 1], "--", 2) == 0) {
        std::fprintf(stderr, "replay: %s needs a value (%s)\n", argv[*i], what);
        return nullptr;
    }
    return argv[++*i];
}

}  // namespace

int main(int argc, char** argv) {
    const char* host = nullptr;
    const char* ini = nullptr;
    const char* tracePath = nullptr;
    std::vector<SettingsSwitch> switches;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--host") == 0) {
            if ((host = OptionValue(argc, argv, &i, "a or b")) == nullptr) return 2;
        } else if (std::strcmp(argv[i], "--ini") == 0) {
            if ((ini = OptionValue(argc, argv, &i, "a settings file")) == nullptr) return 2;
        } else if (std::strcmp(argv[i], "--ini-at") == 0) {
            const char* value = OptionValue(argc, argv, &i, "FRAME:FILE");
            if (value == nullptr) return 2;
            SettingsSwitch sw{};
            if (!ParseSwitch(value, &sw)) {
                std::fprintf(stderr, "replay: --ini-at wants FRAME:FILE, not \"%s\"\n",
                             PrintableText(value).c_str());
                return 2;
            }
            switches.push_back(sw);
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return Usage();
        } else if (tracePath == nullptr) {
            tracePath = argv[i];
        } else {
            return Usage();
        }
    }
    if (host == nullptr || tracePath == nullptr) return Usage();
    const bool hostA = std::strcmp(host, "a") == 0;
    if (!hostA && std::strcmp(host, "b") != 0) {
        std::fprintf(stderr, "replay: --host must be a or b, not \"%s\"\n",
                     PrintableText(host).c_str());
        return 2;
    }

    std::vector<TraceRow> rows;
    std::string error;
    if (!ReadTraceFile(tracePath, tracePath, &rows, &error)) {
        std::fprintf(stderr, "replay: %s\n", error.c_str());
        return 1;
    }
    if (ini != nullptr) {
        std::string why;
        if (!Readable(ini, &why)) {
            std::fprintf(stderr, "replay: cannot read %s: %s\n", PrintableText(ini, 4096).c_str(),
                         why.c_str());
            return 1;
        }
        LoadSettingsFrom(ini);
    }
    for (const SettingsSwitch& s : switches) {
        std::string why;
        if (!Readable(s.file, &why)) {
            std::fprintf(stderr, "replay: cannot read %s: %s\n",
                         PrintableText(s.file, 4096).c_str(), why.c_str());
            return 1;
        }
        if (s.frame >= rows.size()) {
            std::fprintf(stderr, "replay: --ini-at %zu:%s: the trace has only %zu frames\n",
                         s.frame, PrintableText(s.file, 4096).c_str(), rows.size());
            return 2;
        }
    }
    const SettingsRecord startup = Settings;

    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&FakeClock);
    ScriptCounter(kScriptedCounterFrequency, ScriptedCounterAt(0));
    hosta::CameraTrampoline = &FakeCameraA;
    hostb::CameraTrampoline = &FakeCameraB;

    std::string out = kTraceOutputHeader;
    out += '\n';
    for (size_t frame = 0; frame < rows.size(); ++frame) {
        for (const SettingsSwitch& s : switches)
            if (s.frame == frame) PublishSettings(ReloadedSettings(s.file, startup));
        const TraceRow& row = rows[frame];
        CurrentRow = &row;
        volatile int32_t* flag = hostA ? hosta::TickFlag : hostb::TickFlag;
        for (uint32_t k = 0; k < row.tick; ++k) RaiseTick(flag);
        ScriptedTime = row.t;
        SetCounterValue(ScriptedCounterAt(frame));

        float matrix[16] = {};
        TraceResult r{};
        if (hostA) {
            if (hosta::CameraUpdateDetour(matrix, &row.eye, &row.target, &row.up) != kHostAResult)
                ArgumentsArrived = false;
            r.path = UpdatePathName(hosta::LastPath);
        } else {
            hostb::CameraUpdateDetour(matrix, &row.eye, kHostBThird, &row.up);
            r.path = UpdatePathName(hostb::LastPath);
        }
        if (!ArgumentsArrived) {
            std::fprintf(stderr, "replay: frame %zu: the detour altered the host call\n", frame);
            return 3;
        }
        r.rollAngle = Motion.RollAngle;
        r.rollTarget = Motion.RollTarget;
        r.horizonBlend = Motion.HorizonBlend;
        r.speed = Motion.Speed;
        r.yawRate = Motion.YawRate;
        r.heading = Motion.Heading;
        std::memcpy(r.m, matrix, sizeof matrix);
        AppendResultLine(&out, static_cast<uint32_t>(frame), r);
        out += '\n';
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
    if (std::fflush(stdout) != 0 || !written) {
        std::fprintf(stderr, "replay: cannot write the output to standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
