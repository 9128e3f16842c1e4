#include "manoeuvres.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace preview {
namespace {

constexpr double kFrameStep = 1.0 / 60.0;
constexpr double kClockOrigin = 100.0;  // the host clock is only trusted above 0.1 s
constexpr double kPi = 3.14159265358979323846;
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Chase camera: the eye rides 6 units behind the car along the path it drove, 2.2 up, and
// looks at a point 3 units ahead of the car, 1 up. Following the trail (not a rigid boom)
// keeps the eye's turn in the same sense as the car's, as a game's chase camera does.
constexpr double kTrail = 6.0, kEyeHeight = 2.2, kLookAhead = 3.0, kTargetHeight = 1.0;

struct TrailPoint {
    double S, X, Y;
};

class Drive {
  public:
    explicit Drive(double speed) : speed_(speed) {
        ResetTrail();
        Emit(true);
    }

    // Drives `seconds` with the speed going linearly to `endSpeed`, the path's curvature
    // (1/radius, positive to the left) given by `curvature` of the time into this leg.
    void Run(double seconds, double endSpeed, const std::function<double(double)>& curvature,
             bool ticked = true) {
        const int n = static_cast<int>(std::lround(seconds / kFrameStep));
        const double v0 = speed_;
        for (int i = 0; i < n; ++i) {
            speed_ = v0 + (endSpeed - v0) * (i + 1) / n;
            heading_ += speed_ * curvature(i * kFrameStep) * kFrameStep;
            x_ += speed_ * kFrameStep * std::cos(heading_);
            y_ += speed_ * kFrameStep * std::sin(heading_);
            travelled_ += speed_ * kFrameStep;
            trail_.push_back({travelled_, x_, y_});
            elapsed_ += kFrameStep;
            Emit(ticked);
        }
    }
    void Run(double seconds, double endSpeed, double curvature, bool ticked = true) {
        Run(
            seconds, endSpeed, [curvature](double) { return curvature; }, ticked);
    }
    // The game stops calling the camera for `seconds`; the car stands still meanwhile.
    void Pause(double seconds) { elapsed_ += seconds; }
    // The car is put elsewhere (a reset to the track); the camera starts behind it afresh.
    void Respawn(double dx, double dy) {
        x_ += dx;
        y_ += dy;
        ResetTrail();
    }
    double Now() const { return elapsed_; }
    std::vector<Frame> Frames;

  private:
    void ResetTrail() {
        trail_.clear();
        trail_.push_back({travelled_ - kTrail, x_ - kTrail * std::cos(heading_),
                          y_ - kTrail * std::sin(heading_)});
        trail_.push_back({travelled_, x_, y_});
        cursor_ = 0;
    }
    void Emit(bool ticked) {
        const double s = travelled_ - kTrail;
        while (cursor_ + 2 < trail_.size() && trail_[cursor_ + 1].S <= s) ++cursor_;
        const TrailPoint& a = trail_[cursor_];
        const TrailPoint& b = trail_[cursor_ + 1];
        const double f = b.S > a.S ? (s - a.S) / (b.S - a.S) : 0.0;
        Frame fr;
        fr.Time = kClockOrigin + elapsed_;
        fr.Ticked = ticked;
        fr.Eye = {static_cast<float>(a.X + f * (b.X - a.X)),
                  static_cast<float>(a.Y + f * (b.Y - a.Y)), static_cast<float>(kEyeHeight)};
        fr.Target = {static_cast<float>(x_ + kLookAhead * std::cos(heading_)),
                     static_cast<float>(y_ + kLookAhead * std::sin(heading_)),
                     static_cast<float>(kTargetHeight)};
        fr.Up = {0.0f, 0.0f, 1.0f};
        Frames.push_back(fr);
    }

    double speed_;
    double heading_ = 0.0, x_ = 0.0, y_ = 0.0, travelled_ = 0.0, elapsed_ = 0.0;
    std::vector<TrailPoint> trail_;
    size_t cursor_ = 0;
};

Manoeuvre Make(const std::string& id, const std::string& title, Drive&& d, double cornerStart,
               double cornerEnd, bool steady, double exitTime) {
    Manoeuvre m;
    m.Id = id;
    m.Title = title;
    m.Frames = std::move(d.Frames);
    m.CornerStart = cornerStart;
    m.CornerEnd = cornerEnd;
    m.SteadyCorner = steady;
    m.ExitTime = exitTime;
    m.UnwindEnd = kNone;
    return m;
}

// Lead-in straight, a steady corner, an exit straight.
Manoeuvre SteadyCorner(const std::string& id, double radius, double speed) {
    Drive d(speed);
    d.Run(1.0, speed, 0.0);
    d.Run(5.0, speed, 1.0 / radius);
    d.Run(3.0, speed, 0.0);
    char title[64];
    std::snprintf(title, sizeof title, "corner R%.0f at %.0f/s", radius, speed);
    return Make(id, title, std::move(d), 1.0, 6.0, true, 6.0);
}

}  // namespace

std::vector<Manoeuvre> BuildManoeuvres() {
    std::vector<Manoeuvre> all;
    // Three radii at three speeds, spanning the default LatGStart..LatGFull band.
    all.push_back(SteadyCorner("corner-tight", 25.0, 20.0));
    all.push_back(SteadyCorner("corner-medium", 60.0, 35.0));
    all.push_back(SteadyCorner("corner-fast", 150.0, 70.0));
    {
        Drive d(30.0);
        d.Run(1.0, 30.0, 0.0);
        d.Run(1.3, 30.0, 1.0 / 40.0);
        d.Run(1.3, 30.0, -1.0 / 40.0);
        d.Run(3.4, 30.0, 0.0);
        all.push_back(
            Make("chicane", "chicane R40 at 30/s", std::move(d), kNone, kNone, false, 3.6));
    }
    {
        // Brake into a 180-degree turn, accelerate out.
        Drive d(40.0);
        d.Run(1.0, 40.0, 0.0);
        d.Run(1.5, 15.0, 0.0);
        const double start = d.Now();
        d.Run(kPi * 15.0 / 15.0, 15.0, 1.0 / 15.0);
        const double end = d.Now();
        d.Run(3.5, 35.0, 0.0);
        all.push_back(Make("hairpin", "hairpin R15 at 15/s", std::move(d), start, end, true, end));
    }
    {
        // A corner, then a long straight with the small steering corrections of real driving.
        Drive d(35.0);
        d.Run(1.0, 35.0, 0.0);
        d.Run(3.0, 35.0, 1.0 / 60.0);
        d.Run(8.0, 35.0, [](double t) { return 0.0008 * std::sin(2.0 * kPi * t / 2.5); });
        all.push_back(
            Make("unwind", "long straight after a corner", std::move(d), 1.0, 4.0, true, 4.0));
    }
    {
        Drive d(30.0);
        d.Run(1.0, 30.0, 0.0);
        d.Run(3.0, 30.0, 1.0 / 50.0);
        d.Run(2.5, 0.0, 1.0 / 50.0);
        d.Run(3.0, 0.0, 0.0);
        Manoeuvre m = Make("stop", "stop in a corner", std::move(d), 1.0, 4.0, true, 4.0);
        m.Marks.push_back({4.0, 6.5, "braking"});
        all.push_back(std::move(m));
    }
    {
        Drive d(35.0);
        d.Run(1.0, 35.0, 0.0);
        d.Run(2.5, 35.0, 1.0 / 60.0);
        const double at = d.Now();
        d.Pause(0.8);
        d.Run(2.5, 35.0, 1.0 / 60.0);
        const double end = d.Now();
        d.Run(2.0, 35.0, 0.0);
        Manoeuvre m =
            Make("pause", "pause of 0.8 s in a corner", std::move(d), 1.0, end, true, end);
        m.Marks.push_back({at, at, "pause"});
        all.push_back(std::move(m));
    }
    {
        Drive d(35.0);
        d.Run(1.0, 35.0, 0.0);
        d.Run(3.0, 35.0, 1.0 / 60.0);
        d.Run(2.0, 35.0, 1.0 / 60.0, false);
        d.Run(2.0, 35.0, 1.0 / 60.0);
        d.Run(2.0, 35.0, 0.0);
        Manoeuvre m =
            Make("no-ticks", "2 s without ticks in a corner", std::move(d), 1.0, 4.0, true, 4.0);
        m.UnwindEnd = 6.0;  // the ticks come back in the corner
        m.Marks.push_back({4.0, 6.0, "no ticks"});
        all.push_back(std::move(m));
    }
    {
        Drive d(35.0);
        d.Run(1.0, 35.0, 0.0);
        d.Run(3.0, 35.0, 1.0 / 60.0);
        d.Respawn(100.0, 40.0);
        d.Run(3.0, 35.0, 0.0);
        Manoeuvre m = Make("jump", "camera jump of 100 units", std::move(d), 1.0, 4.0, true, 4.0);
        m.ForHostA = false;
        m.Marks.push_back({4.0, 4.0, "jump"});
        all.push_back(std::move(m));
    }
    return all;
}

}  // namespace preview
