#!/usr/bin/env python3
"""The demo's drive and its report.

  demo.py drive a|b OUT.csv      writes the built-in drive as the host's input trace
  demo.py report OUT.svg a NATIVE.csv WINE.csv b NATIVE.csv WINE.csv
                                 one line per second, the hosts side by side, and a chart of roll and
                                 horizon

The roll is measured from the matrices the plug-in handed back to the host (the tilt of the
right axis out of the ground plane); speed, turn rate and horizon factor come from the native
replay of the same trace, whose matrices must agree with the ones from the host.
"""
import csv
import math
import sys

HZ = 60
T0 = 100.0


def sub(a, b): return (a[0] - b[0], a[1] - b[1], a[2] - b[2])
def add(a, b): return (a[0] + b[0], a[1] + b[1], a[2] + b[2])
def mul(a, s): return (a[0] * s, a[1] * s, a[2] * s)
def dot(a, b): return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]
def cross(a, b): return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])
def unit(a): return mul(a, 1.0 / math.sqrt(dot(a, a)))


def look_at(eye, target, up):
    f = unit(sub(target, eye))
    r = unit(cross(f, up))
    u = cross(r, f)
    z = mul(f, -1.0)
    return [r[0], u[0], z[0], 0.0, r[1], u[1], z[1], 0.0, r[2], u[2], z[2], 0.0,
            -dot(r, eye), -dot(u, eye), -dot(z, eye), 1.0]


# The drive: (seconds, speed at the end in units/s, turn radius (+ left, - right, 0 straight)),
# "chicane", "pause" or "jump" (host B only: the game puts the car back on the track).
# Corners are taken at a steady speed, hard enough (2 g and more) that the roll settles where
# it can be seen.
SEGMENTS = [
    (4.0, 35.0, 0),
    (5.0, 35.0, -45.0),
    (2.0, 38.0, 0),
    (5.0, 38.0, 70.0),
    (1.5, 30.0, 0),
    ("chicane", 4.0, 30.0),
    (1.0, 20.0, 0),
    ("pause", 2.0),
    (4.0, 20.0, 18.0),
    (2.0, 30.0, 0),
    ("jump",),
    (3.0, 30.0, -40.0),
    (2.0, 30.0, 0),
]


def drive_rows(host):
    up = (0.0, 0.0, 1.0) if host == "a" else (0.0, 1.0, 0.0)
    ground = (lambda x, y: (x, y, 0.0)) if host == "a" else (lambda x, y: (y, 0.0, x))
    x = y = yaw = cam_yaw = 0.0
    v = 0.0
    t = T0
    h = 1.0 / HZ
    rows = []

    def emit(tick):
        car = ground(x, y)
        eye = add(add(car, mul(ground(math.cos(cam_yaw), math.sin(cam_yaw)), -7.0)), mul(up, 2.5))
        target = add(car, mul(up, 1.0))
        m = look_at(eye, target, up)
        rows.append([t, tick, *eye, *target, *up, *m])

    for seg in SEGMENTS:
        if seg[0] == "pause":
            for _ in range(int(seg[1] * HZ)):
                t += h
                emit(0)
            continue
        if seg[0] == "jump":
            if host == "b":
                x += 150.0
                y += 40.0
            continue
        if seg[0] == "chicane":
            dur, speed, radius = seg[1], seg[2], None
        else:
            dur, speed, radius = seg
        n = int(dur * HZ)
        v0 = v
        for i in range(n):
            v = v0 + (speed - v0) * (i + 1) / n
            if radius is None:
                rate = (v / 28.0) * math.sin(2 * math.pi * i / n * 2)
            elif radius:
                rate = v / radius
            else:
                rate = 0.0
            yaw += rate * h
            x += v * math.cos(yaw) * h
            y += v * math.sin(yaw) * h
            cam_yaw += (1 - math.exp(-6 * h)) * (yaw - cam_yaw)
            t += h
            emit(1)
    return rows


def write_drive(host, path):
    header = ("t,tick,eye_x,eye_y,eye_z,target_x,target_y,target_z,up_x,up_y,up_z,"
              + ",".join(f"m{k}" for k in range(16)))
    with open(path, "w") as f:
        f.write(header + "\n")
        for r in drive_rows(host):
            f.write(",".join(str(r[1]) if i == 1 else f"{v:.9g}" for i, v in enumerate(r)) + "\n")


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def roll_deg(host, row):
    r = (float(row["m0"]), float(row["m4"]), float(row["m8"]))
    c = r[2] if host == "a" else r[1]
    return -math.degrees(math.asin(max(-1.0, min(1.0, c))))


def agree(native, wine):
    worst = 0.0
    for n, w in zip(native, wine):
        for k in range(16):
            x, y = float(n[f"m{k}"]), float(w[f"m{k}"])
            worst = max(worst, abs(x - y) / max(1.0, abs(x), abs(y)))
    return len(native) == len(wine), worst


def svg_chart(path, series):
    """series: {host: (times, rolls, horizons)}; two panels, roll above horizon."""
    W, H, L, R, T, B, GAP = 900, 560, 70, 20, 40, 40, 50
    ph = (H - T - B - GAP) / 2
    tmin = min(min(s[0]) for s in series.values())
    tmax = max(max(s[0]) for s in series.values())
    colours = {"a": "#c0392b", "b": "#2471a3"}
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{W}" height="{H}" fill="white"/>',
           f'<text x="{W / 2}" y="22" text-anchor="middle" font-size="15">'
           'KRV camera plug-in in the simulated hosts: roll and horizon factor</text>']

    def panel(top, lo, hi, label, idx, ticks):
        def X(t): return L + (t - tmin) / (tmax - tmin) * (W - L - R)
        def Y(v): return top + ph - (v - lo) / (hi - lo) * ph
        out.append(f'<rect x="{L}" y="{top}" width="{W - L - R}" height="{ph}" fill="none" stroke="#888"/>')
        for v in ticks:
            out.append(f'<line x1="{L}" x2="{W - R}" y1="{Y(v):.1f}" y2="{Y(v):.1f}" stroke="#ddd"/>')
            out.append(f'<text x="{L - 6}" y="{Y(v) + 4:.1f}" text-anchor="end">{v:g}</text>')
        s = math.ceil(tmin / 5) * 5
        while s <= tmax:
            out.append(f'<line x1="{X(s):.1f}" x2="{X(s):.1f}" y1="{top}" y2="{top + ph}" stroke="#eee"/>')
            out.append(f'<text x="{X(s):.1f}" y="{top + ph + 14}" text-anchor="middle">{s - tmin:g} s</text>')
            s += 5
        out.append(f'<text x="16" y="{top + ph / 2}" transform="rotate(-90 16 {top + ph / 2})" '
                   f'text-anchor="middle">{label}</text>')
        for host, s3 in series.items():
            pts = " ".join(f"{X(t):.1f},{Y(v):.1f}" for t, v in zip(s3[0], s3[idx]))
            out.append(f'<polyline fill="none" stroke="{colours[host]}" stroke-width="1.6" points="{pts}"/>')

    rmax = max(max(abs(v) for v in s[1]) for s in series.values())
    rlim = max(2.0, math.ceil(rmax + 0.5))
    panel(T, -rlim, rlim, "roll (degrees)", 1, [-rlim, -rlim / 2, 0, rlim / 2, rlim])
    panel(T + ph + GAP, 0.4, 1.05, "horizon factor", 2, [0.4, 0.6, 0.8, 1.0])
    for i, host in enumerate(series):
        x = L + 10 + i * 110
        out.append(f'<line x1="{x}" x2="{x + 24}" y1="{T + 12}" y2="{T + 12}" stroke="{colours[host]}" stroke-width="3"/>')
        out.append(f'<text x="{x + 30}" y="{T + 16}">host {host.upper()}</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def report(svg, groups):
    """One line per second with the hosts side by side, so that the demo fits on a screen."""
    series, tables, verdicts = {}, [], []
    ok = True
    for host, native_path, wine_path in groups:
        native = read_csv(native_path)
        if wine_path == "-":
            # No Wine run (a machine that cannot run 32-bit programs): the core's own rows.
            wine = native
            verdicts.append(f"{host.upper()} not run")
        else:
            wine = read_csv(wine_path)
            same, worst = agree(native, wine)
            verdicts.append(f"{host.upper()} {worst:.2g} "
                            f"({'agree' if same and worst <= 1e-6 else 'DISAGREE'})")
            ok = ok and same and worst <= 1e-6
        times = [i / HZ for i in range(len(wine))]
        rolls = [roll_deg(host, w) for w in wine]
        hor = [float(n["horizon_blend"]) if n["horizon_blend"] else float("nan") for n in native]
        rows = {}
        for i in range(0, len(wine), HZ):
            n = native[i]
            rows[round(times[i])] = (f"{float(n['speed']):6.1f}{math.degrees(float(n['yaw_rate'])):7.1f}"
                                     f"{round(rolls[i], 2) + 0.0:7.2f}{hor[i]:7.3f} {n['path']:<8}")
        tables.append((host, rows))
        series[host] = (times, rolls, hor)
    width = 35
    names = f"{'speed':>6}{'turn':>7}{'roll':>7}{'horiz.':>7} {'path':<8}"
    units = f"{'u/s':>6}{'deg/s':>7}{'deg':>7}{'factor':>7} {'':<8}"
    print("Wine vs native replay, largest relative difference: " + ", ".join(verdicts))

    def line(first, cells):
        return (first + "".join(f"  {c:<{width}}" for c in cells)).rstrip()

    print(line("     ", [f"{'host ' + h.upper():^{width}}" for h, _ in tables]))
    print(line(" time", [names] * len(tables)))
    print(line("    s", [units] * len(tables)))
    for t in sorted(set().union(*(rows for _, rows in tables))):
        print(line(f"{t:5d}", [rows.get(t, "") for _, rows in tables]))
    svg_chart(svg, series)
    print(f"chart: {svg}")
    return 0 if ok else 1


def main(argv):
    if len(argv) == 4 and argv[1] == "drive":
        write_drive(argv[2], argv[3])
        return 0
    if len(argv) >= 6 and argv[1] == "report" and (len(argv) - 3) % 3 == 0:
        groups = [tuple(argv[i:i + 3]) for i in range(3, len(argv), 3)]
        return report(argv[2], groups)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
