// Loading as players' loaders do: other plug-ins before ours, the copies of ours in order, the
// folder moves, plug-ins that come after ours has started, a second loader later, and files
// that another program holds meanwhile.
#pragma once

#include <windows.h>

#include <vector>

#include "host_options.h"
#include "kit_fail.h"

struct LoadOutcome {
    HMODULE plugin = nullptr;     // the first copy: the one the host drives and reports on
    DWORD loadError = 0;          // why it did not load
    std::vector<HMODULE> copies;  // every copy that loaded
    bool workerDone = true;       // every copy's worker had ended when the host looked
    bool live = false;            // the INI in the host's folder asks for live tuning
};

// Loads what `plan` names; with `kitFail` the address space is full while the first worker
// initialises its kit.
LoadOutcome LoadAsPlanned(const LoadPlan& plan, KitFail* kitFail);
