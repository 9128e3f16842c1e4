// What the table shows of a run, and the warnings where a setting makes the camera misbehave.
// Warnings report what the plug-in will do; nothing here changes a setting.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "manoeuvres.h"
#include "settings/settings.h"
#include "simulate.h"

namespace preview {

struct Metrics {
    float PeakDeg = 0;         // largest |roll| of the view
    float MeanDeg = 0;         // mean |roll| of the view over the frames where it is a number
    float SteadyDeg = NAN;     // mean roll over the corner's last second; NaN without a corner
    float Rise90 = NAN;        // seconds from corner entry to 90% of the steady roll
    float OvershootPct = NAN;  // how far the roll went past the steady roll, percent of it
    float Unwind = NAN;        // seconds from the exit until |roll| stays below 0.5 deg;
                               // +inf when it never does, NaN without an exit
    float HorizonMin = NAN, HorizonMax = NAN;  // over the control updates
    std::vector<std::string> Warnings;
};

Metrics Analyse(const Manoeuvre& m, Host host, const Run& run, const SettingsRecord& s);

// Warnings about the file's values alone (non-finite values, LatGFull == LatGStart, ...).
// `passedOver`: the keys the loader left at their defaults because the file's value was not
// finite.
std::vector<std::string> SettingsWarnings(const SettingsRecord& s,
                                          const std::vector<PassedOverSetting>& passedOver = {});

}  // namespace preview
