/*
 * Puts a driven lap on a time line that never runs backwards, and turns its replayed rows into
 * samples and a bounded digest for the chart. ReadLap opens the trace and settles which host it
 * belongs to. Rows must then pass through LapClock::Next in lap order, because each time builds on
 * the one before. LapSample converts a replayed row into degrees, turn rate and lateral g, and
 * SampleDigest thins such samples. A LapClock can also be saved as bytes and loaded to go on
 * counting elsewhere.
 */
#include "lap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "control/frame_clock.h"

#include "replay/replay_loop.h"

namespace preview {
namespace {

constexpr float kRadToDeg = 57.29577951f;
constexpr double kFrameStep = 1.0 / 60.0;
constexpr double kShortestMark = 0.25;  // shorter gaps in the ticks are a frame's jitter

// The world axis nearest to the matrix's up column: the one ApplyRoll levels against.
Vec3 NearestAxis(const float* m) {
    const float up[3] = {m[1], m[5], m[9]};
    // Only a strictly larger component replaces z, so z wins ties. An up of (0.1, -0.9, 0.3) gives
    // (0, -1, 0).
    int best = 2;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(up[i]) > std::fabs(up[best])) best = i;
    float axis[3] = {0.0f, 0.0f, 0.0f};
    axis[best] = up[best] < 0.0f ? -1.0f : 1.0f;
    return {axis[0], axis[1], axis[2]};
}

}  // namespace

// Measures how far the up column leans toward level right. For a level view whose up leans 10
// degrees that way, the two dot products are sin 10 and cos 10, and atan2 gives 10 degrees in
// radians.
float ViewRollAbout(const float* m, Vec3 world) {
    const double u[3] = {m[1], m[5], m[9]};
    const double f[3] = {-m[2], -m[6], -m[10]};
    const double w[3] = {world.x, world.y, world.z};
    // Level right = forward x world up.
    double r[3] = {f[1] * w[2] - f[2] * w[1], f[2] * w[0] - f[0] * w[2], f[0] * w[1] - f[1] * w[0]};
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    // Looking straight along the world axis leaves no level right to measure against, so the roll
    // is taken as 0.
    if (!(len > 1e-9)) return 0.0f;
    for (double& c : r) c /= len;
    return static_cast<float>(std::atan2(u[0] * r[0] + u[1] * r[1] + u[2] * r[2],
                                         u[0] * w[0] + u[1] * w[1] + u[2] * w[2]));
}

LapStatus ReadLap(const std::string& path, char host, Lap* lap, std::string* message) {
    lap->Path = path;
    std::string error;
    if (!lap->Reader.Open(path.c_str(), path.c_str(), &error)) {
        *message = error;
        return LapStatus::Unreadable;
    }
    const TraceInfo& info = lap->Reader.Info();
    const std::string name = PrintableText(path, 4096);
    if (host == 0 && info.host == 0) {
        *message = NoHostMessage(path, info);
        return LapStatus::NoHost;
    }
    if (host != 0 && info.host != 0 && host != info.host) {
        *message = name + " was captured in host " + info.host + ", not host " + host;
        return LapStatus::WrongHost;
    }
    // A host given by the caller comes first; by now it either equals the capture's or the capture
    // names none.
    lap->Which = (host != 0 ? host : info.host) == 'a' ? Host::A : Host::B;
    return LapStatus::Read;
}

// Starts from the fallback time, one frame after the last, and replaces it only when the reading
// is usable. The order of the tests matters: finiteness and range come before any arithmetic with
// the origin.
double LapClock::Next(const TraceRow& row) {
    double t = Frames == 0 ? 0.0 : Last + kFrameStep;
    const double reading = static_cast<double>(row.t);
    if (!std::isfinite(row.t)) {
        ++NotFinite;
    } else if (!(row.t > kClockMin && row.t < kClockMax)) {
        ++OutOfRange;
    } else if (!haveOrigin_) {
        // Chosen so that this row keeps the time t. If row 0 was NaN and row 1 reads 100.0, row 1
        // stays at 1/60 s and the origin becomes 99.9833.
        origin_ = reading - t;
        haveOrigin_ = true;
    } else if (std::fabs(reading - origin_ - Last) > kLongestStep) {
        ++Leaps;  // a clock of another origin: it goes on from here
        // With Last at 10, origin 100 and a reading of 500, the jump is 390 s: the frame gets
        // 10.0167 and later readings count from the new origin.
        origin_ = reading - t;
    } else if (reading - origin_ >= Last) {
        t = reading - origin_;
    } else {
        // The origin stays, so following frames keep stepping by 1/60 s until the readings catch
        // up with Last.
        ++Backwards;
    }
    const bool ticked = row.tick > 0;
    if (!ticked && !quiet_) quietFrom_ = t;
    // A span ends at the first frame that ticks again, and counts only from 0.25 s on.
    if (ticked && quiet_ && t - quietFrom_ >= kShortestMark) {
        Marks.push_back({quietFrom_, t, "no ticks"});
        if (Marks.size() > kMostMarks) {
            std::vector<Mark> merged;
            // Joins marks in pairs, so 257 become 129 with the odd last one left alone. A joined
            // mark also covers the ticking stretch between its two spans.
            for (size_t i = 0; i < Marks.size(); i += 2) {
                Mark m = Marks[i];
                if (i + 1 < Marks.size()) m.To = Marks[i + 1].To;
                merged.push_back(m);
            }
            Marks.swap(merged);
        }
    }
    quiet_ = !ticked;
    ++Frames;
    Last = t;
    return t;
}

// Needed for a lap that ends without ticks, since Next adds a mark only when ticks return.
void LapClock::End() {
    if (quiet_ && Frames > 0 && Last - quietFrom_ >= kShortestMark)
        Marks.push_back({quietFrom_, Last, "no ticks"});
    quiet_ = false;
}

std::string LapClock::Report() const {
    if (!Irregular()) return "";
    std::string what;
    const auto add = [&what](size_t n, const char* kind) {
        if (n == 0) return;
        if (!what.empty()) what += ", ";
        what += std::to_string(n) + " " + kind;
    };
    add(NotFinite, "not a number or infinite");
    add(OutOfRange, "outside 0.1 to 10000000 s (the plug-in takes its own counter then)");
    add(Backwards, "going back");
    char leap[64];
    std::snprintf(leap, sizeof leap, "leaping more than %.0f s", kLongestStep);
    add(Leaps, leap);
    return "the lap's clock is not a drive's: " + what +
           "; those frames are drawn 1/60 s after the one before";
}

namespace {
struct ClockBytes {
    size_t Frames, NotFinite, OutOfRange, Backwards, Leaps, MarkCount;
    double Last, Origin, QuietFrom;
    bool HaveOrigin, Quiet;
};
}  // namespace

// Every mark is labelled "no ticks": a mark is its two times.
std::string LapClock::Save() const {
    // Keeps quiet_ and quietFrom_, so a span without ticks that crosses a cut keeps its true
    // start. End would close that span, so a clock to be continued is saved before End. The struct
    // is copied raw, so reader and writer must share its layout.
    const ClockBytes c{Frames, NotFinite,  OutOfRange, Backwards,   Leaps,       Marks.size(),
                       Last,   origin_,    quietFrom_, haveOrigin_, quiet_};
    std::string out(reinterpret_cast<const char*>(&c), sizeof c);
    for (const Mark& m : Marks) {
        out.append(reinterpret_cast<const char*>(&m.From), sizeof m.From);
        out.append(reinterpret_cast<const char*>(&m.To), sizeof m.To);
    }
    return out;
}

bool LapClock::Load(const std::string& bytes) {
    ClockBytes c;
    if (bytes.size() < sizeof c) return false;
    std::memcpy(&c, bytes.data(), sizeof c);
    // One above kMostMarks is allowed because End can add a mark after the last merge. Both checks
    // come before any member changes, so a rejected load leaves the clock as it was.
    if (c.MarkCount > kMostMarks + 1 || bytes.size() != sizeof c + c.MarkCount * 2 * sizeof(double))
        return false;
    Frames = c.Frames;
    NotFinite = c.NotFinite;
    OutOfRange = c.OutOfRange;
    Backwards = c.Backwards;
    Leaps = c.Leaps;
    Last = c.Last;
    origin_ = c.Origin;
    quietFrom_ = c.QuietFrom;
    haveOrigin_ = c.HaveOrigin;
    quiet_ = c.Quiet;
    Marks.clear();
    for (size_t i = 0; i < c.MarkCount; ++i) {
        double t[2];
        std::memcpy(t, bytes.data() + sizeof c + i * sizeof t, sizeof t);
        Marks.push_back({t[0], t[1], "no ticks"});
    }
    return true;
}

Manoeuvre LapHeading(const Lap& lap) {
    Manoeuvre m;
    m.Id = "lap";
    const size_t slash = lap.Path.find_last_of("/\\");
    m.Title =
        "lap " + PrintableText(slash == std::string::npos ? lap.Path : lap.Path.substr(slash + 1));
    m.ForHostA = lap.Which == Host::A;
    m.ForHostB = lap.Which == Host::B;
    // The NaN times make Analyse skip its corner and exit figures.
    m.CornerStart = m.CornerEnd = m.ExitTime = m.UnwindEnd = NAN;
    m.SteadyCorner = false;
    return m;
}

Manoeuvre LapManoeuvre(const Lap& lap) {
    Manoeuvre m = LapHeading(lap);
    LapClock clock;
    for (const TraceRow& r : lap.Rows) {
        const double t = clock.Next(r);
        m.Frames.push_back({t, r.tick > 0, r.eye, r.target, r.up});
    }
    // Must precede the copy of Marks, or a span still open at the lap's end is lost.
    clock.End();
    m.Marks = clock.Marks;
    return m;
}

// Expects later to follow into in time: First is kept and Last is replaced. Strict comparisons
// keep the earlier of two equal extremes.
void SampleDigest::Merge(Span* into, const Span& later) {
    if (!later.Used) return;
    if (!into->Used) {
        *into = later;
        return;
    }
    into->Last = later.Last;
    if (later.HasRoll) {
        if (!into->HasRoll || later.RollLo.ViewRollDeg < into->RollLo.ViewRollDeg)
            into->RollLo = later.RollLo;
        if (!into->HasRoll || later.RollHi.ViewRollDeg > into->RollHi.ViewRollDeg)
            into->RollHi = later.RollHi;
        into->HasRoll = true;
    }
    if (later.HasHorizon) {
        if (!into->HasHorizon || later.HorizonLo.Horizon < into->HorizonLo.Horizon)
            into->HorizonLo = later.HorizonLo;
        if (!into->HasHorizon || later.HorizonHi.Horizon > into->HorizonHi.Horizon)
            into->HorizonHi = later.HorizonHi;
        into->HasHorizon = true;
    }
}

void SampleDigest::Add(const Sample& x) {
    size_t k = static_cast<size_t>(std::max(0.0, x.Time) / width_);
    // 2048 spans of 1/60 s reach about 34.1 s. A sample at 40 s has k = 2400, so the width doubles
    // to 1/30 s and k becomes 1200.
    while (k >= kMostSpans) {  // twice as wide: neighbours merged
        std::vector<Span> wider((spans_.size() + 1) / 2);
        for (size_t i = 0; i < spans_.size(); ++i) Merge(&wider[i / 2], spans_[i]);
        spans_.swap(wider);
        width_ *= 2.0;
        k = static_cast<size_t>(std::max(0.0, x.Time) / width_);
    }
    if (spans_.size() <= k) spans_.resize(k + 1);
    Span one;
    one.Used = true;
    one.First = one.Last = one.RollLo = one.RollHi = one.HorizonLo = one.HorizonHi = x;
    one.HasRoll = std::isfinite(x.ViewRollDeg);
    one.HasHorizon =
        std::isfinite(x.Horizon) && x.Path != UpdatePath::Seed && x.Path != UpdatePath::Prime;
    Merge(&spans_[k], one);
}

std::vector<Sample> SampleDigest::Samples() const {
    std::vector<Sample> out;
    for (const Span& s : spans_) {
        if (!s.Used) continue;
        std::vector<const Sample*> kept = {&s.First, &s.Last};
        if (s.HasRoll) kept.insert(kept.end(), {&s.RollLo, &s.RollHi});
        if (s.HasHorizon) kept.insert(kept.end(), {&s.HorizonLo, &s.HorizonHi});
        // Extremes can fall anywhere between first and last, so the picks are put back in time
        // order.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Sample* a, const Sample* b) { return a->Time < b->Time; });
        const Sample* previous = nullptr;
        for (const Sample* x : kept) {
            // One sample often fills several roles and is written once. Comparing bits lets a NaN
            // match itself, which == would not.
            if (previous != nullptr && previous->Time == x->Time &&
                std::memcmp(&previous->ViewRollDeg, &x->ViewRollDeg, sizeof(float)) == 0 &&
                std::memcmp(&previous->Horizon, &x->Horizon, sizeof(float)) == 0)
                continue;
            out.push_back(*x);
            previous = x;
        }
    }
    return out;
}

Sample LapSample(const TraceRow& row, const TraceResult& r, UpdatePath path, double time,
                 bool disabled, const SettingsRecord& settings) {
    // Taken from the host's matrix, not the replayed one, so the added roll cannot change the axis
    // it is measured against.
    const Vec3 world = NearestAxis(row.m);
    Sample s{};
    s.Time = time;
    if (disabled) {
        // Nothing is hooked: the host's matrix reaches the screen as built.
        s.ViewRollDeg = ViewRollAbout(row.m, world) * kRadToDeg;
        s.Horizon = NAN;
        s.Path = UpdatePath::None;
        return s;
    }
    s.ViewRollDeg = ViewRollAbout(r.m, world) * kRadToDeg;
    s.RollAngleDeg = r.rollAngle * kRadToDeg;
    s.Horizon = r.horizonBlend;
    s.YawRate = r.yawRate;
    // YawRate above keeps the raw rate, so that Closing can compare its peak with YawDeadzone;
    // lateral g uses the rate with the deadzone applied.
    const float yaw = std::fabs(r.yawRate) < settings.YawDeadzone ? 0.0f : r.yawRate;
    // A rate of 0.5 rad/s at speed 20 with a LatGScale of 0.1 gives 1.0; the sign of the turn is
    // dropped.
    s.LatG = std::fabs(yaw) * r.speed * settings.LatGScale;
    s.Path = path;
    return s;
}

}  // namespace preview
