#include "lap.h"

#include <cmath>
#include <cstdio>

#include "replay/replay_loop.h"

namespace preview {
namespace {

constexpr float kRadToDeg = 57.29577951f;
constexpr double kFrameStep = 1.0 / 60.0;
constexpr double kShortestMark = 0.25;  // shorter gaps in the ticks are a frame's jitter

// The world axis nearest to the matrix's up column: the one ApplyRoll levels against.
Vec3 NearestAxis(const float* m) {
    const float up[3] = {m[1], m[5], m[9]};
    int best = 2;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(up[i]) > std::fabs(up[best])) best = i;
    float axis[3] = {0.0f, 0.0f, 0.0f};
    axis[best] = up[best] < 0.0f ? -1.0f : 1.0f;
    return {axis[0], axis[1], axis[2]};
}

// The lap's clock from its first row. A reading that is not a number or runs backwards is no
// time to draw at: such a frame is put one 60 Hz frame after the one before.
std::vector<double> LapTimes(const std::vector<TraceRow>& rows) {
    std::vector<double> times;
    times.reserve(rows.size());
    double origin = NAN, last = 0.0;
    for (const TraceRow& r : rows) {
        double t = last + (times.empty() ? 0.0 : kFrameStep);
        if (std::isfinite(r.t)) {
            if (std::isnan(origin)) origin = static_cast<double>(r.t) - t;
            if (static_cast<double>(r.t) - origin >= last) t = static_cast<double>(r.t) - origin;
        }
        times.push_back(t);
        last = t;
    }
    return times;
}

}  // namespace

float ViewRollAbout(const float* m, Vec3 world) {
    const double u[3] = {m[1], m[5], m[9]};
    const double f[3] = {-m[2], -m[6], -m[10]};
    const double w[3] = {world.x, world.y, world.z};
    // Level right = forward x world up.
    double r[3] = {f[1] * w[2] - f[2] * w[1], f[2] * w[0] - f[0] * w[2], f[0] * w[1] - f[1] * w[0]};
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (!(len > 1e-9)) return 0.0f;
    for (double& c : r) c /= len;
    return static_cast<float>(std::atan2(u[0] * r[0] + u[1] * r[1] + u[2] * r[2],
                                         u[0] * w[0] + u[1] * w[1] + u[2] * w[2]));
}

LapStatus ReadLap(const std::string& path, char host, Lap* lap, std::string* message) {
    lap->Path = path;
    TraceInfo info;
    std::string error;
    if (!ReadTraceFile(path.c_str(), path.c_str(), &lap->Rows, &error, &info)) {
        *message = error;
        return LapStatus::Unreadable;
    }
    lap->Notes = info.notes;
    const std::string name = PrintableText(path, 4096);
    if (host == 0 && info.host == 0) {
        *message = name +
                   " does not say which host it came from (only a capture does): give "
                   "--host a or b";
        return LapStatus::NoHost;
    }
    if (host != 0 && info.host != 0 && host != info.host) {
        *message = name + " was captured in host " + info.host + ", not host " + host;
        return LapStatus::WrongHost;
    }
    if (lap->Rows.empty()) {
        *message = name + ": no frames after the header";
        return LapStatus::Unreadable;
    }
    lap->Which = (host != 0 ? host : info.host) == 'a' ? Host::A : Host::B;
    return LapStatus::Read;
}

Manoeuvre LapManoeuvre(const Lap& lap) {
    Manoeuvre m;
    m.Id = "lap";
    const size_t slash = lap.Path.find_last_of("/\\");
    m.Title =
        "lap " + PrintableText(slash == std::string::npos ? lap.Path : lap.Path.substr(slash + 1));
    m.ForHostA = lap.Which == Host::A;
    m.ForHostB = lap.Which == Host::B;
    m.CornerStart = m.CornerEnd = m.ExitTime = m.UnwindEnd = NAN;
    m.SteadyCorner = false;
    const std::vector<double> times = LapTimes(lap.Rows);
    size_t quietFrom = 0;
    bool quiet = false;
    for (size_t i = 0; i <= lap.Rows.size(); ++i) {
        const bool ticked = i == lap.Rows.size() || lap.Rows[i].tick > 0;
        if (i < lap.Rows.size()) {
            const TraceRow& r = lap.Rows[i];
            m.Frames.push_back({times[i], r.tick > 0, r.eye, r.target, r.up});
        }
        if (!ticked && !quiet) quietFrom = i;
        if (ticked && quiet) {
            const double to = i < times.size() ? times[i] : times.back();
            if (to - times[quietFrom] >= kShortestMark)
                m.Marks.push_back({times[quietFrom], to, "no ticks"});
        }
        quiet = !ticked;
    }
    return m;
}

bool ReplayLap(const Lap& lap, const SettingsRecord& settings, Run* run, std::string* error) {
    run->Disabled = settings.Enabled == 0.0f;
    run->Samples.clear();
    const std::vector<double> times = LapTimes(lap.Rows);
    std::vector<TraceResult> results;
    std::vector<UpdatePath> paths;
    if (!run->Disabled &&
        !ReplayTrace(lap.Rows, lap.Which == Host::A, {}, settings, &results, error, &paths))
        return false;
    run->Samples.reserve(lap.Rows.size());
    for (size_t i = 0; i < lap.Rows.size(); ++i) {
        const TraceRow& row = lap.Rows[i];
        const Vec3 world = NearestAxis(row.m);
        Sample s{};
        s.Time = times[i];
        if (run->Disabled) {
            // Nothing is hooked: the host's matrix reaches the screen as built.
            s.ViewRollDeg = ViewRollAbout(row.m, world) * kRadToDeg;
            s.Horizon = NAN;
            s.Path = UpdatePath::None;
        } else {
            const TraceResult& r = results[i];
            s.ViewRollDeg = ViewRollAbout(r.m, world) * kRadToDeg;
            s.RollAngleDeg = r.rollAngle * kRadToDeg;
            s.Horizon = r.horizonBlend;
            s.YawRate = r.yawRate;
            const float yaw = std::fabs(r.yawRate) < settings.YawDeadzone ? 0.0f : r.yawRate;
            s.LatG = std::fabs(yaw) * r.speed * settings.LatGScale;
            s.Path = paths[i];
        }
        run->Samples.push_back(s);
    }
    Settings = kDefaultSettings;
    return true;
}

}  // namespace preview
