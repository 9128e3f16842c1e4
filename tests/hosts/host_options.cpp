// The simulated host's command line.
#include "host_options.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// `name` (ANSI, as argv has it) as a full wide path from the current folder: the wide calls
// keep a folder that the code page cannot spell.
std::wstring FullPath(const char* name) {
    wchar_t wide[MAX_PATH], full[MAX_PATH];
    // The length of -1 converts the terminator too, so `wide` is a finished string; a name that
    // cannot be converted, or is too long for the buffer, gives an empty path.
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH) == 0) return std::wstring();
    const DWORD n = GetFullPathNameW(wide, MAX_PATH, full, nullptr);
    // GetFullPathNameW returns the length without the terminator when the result fits, and the
    // size it needs when it does not, so n >= MAX_PATH means `full` was not filled; the name is
    // then kept as it was given.
    return n != 0 && n < MAX_PATH ? std::wstring(full) : std::wstring(wide);
}

// Splits an optional ":N" off the mode: "av:3" sets gClockEvery to 3 and looks up "av". Without a
// colon gClockEvery keeps its value. The count is stored before the name is checked, so a false
// return can leave it changed; ParseHostOptions then gives up with 2.
bool SetClockMode(std::string m) {
    const size_t colon = m.find(':');
    if (colon != std::string::npos) {
        gClockEvery = std::atoi(m.c_str() + colon + 1);
        // atoi gives 0 for an empty or non-numeric count, so "nan:" and "nan:x" both end up as 1.
        if (gClockEvery < 1) gClockEvery = 1;
        m.resize(colon);
    }
    static const struct {
        const char* name;
        ClockMode mode;
    } kModes[] = {{"value", ClockMode::Value}, {"zero", ClockMode::Zero},
                  {"nan", ClockMode::NaN},     {"big", ClockMode::Big},
                  {"av", ClockMode::Av},       {"int3", ClockMode::Int3},
                  {"div0", ClockMode::Div0},   {"overflow", ClockMode::Overflow}};
    for (auto& k : kModes)
        if (m == k.name) {
            gClockMode = k.mode;
            return true;
        }
    return false;
}

// Returns the exit code, so that a parse error can be passed straight up to main with `return
// Usage()`.
int Usage() {
    std::fprintf(stderr,
                 "usage: host [--trace FILE] [--kit-fail] [--clock-mode "
                 "value|zero|nan|big|av|int3|div0|overflow[:N]] [--misalign 0|4|8|12] "
                 "[--fpu-single] [--unload] [--threads N] [--pace] [--bench] "
                 "[--hold-plugin-threads N] [--kill-at FRAME] [--plugin FILE]... "
                 "[--partner FILE]... [--then-load FILE]... [--then-load-after-threads N] "
                 "[--switch-folder] [--slow-thread-start N] [--slow-ms MS] "
                 "[--second-copy-later FILE] [--late-look MS] [--hold FILE:MS]...\n");
    return 2;
}

}  // namespace

int ParseHostOptions(int argc, char** argv, Options* opt, LoadPlan* plan) {
    // Applied only after the loop: the last --clock-mode given wins, and a wrong one is reported
    // once the other arguments have been accepted.
    const char* clockMode = "value";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument whatever it looks like, even another option, and moves the
        // loop's own `i` past it. With none left it ends the process with 2 instead of returning.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // Options that fill a list add to it in argument order; a repeated single-valued option
        // overwrites the earlier one. The mask on --misalign keeps it within 0 to 15, so 20
        // becomes 4.
        if (a == "--trace")
            opt->trace = next();
        else if (a == "--trace-name")
            opt->traceName = next();
        else if (a == "--tool")
            opt->tool = next();
        else if (a == "--kit-fail")
            opt->kitFail = true;
        else if (a == "--misalign")
            opt->misalign = std::atoi(next()) & 15;
        else if (a == "--fpu-single")
            opt->fpuSingle = true;
        else if (a == "--unload")
            opt->unload = true;
        else if (a == "--threads")
            opt->threads = std::atoi(next());
        else if (a == "--clock-mode")
            clockMode = next();
        else if (a == "--pace")
            opt->pace = true;
        else if (a == "--bench")
            opt->bench = true;
        else if (a == "--hold-plugin-threads")
            opt->holdPluginThreads = std::atoi(next());
        else if (a == "--kill-at")
            opt->killAt = std::atoi(next());
        else if (a == "--plugin")
            plan->plugins.push_back(FullPath(next()));
        else if (a == "--partner")
            plan->partners.push_back(FullPath(next()));
        else if (a == "--then-load")
            plan->thenLoad.push_back(FullPath(next()));
        else if (a == "--switch-folder")
            plan->switchFolder = true;
        else if (a == "--slow-ms")
            plan->slowMs = std::atoi(next());
        else if (a == "--then-load-after-threads")
            plan->afterThreads = std::atoi(next());
        else if (a == "--slow-thread-start")
            plan->slowThread = std::atoi(next());
        else if (a == "--second-copy-later")
            plan->later = FullPath(next());
        else if (a == "--late-look")
            plan->lateLookMs = std::atoi(next());
        else if (a == "--hold") {
            std::string v = next();
            // The last colon, since a drive letter has one too: "C:\x.ini:500" splits at index 8
            // into "C:\x.ini" and 500.
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0) return Usage();
            // Read before the resize below cuts the number off.
            const int ms = std::atoi(v.c_str() + colon + 1);
            v.resize(colon);
            plan->held.push_back({FullPath(v.c_str()), ms});
        } else
            return Usage();
    }
    if (!SetClockMode(clockMode)) {
        std::fprintf(stderr, "unknown clock mode %s\n", clockMode);
        return 2;
    }
    // The default applies only when no --plugin was given, and is resolved now, while the current
    // folder is still the one the host started in.
    if (plan->plugins.empty()) plan->plugins.push_back(FullPath("KRV.CameraMod.asi"));
    return 0;
}
