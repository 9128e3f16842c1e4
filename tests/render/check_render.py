#!/usr/bin/env python3
"""Checks on what ./run render wrote; render_test.sh runs the renders.

  check_render.py pixels HOST OUT TRACE NATIVE.csv STDOUT
  check_render.py disabled HOST OUT TRACE STDOUT
  check_render.py loaders HOST TRACE DLL_OUT DLL_STDOUT EXE_OUT EXE_STDOUT REPLAY.csv LOAD_AT
  check_render.py proxy HOST DLL_OUT DLL_STDOUT PROXY_OUT PROXY_STDOUT
"""
import csv
import json
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "render"))
import render  # noqa: E402

failures = []


def fail(msg):
    failures.append(msg)
    if len(failures) <= 12:
        print(f"FAIL: {msg}")


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def f32(x):
    return struct.unpack("<f", struct.pack("<f", float(x)))[0]


def lines(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f]


def common(host, out, stdout):
    """What every run must have: its files, its pictures, the x87 record, the closing line."""
    info = json.load(open(os.path.join(out, "render.json")))
    for k in ("width", "height", "fov_y_deg", "sky_rgb", "loader"):
        if k not in info:
            fail(f"render.json has no {k}")
    frames = rows(os.path.join(out, "frames.csv"))
    want = ["frame", "t"] + [f"m{k}" for k in range(16)] + ["roll_deg", "tilt_deg", "png"]
    if list(frames[0].keys()) != want:
        fail(f"frames.csv columns {list(frames[0].keys())}")
    saved = [int(r["frame"]) for r in frames if r["png"]]
    gaps = [b - a for a, b in zip([-1] + saved, saved + [len(frames)])]
    if len(saved) < 12 or max(gaps) > 10:
        fail(f"{len(saved)} pictures, largest gap {max(gaps)} frames")
    for r in frames:
        if r["png"] and not os.path.exists(os.path.join(out, r["png"])):
            fail(f"frame {r['frame']}: no {r['png']}")
    for name in ("strip.png", info.get("animation") or "lap.mp4"):
        p = os.path.join(out, name)
        if not os.path.exists(p) or os.path.getsize(p) < 1000:
            fail(f"no {name}")
    # Direct3D left the x87 in single precision; every camera call handed it back so, and
    # MXCSR as it was.
    x87 = info.get("x87", {})
    after = int(x87.get("after_device", "0xffff"), 16)
    if after & 0x300 or int(x87.get("before_device", "0"), 16) & 0x300 != 0x300:
        fail(f"x87 around CreateDevice: {x87}")
    if x87.get("camera_calls") != len(frames) or x87.get("cw_changed") or x87.get("mxcsr_changed"):
        fail(f"x87/MXCSR after the camera calls: {x87}")
    out_lines = lines(stdout)
    last = out_lines[-1] if out_lines else ""
    if not last.startswith(f"render: {len(frames)} frames, horizon tilt against matrix roll: "
                           "largest difference "):
        fail(f"last line: {last!r}")
    return info, frames, out_lines


def cmd_pixels(host, out, trace_path, native_path, stdout):
    info, frames, out_lines = common(host, out, stdout)
    if out_lines[:3] != ["box: none", "hooks: camera=yes tick=yes",
                         "redirect: -1000" if host == "a" else "redirect: none"]:
        fail(f"host lines {out_lines[:3]}")
    trace = rows(trace_path)
    native = rows(native_path)
    if len(native) != len(frames) or len(trace) != len(frames):
        fail(f"{len(frames)} frames against {len(trace)} trace rows, {len(native)} native")
        return
    worst = 0.0
    levelled_frames = 0
    for r, t in zip(frames, trace):
        if not r["png"]:
            continue
        f = int(r["frame"])
        m = [float(r[f"m{k}"]) for k in range(16)]
        want_tilt, want_offset, bw = render.implied(host, m)
        fit = render.fit_horizon(render.sky_counts_png(os.path.join(out, r["png"])))
        if fit is None:
            fail(f"frame {f}: no horizon in the picture")
            continue
        tilt, offset = fit
        worst = max(worst, abs(tilt - want_tilt))
        if abs(tilt - want_tilt) > 0.2:
            fail(f"frame {f}: horizon tilt {tilt:.3f} deg, the matrix implies {want_tilt:.3f}")
        if not r["tilt_deg"] or abs(float(r["tilt_deg"]) - tilt) > 0.01:
            fail(f"frame {f}: frames.csv tilt {r['tilt_deg']} against the picture's {tilt:.4f}")
        if abs(float(r["roll_deg"]) - want_tilt) > 1e-3:
            fail(f"frame {f}: roll_deg {r['roll_deg']} against {want_tilt:.4f}")
        host_m = [f32(t[f"m{k}"]) for k in range(16)]
        levelled = abs(bw) < 1e-3 and max(abs(a - b) for a, b in zip(m, host_m)) > 1e-4
        levelled_frames += levelled
        if levelled and abs(offset) > 2.0:
            fail(f"frame {f}: levelled view, horizon {offset:.2f} px from the centre")
        if abs(offset - want_offset) > 2.0:
            fail(f"frame {f}: horizon {offset:.2f} px below the centre, matrix says {want_offset:.2f}")
    # The lap's parts: the long straight, and the second half of every corner.
    segs = render.demo_segments(host)
    straight = segs[0]
    checked = {"straight": 0, "corner": 0}
    for r in frames:
        if not r["png"]:
            continue
        f = int(r["frame"])
        tilt = float(r["tilt_deg"])
        if straight[1] <= f < straight[1] + straight[2]:
            checked["straight"] += 1
            if abs(tilt) >= 0.1:
                fail(f"frame {f}: on the straight the horizon tilts {tilt:.3f} deg")
        for kind, start, n in segs:
            if kind == "corner" and start + n // 2 <= f < start + n:
                checked["corner"] += 1
                controller = float(native[f]["roll_angle"])
                if abs(tilt) < 2.0 or (tilt > 0) != (controller > 0):
                    fail(f"frame {f}: steady corner, horizon tilt {tilt:.3f} deg, controller's "
                         f"roll {math.degrees(controller):.3f} deg")
    if checked["straight"] < 10 or checked["corner"] < 20 or levelled_frames < 100:
        fail(f"too few frames on the lap's parts: {checked}, levelled {levelled_frames}")
    print(f"{len(frames)} frames, pictures measured: largest tilt difference {worst:.3f} deg; "
          f"{levelled_frames} levelled, straight {checked['straight']} and steady-corner "
          f"{checked['corner']} pictures")


def look_at(eye, target, up):
    sub = lambda a, b: [a[i] - b[i] for i in range(3)]
    cross = lambda a, b: [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                          a[0] * b[1] - a[1] * b[0]]
    unit = lambda a: [x / math.sqrt(sum(y * y for y in a)) for x in a]
    dot = lambda a, b: sum(x * y for x, y in zip(a, b))
    fw = unit(sub(target, eye))
    r = unit(cross(fw, up))
    u = cross(r, fw)
    z = [-x for x in fw]
    return [r[0], u[0], z[0], 0, r[1], u[1], z[1], 0, r[2], u[2], z[2], 0,
            -dot(r, eye), -dot(u, eye), -dot(z, eye), 1]


def cmd_disabled(host, out, trace_path, stdout):
    info, frames, out_lines = common(host, out, stdout)
    if out_lines[:2] != ["box: none", "hooks: camera=no tick=no"]:
        fail(f"host lines {out_lines[:2]}")
    trace = rows(trace_path)
    for r, t in zip(frames, trace):
        m = [f32(r[f"m{k}"]) for k in range(16)]
        if m != [f32(t[f"m{k}"]) for k in range(16)]:
            fail(f"frame {r['frame']}: not the game's own matrix")
        v = lambda p: [f32(t[f"{p}_{c}"]) for c in "xyz"]
        eye = v("eye")
        own = look_at(eye, v("target"), v("up"))
        # The arguments are the floats of the trace's values: the axes move by float rounding,
        # the translation by that times the eye's distance from the origin.
        scale = [1.0] * 12 + [1.0 + math.sqrt(sum(x * x for x in eye))] * 4
        err = max(abs(a - b) / s_ for a, b, s_ in zip(m, own, scale))
        if err > 1e-5:
            fail(f"frame {r['frame']}: {err:.2g} from the look-at of the routine's arguments")
    if len(frames) != len(trace):
        fail(f"{len(frames)} frames for {len(trace)} trace rows")
    print(f"{len(frames)} frames, every one the game's own look-at")


def cmd_loaders(host, trace_path, dll_out, dll_stdout, exe_out, exe_stdout, replay_path, load_at):
    _, dll, dll_lines = common(host, dll_out, dll_stdout)
    _, exe, exe_lines = common(host, exe_out, exe_stdout)
    head = [x for x in dll_lines if x.startswith(("box:", "hooks:"))]
    if head != [x for x in exe_lines if x.startswith(("box:", "hooks:"))]:
        fail(f"dll and exe loaders differ: {head} against {exe_lines[:3]}")
    if head != ["box: none", "hooks: camera=yes tick=yes"]:
        fail(f"host lines {head}")
    replay = rows(replay_path)
    if len(replay) != len(dll):
        fail(f"{len(dll)} rendered frames against {len(replay)} replayed")
    for a, b in zip(dll, replay):
        if [a[f"m{k}"] for k in range(16)] != [b[f"m{k}"] for k in range(16)] or a["frame"] != b["frame"]:
            fail(f"frame {a['frame']}: the render host's row differs from replay --wine's")
    # Loaded by the executable mid-lap: the game's own camera until then, the plug-in's later.
    load_at = int(load_at)
    trace = rows(trace_path)
    for a, t in zip(exe[:load_at], trace):
        if [f32(a[f"m{k}"]) for k in range(16)] != [f32(t[f"m{k}"]) for k in range(16)]:
            fail(f"frame {a['frame']}: not the game's own camera before the plug-in was loaded")
    rolled = sum(1 for a in exe[load_at:] if abs(float(a["roll_deg"])) > 0.5)
    if rolled == 0:
        fail("the plug-in loaded mid-lap never rolled the view")
    print(f"{len(dll)} frames: dll rows equal replay --wine's; exe loader: same lines, "
          f"{rolled} rolled frames after frame {load_at}")


def cmd_proxy(host, dll_out, dll_stdout, proxy_out, proxy_stdout):
    """Loaded by the proxy d3d9.dll from scripts/: the same lines, matrices and pictures as the
    direct load, and the horizon in each picture where the matrix puts it."""
    _, dll, dll_lines = common(host, dll_out, dll_stdout)
    info, proxy, proxy_lines = common(host, proxy_out, proxy_stdout)
    head = lambda ls: [x for x in ls if x.startswith(("box:", "hooks:", "redirect:"))]
    want = ["box: none", "hooks: camera=yes tick=yes",
            "redirect: -1000" if host == "a" else "redirect: none"]
    if head(proxy_lines) != want or head(dll_lines) != want:
        fail(f"host lines: proxy {head(proxy_lines)}, dll {head(dll_lines)}")
    if info.get("loader") != "proxy":
        fail(f"render.json loader {info.get('loader')!r}")
    if len(proxy) != len(dll):
        fail(f"{len(proxy)} frames through the proxy against {len(dll)} loaded directly")
    worst, rolled = 0.0, 0
    for a, b in zip(proxy, dll):
        if [a[f"m{k}"] for k in range(16)] != [b[f"m{k}"] for k in range(16)]:
            fail(f"frame {a['frame']}: the matrix differs from the direct load's")
        if not a["png"]:
            continue
        counts = render.sky_counts_png(os.path.join(proxy_out, a["png"]))
        if counts != render.sky_counts_png(os.path.join(dll_out, b["png"])):
            fail(f"frame {a['frame']}: the picture differs from the direct load's")
        m = [float(a[f"m{k}"]) for k in range(16)]
        want_tilt, _, _ = render.implied(host, m)
        fit = render.fit_horizon(counts)
        if fit is None:
            fail(f"frame {a['frame']}: no horizon in the picture")
            continue
        worst = max(worst, abs(fit[0] - want_tilt))
        if abs(fit[0] - want_tilt) > 0.2:
            fail(f"frame {a['frame']}: horizon tilt {fit[0]:.3f} deg, the matrix implies {want_tilt:.3f}")
        rolled += abs(want_tilt) > 0.5
    if rolled == 0:
        fail("the plug-in loaded through the proxy never rolled the view")
    print(f"{len(proxy)} frames through the proxy loader: matrices and pictures as loaded directly; "
          f"largest tilt difference {worst:.3f} deg, {rolled} rolled pictures")


def main(argv):
    cmds = {"pixels": (cmd_pixels, 5), "disabled": (cmd_disabled, 4), "loaders": (cmd_loaders, 8),
            "proxy": (cmd_proxy, 5)}
    if len(argv) < 2 or argv[1] not in cmds or len(argv) - 2 != cmds[argv[1]][1]:
        print(__doc__, file=sys.stderr)
        return 2
    cmds[argv[1]][0](*argv[2:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
