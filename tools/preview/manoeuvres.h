// The scripted drives the preview puts through the controllers: what the host's camera would
// hand the camera-matrix routine, frame by frame, while a car follows a path.
#pragma once

#include <string>
#include <vector>

#include "math/vec3.h"

namespace preview {

struct Frame {
    double Time;  // the host clock's reading at this update, seconds
    bool Ticked;  // the per-frame camera routine ran before this update
    Vec3 Eye, Target, Up;
};

// A span drawn behind a panel: frames without ticks (From < To) or an instant (From == To).
struct Mark {
    double From, To;
    std::string Label;
};

struct Manoeuvre {
    std::string Id;     // short, for file rows: "corner-tight"
    std::string Title;  // for the table and the chart
    bool ForHostA = true;
    bool ForHostB = true;
    std::vector<Frame> Frames;
    // Times below are seconds since the first frame; NaN when the manoeuvre has none.
    double CornerStart;  // a corner of constant radius and speed runs from here...
    double CornerEnd;    // ...to here (the steady roll is measured before this)
    bool SteadyCorner;   // the roll should settle at one sign within the corner
    double ExitTime;     // the roll is expected to unwind from here...
    double UnwindEnd;    // ...before this (NaN: before the end)
    std::vector<Mark> Marks;
};

std::vector<Manoeuvre> BuildManoeuvres();

}  // namespace preview
