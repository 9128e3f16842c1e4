#!/usr/bin/env python3
"""Writes the replay traces of this folder: realistic chase-camera drives for host A (z up) and
host B (y up), as the host's camera-matrix routine would see them. Deterministic (fixed seeds);
run it again after changing a drive:  python3 tests/data/traces/generate.py
"""
import math
import os
import random

HEADER = ("t,tick,eye_x,eye_y,eye_z,target_x,target_y,target_z,up_x,up_y,up_z,"
          + ",".join(f"m{k}" for k in range(16)))


def sub(a, b): return (a[0] - b[0], a[1] - b[1], a[2] - b[2])
def add(a, b): return (a[0] + b[0], a[1] + b[1], a[2] + b[2])
def mul(a, s): return (a[0] * s, a[1] * s, a[2] * s)
def dot(a, b): return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]
def cross(a, b): return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])
def unit(a):
    n = math.sqrt(dot(a, a))
    return mul(a, 1.0 / n)


def look_at(eye, target, up):
    """The host's view matrix: right, up and depth (-forward) axes as columns, translation last."""
    f = unit(sub(target, eye))
    r = unit(cross(f, up))
    u = cross(r, f)
    z = mul(f, -1.0)
    return [r[0], u[0], z[0], 0.0,
            r[1], u[1], z[1], 0.0,
            r[2], u[2], z[2], 0.0,
            -dot(r, eye), -dot(u, eye), -dot(z, eye), 1.0]


class Drive:
    """A car on the ground plane and a chase camera that trails it with some lag."""

    def __init__(self, host, seed, t0=120.0):
        self.host = host
        self.rng = random.Random(seed)
        if host == "a":  # z up, ground x/y
            self.up = (0.0, 0.0, 1.0)
            self.ground = lambda x, y: (x, y, 0.0)
        else:  # y up, ground z/x, heading (0, 0, 1) at yaw 0
            self.up = (0.0, 1.0, 0.0)
            self.ground = lambda x, y: (y, 0.0, x)
        self.t = t0
        self.x, self.y, self.yaw = 0.0, 0.0, 0.0
        self.cam_yaw = 0.0
        self.speed = 0.0
        self.rows = []
        self.clock = None  # what the host's clock returns instead of t (a value it rejects)

    def pos(self): return self.ground(self.x, self.y)
    def direction(self, yaw): return self.ground(math.cos(yaw), math.sin(yaw))

    def emit(self, tick=1, eye=None):
        car = self.pos()
        if eye is None:
            eye = add(add(car, mul(self.direction(self.cam_yaw), -7.0)), mul(self.up, 2.5))
        target = add(car, mul(self.up, 1.0))
        m = look_at(eye, target, self.up) if eye != target else [0.0] * 16
        if eye == (0.0, 0.0, 0.0):  # a scene cut the host renders from the world origin
            m = look_at(eye, add(target, (1.0, 1.0, 1.0)), self.up)
        vals = [self.t if self.clock is None else self.clock, tick, *eye, *target, *self.up, *m]
        self.rows.append(",".join(str(v) if isinstance(v, int) else f"{v:.9g}" for v in vals))

    def step(self, dt):
        self.t += dt
        self.x += self.speed * math.cos(self.yaw) * dt
        self.y += self.speed * math.sin(self.yaw) * dt
        self.cam_yaw += (1.0 - math.exp(-5.0 * dt)) * (self.yaw - self.cam_yaw)

    def frame_dt(self, fps=60.0, jitter=0.1, fps_max=None):
        if fps_max is not None:
            fps = self.rng.uniform(fps, fps_max)
        return (1.0 / fps) * self.rng.uniform(1.0 - jitter, 1.0 + jitter)

    def ticks(self, drop=0.0, double=0.0):
        r = self.rng.random()
        return 0 if r < drop else (2 if r < drop + double else 1)

    def run(self, seconds, speed, yaw_rate, accel=20.0, drop=0.0, double=0.0, fps=60.0,
            fps_max=None):
        """Drives for `seconds`; speed (units/s) and yaw_rate (rad/s) may be functions of time."""
        end = self.t + seconds
        start = self.t
        while self.t < end:
            dt = self.frame_dt(fps, fps_max=fps_max)
            s = speed(self.t - start) if callable(speed) else speed
            w = yaw_rate(self.t - start) if callable(yaw_rate) else yaw_rate
            self.speed += max(-accel * dt, min(accel * dt, s - self.speed))
            self.yaw += w * dt
            self.step(dt)
            self.emit(self.ticks(drop, double))

    def pause(self, seconds):
        """The game stops (menu): the clock jumps, the first frame after it is a held step."""
        self.t += seconds

    def teleport(self, dx, dy):
        self.x += dx
        self.y += dy

    def write(self, name, about):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
        with open(path, "w") as f:
            f.write(HEADER + "\n")
            f.write("\n".join(self.rows) + "\n")
        print(f"{name}: {len(self.rows)} rows, {about}")


def main():
    d = Drive("a", 1)
    d.speed = 30.0
    d.emit()
    d.run(4.0, 30.0, 0.0)
    d.write("a_straight.csv", "host A, 30 units/s straight ahead, 60 fps")

    d = Drive("a", 2)
    d.speed = 35.0
    d.emit()
    d.run(10.0, 35.0, 35.0 / 45.0)
    d.write("a_circle.csv", "host A, steady left circle: 35 units/s, radius 45 (4.4 g)")

    d = Drive("a", 3)
    d.speed = 32.0
    d.emit()
    d.run(1.0, 32.0, 0.0)
    d.run(8.0, 32.0, lambda s: 0.9 * math.sin(2.0 * math.pi * s / 2.5))
    d.write("a_chicane.csv", "host A, chicane: left-right swings of 0.9 rad/s every 2.5 s")

    d = Drive("a", 4)
    d.speed = 38.0
    d.emit()
    d.run(3.0, 38.0, -0.8)
    d.pause(2.5)
    d.run(0.5, 38.0, -0.8)
    d.run(1.0, 38.0, -0.8, drop=1.0)  # host's camera routine not running: release
    for _ in range(10):  # a scene cut rendered from the origin, ticks still coming
        d.step(1.0 / 60.0)
        d.emit(1, eye=(0.0, 0.0, 0.0))
    d.run(3.0, 38.0, -0.8)
    d.write("a_pause.csv", "host A, right circle; clock pause, ticks stop, eye at the origin")

    d = Drive("a", 5)
    d.speed = 30.0
    d.emit()
    d.run(8.0, lambda s: 25.0 + 15.0 * math.sin(s / 2.0),
          lambda s: 0.7 * math.sin(2.0 * math.pi * s / 4.0), drop=0.12, double=0.12, fps=30.0,
          fps_max=144.0)
    d.write("a_ticks.csv", "host A, 30-144 fps, ticks dropped (0) and doubled (2)")

    d = Drive("b", 6)
    d.speed = 36.0
    d.emit()
    d.emit()
    d.run(10.0, 36.0, -36.0 / 40.0)
    d.write("b_circle.csv", "host B (y up), steady right circle: 36 units/s, radius 40 (5.2 g)")

    d = Drive("b", 7)
    d.speed = 33.0
    d.emit()
    d.emit()
    d.run(1.0, 33.0, 0.0)
    d.run(8.0, 33.0, lambda s: 0.9 * math.sin(2.0 * math.pi * s / 2.5), drop=0.15, double=0.1)
    d.write("b_chicane.csv", "host B, chicane with ticks dropped and doubled (unticked updates)")

    d = Drive("b", 8)
    d.speed = 34.0
    d.emit()
    d.emit()
    d.run(3.0, 34.0, 0.7)
    d.teleport(150.0, -80.0)  # respawn: one update's ground move far above 60
    d.run(2.0, 34.0, 0.7)
    d.pause(1.5)
    d.teleport(60.0, 35.0)  # a pause and a move: the held frame, then a jump
    d.run(2.0, 34.0, 0.7)
    d.run(1.0, 34.0, 0.7, drop=1.0)  # no ticks: unticked updates decay the roll
    d.run(2.0, 34.0, 0.7)
    d.write("b_jump.csv", "host B, left circle with a respawn jump, a pause with a move, no ticks")

    # Host clocks the frame clock rejects: the readings come from the performance counter,
    # which both replays script alike (one 60 Hz frame per update).
    d = Drive("a", 9)
    d.speed = 35.0
    d.clock = 0.0
    d.emit()
    d.run(6.0, 35.0, 35.0 / 45.0)
    d.write("a_fallback.csv", "host A, left circle, the host clock reading 0 throughout")

    d = Drive("b", 10)
    d.speed = 36.0
    d.emit()
    d.emit()
    d.run(3.0, 36.0, -0.9)
    d.clock = float("nan")
    d.run(3.0, 36.0, -0.9)
    d.clock = None
    d.run(2.0, 36.0, -0.9)
    d.write("b_fallback.csv", "host B, right circle, the host clock NaN for 3 s in the middle")


if __name__ == "__main__":
    main()
