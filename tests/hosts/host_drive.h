// The frames a simulated host plays: a built-in drive (traces are read by tools/replay/trace.h).
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct Vec3f {
    float x, y, z;
};

// One camera update: the clock's time, the ticks before it, the routine's arguments and the
// matrix the host's routine builds.
struct Row {
    float t;
    int tick;
    Vec3f eye, target, up;
    float m[16];
};

// A row of the shared trace reader (replay/trace.h) as the hosts drive it.
template <typename TraceRowT>
Row RowFromTrace(const TraceRowT& t) {
    Row r;
    r.t = t.t;
    r.tick = static_cast<int>(t.tick);
    r.eye = {t.eye.x, t.eye.y, t.eye.z};
    r.target = {t.target.x, t.target.y, t.target.z};
    r.up = {t.up.x, t.up.y, t.up.z};
    std::memcpy(r.m, t.m, sizeof r.m);
    return r;
}

// A host's look-at view matrix (row vectors, translation in the last row, depth = -forward).
inline void LookAt(const Vec3f& e, const Vec3f& t, const Vec3f& u, float* m) {
    double fx = t.x - e.x, fy = t.y - e.y, fz = t.z - e.z;
    double fl = std::sqrt(fx * fx + fy * fy + fz * fz);
    fx /= fl, fy /= fl, fz /= fl;
    double rx = fy * u.z - fz * u.y, ry = fz * u.x - fx * u.z, rz = fx * u.y - fy * u.x;
    double rl = std::sqrt(rx * rx + ry * ry + rz * rz);
    rx /= rl, ry /= rl, rz /= rl;
    double ux = ry * fz - rz * fy, uy = rz * fx - rx * fz, uz = rx * fy - ry * fx;
    double zx = -fx, zy = -fy, zz = -fz;
    float out[16] = {float(rx),
                     float(ux),
                     float(zx),
                     0,
                     float(ry),
                     float(uy),
                     float(zy),
                     0,
                     float(rz),
                     float(uz),
                     float(zz),
                     0,
                     float(-(rx * e.x + ry * e.y + rz * e.z)),
                     float(-(ux * e.x + uy * e.y + uz * e.z)),
                     float(-(zx * e.x + zy * e.y + zz * e.z)),
                     1};
    std::memcpy(m, out, sizeof out);
}

inline Row MakeRow(float t, int tick, Vec3f eye, Vec3f target, Vec3f up) {
    Row r;
    r.t = t;
    r.tick = tick;
    r.eye = eye;
    r.target = target;
    r.up = up;
    LookAt(eye, target, r.up, r.m);
    return r;
}

// A chase camera 6 units behind and 2 above a car at (x, y) on the ground heading `yaw`.
// Host A's world has z up; host B's has y up, with its ground on z/x.
inline Row ChaseRow(float t, int tick, double x, double y, double yaw, bool yUp) {
    double ex = x - 6 * std::cos(yaw), ey = y - 6 * std::sin(yaw);
    double tx = x + 4 * std::cos(yaw), ty = y + 4 * std::sin(yaw);
    if (yUp)
        return MakeRow(t, tick, {float(ey), 2.0f, float(ex)}, {float(ty), 1.0f, float(tx)},
                       {0, 1, 0});
    return MakeRow(t, tick, {float(ex), float(ey), 2.0f}, {float(tx), float(ty), 1.0f}, {0, 0, 1});
}

// A few seconds at 60 Hz: a straight, then a steady left corner (radius 60 at 30 units/s).
inline std::vector<Row> BuiltInDrive(int frames, bool yUp) {
    std::vector<Row> rows;
    double x = 0, y = 0, yaw = 0, v = 30, h = 1.0 / 60;
    for (int i = 0; i < frames; ++i) {
        rows.push_back(ChaseRow(float(1.0 + i * h), 1, x, y, yaw, yUp));
        if (i >= frames / 4) yaw += v / 60.0 * h;
        x += v * std::cos(yaw) * h;
        y += v * std::sin(yaw) * h;
    }
    return rows;
}

// One closed lap of a circle (radius 80, 40 units/s): the eye comes back to where it began.
inline std::vector<Row> CircleLap(int frames, bool yUp) {
    std::vector<Row> rows;
    const double kPi = 3.14159265358979323846;
    for (int i = 0; i < frames; ++i) {
        double a = 2 * kPi * i / frames;
        rows.push_back(ChaseRow(0, 1, 80 * std::cos(a), 80 * std::sin(a), a + kPi / 2, yUp));
    }
    return rows;
}
