/*
 * Turns the samples of a camera run into figures and plain-language warnings, and checks a
 * settings record for values that make the camera misbehave. Samples pass one at a time through
 * RunTally::Add, which keeps only running extremes, flags and an exact sum, so memory does not
 * grow with the run. Opening writes the figures out, then Closing reads the peak back from them to
 * explain a roll that never starts, so the two must run in that order. Analyse uses the same tally
 * and puts the scripted corner and exit between those two steps.
 */
#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace preview {
namespace {

// vsnprintf stops at the buffer's end, so a longer message is cut to 255 characters.
std::string Format(const char* fmt, ...) {
    char buf[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// The slack of 1e-9 s keeps a frame whose time is a rounding error outside the bound, such as
// 2.9999999999 for a window from 3.0.
bool InWindow(double t, double from, double to) {
    return t >= from - 1e-9 && t <= to + 1e-9;
}

bool IsControlPath(Host host, UpdatePath p) {
    return host == Host::A ? p == UpdatePath::Control
                           : p == UpdatePath::Ticked || p == UpdatePath::Unticked;
}

// A NaN on either side compares false, so a horizon factor that is no number counts as away from
// both limits.
bool Near(float a, float b) {
    return std::fabs(a - b) <= 1e-6f;
}

}  // namespace

// Adds the magnitude of v exactly, as an integer shifted into 384 bits. For 1.0f the exponent is
// 127 and the mantissa 2^23, so shift is 126, word 1 and bit 62: add becomes {0, 2^21}, which
// lands in Words[2] as 2^149 units of 2^-149.
void ExactSum::Add(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffffu;
    const uint32_t exponent = bits >> 23;
    if (exponent == 0xff) return;  // not finite: no sum counts it
    uint64_t mantissa = bits & 0x7fffffu;
    unsigned shift = 0;
    // Subnormals have no hidden bit and share the scale of exponent 1, so both shift by 0.
    if (exponent != 0) {
        mantissa |= 0x800000u;
        shift = exponent - 1;
    }
    // v = mantissa * 2^(shift - 149): the mantissa shifted into the words.
    const unsigned word = shift / 64, bit = shift % 64;
    // Shifting a 64-bit value by 64 is undefined in C++, hence the test for bit 0, where nothing
    // spills into the next word.
    uint64_t add[2] = {mantissa << bit, bit ? mantissa >> (64 - bit) : 0};
    uint64_t carry = 0;
    for (unsigned i = word; i < 6; ++i) {
        const uint64_t a = i - word < 2 ? add[i - word] : 0;
        const uint64_t sum = Words[i] + a;
        // An unsigned sum that wrapped is smaller than its addend. The two carries cannot both
        // occur: a wrapped sum is at most 2^64 - 2, which leaves room for the incoming 1.
        const uint64_t c1 = sum < a;
        Words[i] = sum + carry;
        carry = c1 | (Words[i] < sum);
        // The spill word must be added before stopping; past it only a carry can change anything.
        if (!carry && i - word >= 1) break;
    }
}

// Integer addition loses nothing, so neither the grouping nor the order of the pieces alters a
// bit. A carry out of the top word is dropped.
void ExactSum::Add(const ExactSum& other) {
    uint64_t carry = 0;
    for (int i = 0; i < 6; ++i) {
        const uint64_t sum = Words[i] + other.Words[i];
        const uint64_t c1 = sum < other.Words[i];
        Words[i] = sum + carry;
        carry = c1 | (Words[i] < sum);
    }
}

double ExactSum::Value() const {
    double r = 0.0;
    // Horner's scheme from the top word down; the factor is 2^64, the weight of one word.
    for (int i = 5; i >= 0; --i) r = r * 18446744073709551616.0 + static_cast<double>(Words[i]);
    return std::ldexp(r, -149);
}

// Merging a fresh tally changes nothing: maxima start at 0, or-flags at false, and-flags at true,
// and a NaN horizon bound means no value yet.
void RunTally::Merge(const RunTally& later) {
    maxLatG_ = std::max(maxLatG_, later.maxLatG_);
    maxYaw_ = std::max(maxYaw_, later.maxYaw_);
    notANumber_ = notANumber_ || later.notANumber_;
    peak_ = std::max(peak_, later.peak_);
    sumDeg_.Add(later.sumDeg_);
    counted_ += later.counted_;
    if (!std::isnan(later.horizonMin_))
        horizonMin_ = std::isnan(horizonMin_) ? later.horizonMin_ : std::min(horizonMin_, later.horizonMin_);
    if (!std::isnan(later.horizonMax_))
        horizonMax_ = std::isnan(horizonMax_) ? later.horizonMax_ : std::max(horizonMax_, later.horizonMax_);
    anyControl_ = anyControl_ || later.anyControl_;
    allMin_ = allMin_ && later.allMin_;
    allMax_ = allMax_ && later.allMax_;
    allBound_ = allBound_ && later.allBound_;
}

void RunTally::Add(const Sample& x) {
    // std::max returns its first argument when the second is NaN, so this argument order keeps a
    // NaN sample from replacing the maximum.
    maxLatG_ = std::max(maxLatG_, x.LatG);
    maxYaw_ = std::max(maxYaw_, std::fabs(x.YawRate));
    // Judged on the roll angle, infinities included. The view's roll is filtered on its own below,
    // so that the mean divides by just the frames that were summed.
    if (!std::isfinite(x.RollAngleDeg)) notANumber_ = true;
    if (std::isfinite(x.ViewRollDeg)) {
        peak_ = std::max(peak_, std::fabs(x.ViewRollDeg));
        sumDeg_.Add(std::fabs(x.ViewRollDeg));
        ++counted_;
    }
    // Frames on these four paths stay out of the horizon range, and a NaN factor is skipped.
    if (x.Path != UpdatePath::None && x.Path != UpdatePath::Seed && x.Path != UpdatePath::Prime &&
        x.Path != UpdatePath::Pass && !std::isnan(x.Horizon)) {
        horizonMin_ = std::isnan(horizonMin_) ? x.Horizon : std::min(horizonMin_, x.Horizon);
        horizonMax_ = std::isnan(horizonMax_) ? x.Horizon : std::max(horizonMax_, x.Horizon);
    }
    // Host A never sets anyControl_, so the pinned warnings in Closing arise for host B alone.
    if (host_ == Host::B && IsControlPath(host_, x.Path)) {
        anyControl_ = true;
        const bool atMin = Near(x.Horizon, s_.Horizon.Min), atMax = Near(x.Horizon, s_.Horizon.Max);
        allMin_ = allMin_ && atMin;
        allMax_ = allMax_ && atMax;
        // Also holds for a run that hops between the limits, say Min, Max, Min, where the two
        // flags above have both fallen.
        allBound_ = allBound_ && (atMin || atMax);
    }
}

void RunTally::Opening(Metrics* r) const {
    r->PeakDeg = peak_;
    // With no finite view roll the mean keeps its default of 0 instead of dividing by zero.
    if (counted_) r->MeanDeg = static_cast<float>(sumDeg_.Value() / static_cast<double>(counted_));
    r->HorizonMin = horizonMin_;
    r->HorizonMax = horizonMax_;
    if (notANumber_)
        r->Warnings.push_back("roll is not a number: the view stays as the host built it");
}

void RunTally::Closing(Metrics* r) const {
    const SettingsRecord& s = s_;
    // The first cause that fits is the only one reported. Turn rate is tested before lateral g
    // because a rate inside the deadzone makes lateral g zero as well: a peak of 0.010 against a
    // YawDeadzone of 0.02 names the turn rate. The negated tests catch NaN along with zero and
    // negative values.
    if (!notANumber_ && r->PeakDeg < 0.1f) {
        std::string why = "roll never starts";
        if (s.MaxRollDeg == 0.0f)
            why = "roll never starts: MaxRollDeg is 0";
        else if (maxYaw_ < s.YawDeadzone)
            why = Format("roll never starts: turn rate peaks at %.3f rad/s, below YawDeadzone %g",
                         maxYaw_, s.YawDeadzone);
        else if (maxLatG_ <= s.LatGStart)
            why = Format("roll never starts: lateral g peaks at %.2f, LatGStart is %g", maxLatG_,
                         s.LatGStart);
        else if (!(s.RateLimitDeg > 0.0f))
            why = Format("roll never starts: RateLimitDeg is %g", s.RateLimitDeg);
        else if (!(s.CmdResponse > 0.0f))
            why = Format("roll never starts: CmdResponse is %g", s.CmdResponse);
        else if (!(s.WindInK > 0.0f))
            why = Format("roll never starts: WindInK is %g", s.WindInK);
        r->Warnings.push_back(why);
    }
    // The all-flags start true, so without anyControl_ a run with no control update would count as
    // pinned. allBound_ comes last because either of the others implies it; equal limits are
    // reported as Min.
    if (anyControl_ && allMin_)
        r->Warnings.push_back(Format("horizon factor pinned at Horizon.Min (%g)", s.Horizon.Min));
    else if (anyControl_ && allMax_)
        r->Warnings.push_back(Format("horizon factor pinned at Horizon.Max (%g)", s.Horizon.Max));
    else if (anyControl_ && allBound_)
        r->Warnings.push_back("horizon factor pinned: only jumps between Horizon.Min and Max");
}

Metrics RunTally::Figures(bool disabled) const {
    Metrics r;
    if (disabled) {
        r.Warnings.push_back("plug-in disabled (Enabled = 0): the host's own camera");
        return r;
    }
    Opening(&r);
    Closing(&r);
    return r;
}

Metrics Analyse(const Manoeuvre& m, Host host, const Run& run, const SettingsRecord& s) {
    RunTally tally(host, s);
    if (run.Disabled) return tally.Figures(true);
    const std::vector<Sample>& xs = run.Samples;
    for (const Sample& x : xs) tally.Add(x);
    Metrics r;
    tally.Opening(&r);
    // NaN marks a manoeuvre without a corner, and the corner figures then keep their NaN defaults.
    if (!std::isnan(m.CornerStart)) {
        double sum = 0.0;
        int n = 0;
        float lo = INFINITY, hi = -INFINITY;
        for (const Sample& x : xs) {
            if (!InWindow(x.Time, m.CornerEnd - 1.0, m.CornerEnd)) continue;
            sum += x.ViewRollDeg;
            ++n;
            lo = std::min(lo, x.ViewRollDeg);
            hi = std::max(hi, x.ViewRollDeg);
        }
        // An empty window, or one NaN sample in the sum, gives NaN here. The comparison below is
        // then false and the corner's other figures are skipped.
        r.SteadyDeg = n ? static_cast<float>(sum / n) : NAN;
        const float mag = std::fabs(r.SteadyDeg);
        if (mag >= 0.1f) {
            // Mirrors the roll so that the steady side is positive in either direction: with a
            // steady roll of -8, a sample of -9 becomes 9.
            const float sign = r.SteadyDeg < 0.0f ? -1.0f : 1.0f;
            float most = 0.0f, wrongWay = 0.0f;
            for (const Sample& x : xs) {
                if (!InWindow(x.Time, m.CornerStart, m.CornerEnd)) continue;
                const float v = x.ViewRollDeg * sign;
                // Rise90 being NaN doubles as the mark for not reached yet, so only the first
                // sample at 90% sets it.
                if (std::isnan(r.Rise90) && v >= 0.9f * mag)
                    r.Rise90 = static_cast<float>(x.Time - m.CornerStart);
                most = std::max(most, v);
                wrongWay = std::min(wrongWay, v);
            }
            // A steady roll of 10 and a peak of 11 give 10 percent. The 0.1 deg floor on mag keeps
            // this division away from zero.
            r.OvershootPct = std::max(0.0f, (most - mag) / mag * 100.0f);
            // For a steady roll of 10 the limit is 1 deg the wrong way; below 0.5 deg steady the
            // fixed 0.05 takes over. Multiplying by sign again restores the view's own direction
            // for the message.
            if (m.SteadyCorner && wrongWay < -std::max(0.05f, 0.1f * mag))
                r.Warnings.push_back(
                    Format("roll reverses sign in the corner (to %+.2f deg)", wrongWay * sign));
            // For a steady roll of 10 a swing above 0.5 deg counts; below 2 deg steady the fixed
            // 0.1 applies.
            if (m.SteadyCorner && hi - lo > std::max(0.1f, 0.05f * mag))
                r.Warnings.push_back(Format(
                    "roll never settles (swings %.2f deg in the corner's last second)", hi - lo));
        }
    }

    if (!std::isnan(m.ExitTime)) {
        const double until = std::isnan(m.UnwindEnd) ? INFINITY : m.UnwindEnd;
        int last = -1, first = -1, end = -1;
        for (int i = 0; i < static_cast<int>(xs.size()); ++i) {
            if (xs[i].Time < m.ExitTime - 1e-9 || xs[i].Time > until + 1e-9) continue;
            if (first < 0) first = i;
            end = i;
            // Written as a negation so that a NaN roll counts as not unwound.
            if (!(std::fabs(xs[i].ViewRollDeg) < 0.5f)) last = i;
        }
        // Without a frame in the window last and end are both -1, which would otherwise read as a
        // roll that never unwinds.
        if (first >= 0) {
            if (last == end) {
                r.Unwind = INFINITY;
                r.Warnings.push_back("roll never unwinds below 0.5 deg");
            } else if (last >= 0) {
                // The first frame after the last one at 0.5 deg or more. It exists because last
                // lies before end.
                r.Unwind = static_cast<float>(xs[last + 1].Time - m.ExitTime);
            } else if (r.PeakDeg >= 0.5f) {
                // Already below 0.5 deg at the exit. A run that never reached 0.5 deg keeps NaN,
                // as it had nothing to unwind.
                r.Unwind = 0.0f;
            }
        }
    }

    tally.Closing(&r);
    return r;
}

std::vector<std::string> SettingsWarnings(const SettingsRecord& s,
                                          const std::vector<PassedOverSetting>& passedOver) {
    std::vector<std::string> w;
    // The names double as lookup keys for passedOver below, so they must match the section and key
    // spelling built there.
    const struct {
        const char* Name;
        float Value;
    } fields[] = {{"Enabled", s.Enabled},           {"LatGStart", s.LatGStart},
                  {"LatGFull", s.LatGFull},         {"MaxRollDeg", s.MaxRollDeg},
                  {"CmdResponse", s.CmdResponse},   {"RateLimitDeg", s.RateLimitDeg},
                  {"WindInK", s.WindInK},           {"UnwindK", s.UnwindK},
                  {"YawDeadzone", s.YawDeadzone},   {"Horizon.Base", s.Horizon.Base},
                  {"Horizon.YawK", s.Horizon.YawK}, {"Horizon.SpeedK", s.Horizon.SpeedK},
                  {"Horizon.Min", s.Horizon.Min},   {"Horizon.Max", s.Horizon.Max}};
    // Called for non-finite values only, so whatever is not NaN is an infinity and its sign
    // decides.
    const auto nonFinite = [](float v) { return std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf"; };
    for (const auto& f : fields)
        if (!std::isfinite(f.Value))
            w.push_back(
                Format("%s is %s, not a finite number%s", f.Name, nonFinite(f.Value),
                       std::strcmp(f.Name, "Enabled") == 0 ? ": the plug-in stays on" : ""));
    // The loader kept these fields as they were, so the record shows the value in use.
    for (const PassedOverSetting& p : passedOver) {
        // Key Min in section Horizon becomes "Horizon.Min"; keys of other sections stay bare. A
        // name absent from the table yields no warning.
        const std::string name =
            std::string(std::strcmp(p.Section, "Horizon") == 0 ? "Horizon." : "") + p.Key;
        for (const auto& f : fields)
            if (name == f.Name)
                w.push_back(
                    Format("%s is %s, not a finite number: the plug-in uses the default, %g",
                           f.Name, nonFinite(p.Value), static_cast<double>(f.Value)));
    }
    // NaN is not equal to 0, so a NaN Enabled gets the message above that the plug-in stays on,
    // and not this one.
    if (s.Enabled == 0.0f)
        w.push_back("Enabled is 0: the plug-in is off, the game keeps its camera");
    if (s.LatGFull == s.LatGStart)
        w.push_back(
            Format("LatGFull equals LatGStart (%g): the roll switches fully on as a step, "
                   "and is not a number at exactly that lateral g",
                   s.LatGStart));
    else if (s.LatGFull < s.LatGStart)
        w.push_back("LatGFull below LatGStart: the weight curve runs backwards");
    if (s.MaxRollDeg < 0.0f) w.push_back("MaxRollDeg is negative: the camera banks out of turns");
    if (s.MaxRollDeg > s.RollClampDeg)
        w.push_back(Format("MaxRollDeg above %g: host A stops at %g deg, host B goes on to %g",
                           s.RollClampDeg, s.RollClampDeg, s.MaxRollDeg));
    if (s.RateLimitDeg == 0.0f) w.push_back("RateLimitDeg is 0: the roll can never change");
    if (s.RateLimitDeg < 0.0f)
        w.push_back("RateLimitDeg is negative: the limit steps the roll the wrong way");
    const struct {
        const char* Name;
        float Value;
        const char* WhenZero;
    } rates[] = {{"CmdResponse", s.CmdResponse, "the roll goal never moves"},
                 {"WindInK", s.WindInK, "the roll never winds in"},
                 {"UnwindK", s.UnwindK, "the roll never unwinds while ticks come"}};
    // NaN fails both tests, so a rate already reported as not finite is not reported again here.
    for (const auto& k : rates) {
        if (k.Value == 0.0f) w.push_back(Format("%s is 0: %s", k.Name, k.WhenZero));
        if (k.Value < 0.0f)
            w.push_back(Format("%s is negative: its smoothing moves away from the goal", k.Name));
    }
    if (s.Horizon.Min > s.Horizon.Max)
        w.push_back(
            "Horizon.Min above Horizon.Max: host B's horizon factor only jumps between them");
    return w;
}

}  // namespace preview
