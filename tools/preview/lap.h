// A lap driven in the game (a capture, or any trace) as the preview's one manoeuvre: the rows go
// through the replay's loop, the same as `./run replay`, and come out as the preview's samples.
#pragma once

#include <string>
#include <vector>

#include "manoeuvres.h"
#include "replay/trace.h"
#include "settings/settings.h"
#include "simulate.h"

namespace preview {

struct Lap {
    std::string Path;  // as given
    Host Which = Host::A;
    std::vector<TraceRow> Rows;
    std::vector<std::string> Notes;  // the reader's: rows it passed over, a cut last line
};

enum class LapStatus {
    Read,
    Unreadable,  // not there, not a trace, or no rows: exit 1
    NoHost,      // a plain trace without --host: a usage error
    WrongHost,   // --host says otherwise than the capture
};

// Reads the trace at `path`; `host` is 'a', 'b', or 0 to take the capture's own. `message` says
// what went wrong, naming the file.
LapStatus ReadLap(const std::string& path, char host, Lap* lap, std::string* message);

// The lap as a manoeuvre: its frames on the lap's own clock, the spans without ticks as marks,
// no scripted corner or exit (a free lap has none to measure against).
Manoeuvre LapManoeuvre(const Lap& lap);

// The lap through the host's detour with `settings`; false with `error` if the detour did not
// pass the host's arguments on.
bool ReplayLap(const Lap& lap, const SettingsRecord& settings, Run* run, std::string* error);

// The roll of a view matrix about its view direction against the world axis `world`, radians.
float ViewRollAbout(const float* matrix, Vec3 world);

}  // namespace preview
