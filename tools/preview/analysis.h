// What the table shows of a run, and the warnings where a setting makes the camera misbehave.
// Warnings report what the plug-in will do; nothing here changes a setting.
#pragma once

#include <cmath>
#include <cstdint>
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

// The exact sum of non-negative finite floats, whatever their order: a fixed-point number in
// units of the least float, with room for 2^40 of the largest. Pieces of a run summed apart
// (the tuner's workers) and added up come to the bits of one sum over the whole run.
struct ExactSum {
    uint64_t Words[6] = {};
    void Add(float v);
    void Add(const ExactSum& other);
    double Value() const;  // rounded as it goes, the same for the same sum
};

// What the table shows of a whole run, gathered sample by sample: all of Analyse's figures and
// warnings but those of a scripted corner and exit, so that a lap of any length needs only this.
class RunTally {
  public:
    RunTally(Host host, const SettingsRecord& s) : host_(host), s_(s) {}
    void Add(const Sample& x);
    // The figures and warnings of the run: those of Analyse for a manoeuvre without a corner.
    Metrics Figures(bool disabled) const;
    // The samples of `later` (a tally of the samples after these, with the same host and
    // settings) added: the tally of them all, as if gathered in one.
    void Merge(const RunTally& later);

  private:
    friend Metrics Analyse(const Manoeuvre&, Host, const Run&, const SettingsRecord&);
    void Opening(Metrics* r) const;  // figures, the NaN warning
    void Closing(Metrics* r) const;  // never starts, pinned horizon
    Host host_;
    SettingsRecord s_;
    float peak_ = 0.0f, maxLatG_ = 0.0f, maxYaw_ = 0.0f;
    ExactSum sumDeg_;
    size_t counted_ = 0;
    bool notANumber_ = false;
    float horizonMin_ = NAN, horizonMax_ = NAN;
    bool anyControl_ = false, allMin_ = true, allMax_ = true, allBound_ = true;
};

// Warnings about the file's values alone (non-finite values, LatGFull == LatGStart, ...).
// `passedOver`: the keys the loader left at their defaults because the file's value was not
// finite.
std::vector<std::string> SettingsWarnings(const SettingsRecord& s,
                                          const std::vector<PassedOverSetting>& passedOver = {});

}  // namespace preview
