#!/usr/bin/env python3
"""The keys' checks on what the render host drew (tests/render/render_keys.sh).

  check_keys.py toggle HOST FRAMES TRACE PLUGIN [BACK]  the view leaves for the game's and comes
                                                 back (not before frame BACK)
  check_keys.py same FRAMES PLUGIN                every frame is the plug-in's (a key that did nothing)
  check_keys.py switch FRAMES PLUGIN              prints the first frame that is not the plug-in's

FRAMES: the render's frames.csv; TRACE: the lap (the game's own matrices); PLUGIN: the native
replay of the lap with the same settings and no key.
"""
import csv
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "render"))
import render  # noqa: E402  (implied: the roll a matrix shows)

BLEND_S = 0.5  # the blend's length (src/control/view_blend.h)
STEEPEST = 1.5  # the smoothstep's steepest slope, in blends per blend length


def matrices(path):
    rows = list(csv.DictReader(open(path)))
    return rows, [[float(r[f"m{k}"]) for k in range(16)] for r in rows]


def f32(v):
    return struct.pack("<f", v)


def same(a, b):
    return all(f32(x) == f32(y) for x, y in zip(a, b))


def direction(m):
    return (-m[2], -m[6], -m[10])


def angle_deg(a, b):
    d = sum(x * y for x, y in zip(a, b)) / math.sqrt(sum(x * x for x in a) * sum(y * y for y in b))
    return math.degrees(math.acos(max(-1.0, min(1.0, d))))


def roll_deg(host, m):
    return render.implied(host, m)[0]


def toggle(host, frames, trace, plugin, back=None):
    _, shown = matrices(frames)
    rows, game = matrices(trace)
    _, own = matrices(plugin)
    n = len(shown)
    if n != len(game) or n != len(own):
        sys.exit(f"FAIL: {n} frames drawn, {len(game)} in the lap, {len(own)} replayed")
    kinds = "".join("P" if same(s, p) and not same(s, g) else "G" if same(s, g) and not same(s, p)
                    else "=" if same(s, p) else "x" for s, g, p in zip(shown, game, own))
    t = [float(r["t"]) for r in rows]
    # Every frame-to-frame change within what the two views do and the blend adds.
    worst = (0.0, 0, "")
    for i in range(1, n):
        h = min(max(t[i] - t[i - 1], 0.0), 1.0 / 30.0)
        blend = STEEPEST * h / BLEND_S * 1.1
        for what, step, diff in (
            ("view direction", lambda a, b: angle_deg(direction(a), direction(b)),
             lambda a, b: angle_deg(direction(a), direction(b))),
            ("roll", lambda a, b: abs(roll_deg(host, a) - roll_deg(host, b)),
             lambda a, b: abs(roll_deg(host, a) - roll_deg(host, b))),
        ):
            allowed = (max(step(own[i - 1], own[i]), step(game[i - 1], game[i])) +
                       blend * diff(own[i], game[i]) + 1e-3)
            got = step(shown[i - 1], shown[i])
            if got > allowed:
                sys.exit(f"FAIL: frame {i}: {what} changed {got:.4f} deg, the blend allows {allowed:.4f}")
            if got / allowed > worst[0]:
                worst = (got / allowed, i, what)
    runs = []
    for i, k in enumerate(kinds):
        if runs and runs[-1][0] == k:
            runs[-1][2] = i + 1
        else:
            runs.append([k, i, i + 1])
    shape = [r[0] for r in runs if r[0] != "="]
    if shape != ["P", "x", "G", "x", "P"]:
        sys.exit("FAIL: the frames are not the plug-in's, a blend, the game's, a blend, the "
                 f"plug-in's again: {' '.join(f'{k}{b}-{e}' for k, b, e in runs)}")
    blends = [b for k, b, e in runs if k == "x"]
    if back is not None and blends[1] < int(back):
        sys.exit(f"FAIL: the view came back from frame {blends[1]} on, before frame {back}")
    for k, b, e in runs:
        if k == "x":
            took = t[e] - t[b - 1]
            if not (BLEND_S * 0.9 <= took <= BLEND_S * 1.25):
                sys.exit(f"FAIL: the blend over frames {b}-{e - 1} took {took:.3f} s, not {BLEND_S} s")
    print(f"ok: {' '.join(f'{k}{b}-{e - 1}' for k, b, e in runs)} (P the plug-in's view, G the "
          f"game's, x the blend); largest step {worst[0]:.2f} of the bound ({worst[2]}, frame {worst[1]})")


def unchanged(frames, plugin, last=None):
    _, shown = matrices(frames)
    _, own = matrices(plugin)
    if last is not None:
        shown, own = shown[:int(last) + 1], own[:int(last) + 1]
    diff = [i for i, (s, p) in enumerate(zip(shown, own)) if not same(s, p)]
    if len(shown) != len(own) or diff:
        sys.exit(f"FAIL: {len(diff)} of {len(shown)} frames are not the plug-in's, from frame "
                 f"{diff[0] if diff else len(own)}")
    print(f"ok: frames 0-{len(shown) - 1} drawn are those of {os.path.basename(plugin)}")


def first_switch(frames, plugin):
    _, shown = matrices(frames)
    _, own = matrices(plugin)
    for i, (s, p) in enumerate(zip(shown, own)):
        if not same(s, p):
            print(i)
            return
    sys.exit("FAIL: no frame differs from the plug-in's with the first file: the key did nothing")


if __name__ == "__main__":
    if sys.argv[1] == "toggle":
        toggle(*sys.argv[2:7])
    elif sys.argv[1] == "same":
        unchanged(*sys.argv[2:5])
    elif sys.argv[1] == "switch":
        first_switch(*sys.argv[2:4])
    else:
        sys.exit(__doc__)
