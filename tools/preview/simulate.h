// Puts a manoeuvre through the plug-in's own camera-update detour of one host, with a fake
// camera-matrix routine behind the trampoline and a scripted host clock.
#pragma once

#include <cmath>
#include <vector>

#include "control/camera_update.h"
#include "manoeuvres.h"
#include "settings/settings.h"

namespace preview {

enum class Host { A, B };
const char* HostName(Host host);  // "A", "B"

struct Sample {
    double Time;         // seconds since the manoeuvre's first frame
    float ViewRollDeg;   // roll of the matrix handed back to the host, about its view direction
    float RollAngleDeg;  // the controller's RollAngle
    float Horizon;       // the controller's HorizonBlend
    float LatG;          // lateral g as the controller sees it (after the dead zone)
    float YawRate;       // the controller's smoothed turn rate, radians per second
    UpdatePath Path;
};

struct Run {
    bool Disabled = false;  // Enabled = 0: the plug-in installs nothing, the host's camera stays
    std::vector<Sample> Samples;
    // Samples further apart than this are not joined in the chart (a pause in the drive); a
    // lap's digest keeps samples further apart than its frames and says so here.
    double JoinWithin = 0.1;
};

// Resets the controllers' global state, puts `settings` in force, drives every frame.
Run Simulate(const Manoeuvre& m, Host host, const SettingsRecord& settings);

// The roll of a view matrix about its view direction against world z, radians; positive when
// the up axis leans towards the right axis.
float ViewRoll(const float* matrix);

// The host camera's own matrix: right/up/depth axes as columns, translation in the last row.
void LookAt(float* matrix, Vec3 eye, Vec3 target, Vec3 up);

}  // namespace preview
