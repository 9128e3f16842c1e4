// The simulated host's command line: the loop's options and the plan of what to load, as a
// player's set-up has it.
#pragma once

#include <string>
#include <vector>

#include "host_loop.h"

struct HeldFile {
    std::wstring path;  // opened without sharing before anything loads
    int ms;             // let go this long after the loads began
};

struct LoadPlan {
    std::vector<std::wstring> plugins;   // --plugin: copies of the plug-in, in load order
    std::vector<std::wstring> partners;  // --partner: other plug-ins, loaded before ours
    std::vector<std::wstring> thenLoad;  // --then-load: other plug-ins, once ours has started
    std::vector<HeldFile> held;          // --hold FILE:MS
    bool switchFolder = false;           // --switch-folder
    int slowMs = -1;                     // --slow-ms: how long SlowStart.asi works in DllMain
    int afterThreads = 1;                // --then-load-after-threads: which start sets them off
    int slowThread = 0;                  // --slow-thread-start: which start takes --slow-ms
    std::wstring later;                  // --second-copy-later: loaded once the first worker ended
    int lateLookMs = 0;                  // --late-look: a pause after the load (a busy machine)
};

// Fills `opt` and `plan` (and the clock's mode) from the arguments; every file named as the
// full path from the folder the host started in, whatever folder the loads move to later.
// Returns 0, or 2 after a usage message.
int ParseHostOptions(int argc, char** argv, Options* opt, LoadPlan* plan);
