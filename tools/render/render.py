#!/usr/bin/env python3
"""The render host's Linux side.

  render.py moments a|b demo|trace TRACE.csv
      the five moments of the lap for the filmstrip: "F,F,F,F,F NAME,NAME,..."
  render.py finish a|b LOADER EVERY WORKDIR OUTDIR "MOMENTS"
      from what the host wrote (frames_host.csv, columns.u16, host.txt, the pictures): writes
      frames.csv, render.json, strip.png and lap.mp4 into OUTDIR and prints the render: line

The horizon in a picture is the lower edge of the flat sky: every column holds as many sky
pixels as there are rows above the horizon there, and a line fitted through those counts is the
horizon as drawn. The matrix implies a tilt too: in pixel rows the horizon of level ground has
slope (right.W)/(up.W) (W the world's up). Both are given as the horizon's angle on screen,
counter-clockwise positive; for a level view that is the camera's roll the other way round.
"""
import array
import csv
import json
import math
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "demo"))

WIDTH, HEIGHT, FOV_Y_DEG = 640, 480, 60.0
SKY_RGB = (112, 168, 226)  # the render host's kSky*
HZ = 60
MIN_COLUMNS = 16


def world_up(host):
    return (0.0, 0.0, 1.0) if host == "a" else (0.0, 1.0, 0.0)


def focal_px():
    return (HEIGHT / 2) / math.tan(math.radians(FOV_Y_DEG / 2))


def implied(host, m):
    """(tilt in degrees, horizon rows below the centre, view-direction height) from a matrix."""
    w = world_up(host)
    r = (m[0], m[4], m[8])
    u = (m[1], m[5], m[9])
    b = (m[2], m[6], m[10])
    rw = sum(x * y for x, y in zip(r, w))
    uw = sum(x * y for x, y in zip(u, w))
    bw = sum(x * y for x, y in zip(b, w))
    tilt = -math.degrees(math.atan2(rw, uw))
    offset = -focal_px() * bw / uw if uw > 1e-9 else float("nan")
    return tilt, offset, bw


def fit_horizon(counts):
    """counts[x]: sky pixels in column x. Returns (tilt_deg, rows below the centre) or None."""
    pts = [(x + 0.5, c) for x, c in enumerate(counts) if 0 < c < HEIGHT]
    if len(pts) < MIN_COLUMNS:
        return None
    n = len(pts)
    mx = sum(p[0] for p in pts) / n
    my = sum(p[1] for p in pts) / n
    sxx = sum((p[0] - mx) ** 2 for p in pts)
    sxy = sum((p[0] - mx) * (p[1] - my) for p in pts)
    slope = sxy / sxx
    at_centre = my + slope * (WIDTH / 2 - mx)
    return math.degrees(math.atan(-slope)), at_centre - HEIGHT / 2


def sky_counts_png(path):
    """The per-column sky counts of a saved picture (Pillow, no pixel loops in Python)."""
    from PIL import Image, ImageChops
    im = Image.open(path).convert("RGB")
    bands = [b.point(lambda v, k=k: 255 if v == k else 0) for b, k in zip(im.split(), SKY_RGB)]
    mask = ImageChops.multiply(ImageChops.multiply(bands[0], bands[1]), bands[2])
    col = mask.convert("F").resize((im.width, 1), Image.BOX)
    return [round(v * im.height / 255.0) for v in col.getdata()]


# --- the moments of the lap ------------------------------------------------------------------

NAMES = ["straight", "corner entry", "steady corner", "corner exit", "chicane"]


def demo_segments(host):
    """[(kind, first frame, frames)] of the demo's lap; kind straight/corner/chicane/pause."""
    import demo
    out, f = [], 0
    for seg in demo.SEGMENTS:
        if seg[0] == "jump":
            continue
        if seg[0] == "pause":
            n = int(seg[1] * demo.HZ)
            out.append(("pause", f, n))
        elif seg[0] == "chicane":
            n = int(seg[1] * demo.HZ)
            out.append(("chicane", f, n))
        else:
            n = int(seg[0] * demo.HZ)
            out.append(("corner" if seg[2] else "straight", f, n))
        f += n
    return out


def demo_moments(host):
    segs = demo_segments(host)
    straight = segs[0]
    ci = next(i for i, s in enumerate(segs) if s[0] == "corner")
    corner, after = segs[ci], segs[ci + 1]
    chicane = next(s for s in segs if s[0] == "chicane")
    return [straight[1] + int(3.0 * HZ), corner[1] + int(0.5 * HZ), corner[1] + int(3.5 * HZ),
            after[1] + int(0.5 * HZ), chicane[1] + int(1.0 * HZ)]


def read_trace(path):
    with open(path, newline="") as f:
        return [{k: float(v) for k, v in r.items()} for r in csv.DictReader(f)]


def trace_moments(rows):
    # Any other trace: five evenly spaced moments, named by the time only.
    n = len(rows)
    return [min(n - 1, int(n * k / 6)) for k in range(1, 6)]


def cmd_moments(host, lap, trace):
    try:
        rows = read_trace(trace)
    except (ValueError, TypeError, KeyError, OSError):
        rows = []  # the render host reads it again and says what is wrong with it
    if not rows:
        print("0,0,0,0,0 " + ",".join(["moment"] * 5))
        return 0
    if lap == "demo":
        frames, names = demo_moments(host), NAMES
    else:
        frames, names = trace_moments(rows), ["moment"] * 5
    frames = [min(max(0, f), len(rows) - 1) for f in frames]
    print(",".join(str(f) for f in frames) + " " + ",".join(n.replace(" ", "-") for n in names))
    return 0


# --- finishing a run -------------------------------------------------------------------------

def host_lines(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f]


def x87_report(lines):
    rep = {}
    for line in lines:
        if line.startswith("check: x87 "):
            for kv in line[len("check: x87 "):].split():
                k, v = kv.split("=")
                rep[k.replace("-", "_")] = v
    out = {}
    if "before_device" in rep:
        out["before_device"] = rep["before_device"]
        out["after_device"] = rep["after_device"]
    for k in ("camera_calls", "cw_changed", "mxcsr_changed"):
        if k in rep:
            out[k] = int(rep[k])
    return out


def label(draw, xy, text, font):
    x, y = xy
    draw.rectangle([x, y, x + 6 * len(text) + 6, y + 13], fill=(0, 0, 0))
    draw.text((x + 3, y + 1), text, fill=(255, 255, 255), font=font)


def make_strip(out, host, moments, names, rows_by_frame):
    from PIL import Image, ImageDraw, ImageFont
    font = ImageFont.load_default()
    left, top, gap = 92, 22, 4
    tw, th = 320, 240  # thumbnails
    W = left + len(moments) * (tw + gap)
    H = top + 2 * (th + gap)
    strip = Image.new("RGB", (W, H), (24, 24, 28))
    d = ImageDraw.Draw(strip)
    d.text((8, 5), f"host {host.upper()}: the game's own camera (plug-in off) above, "
                   "the KRV camera below", fill=(230, 230, 230), font=font)
    for row, (title, prefix) in enumerate((("game camera", "own"), ("KRV camera", "frame"))):
        y = top + row * (th + gap)
        d.text((8, y + th // 2 - 6), title, fill=(230, 230, 230), font=font)
        for i, (f, name) in enumerate(zip(moments, names)):
            x = left + i * (tw + gap)
            pic = os.path.join(out, f"{prefix}_{f:05d}.png")
            if os.path.exists(pic):
                strip.paste(Image.open(pic).convert("RGB").resize((tw, th), Image.LANCZOS), (x, y))
            r = rows_by_frame[f]
            m = r["own"] if row == 0 else r["m"]
            roll = implied(host, m)[0] + 0.0
            roll = 0.0 if abs(roll) < 0.05 else roll
            label(d, (x + 2, y + 2), f"{name}", font)
            label(d, (x + 2, y + th - 16), f"t {r['t'] - rows_by_frame[0]['t']:5.2f} s  "
                  f"roll {roll:+.1f} deg", font)
    path = os.path.join(out, "strip.png")
    strip.save(path)
    return path


def make_animation(out, pictures, every):
    path = os.path.join(out, "lap.mp4")
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg or not pictures:
        return None
    listing = os.path.join(out, ".frames.txt")
    with open(listing, "w") as f:
        for p in pictures:
            f.write(f"file '{p}'\nduration {every / HZ:.6f}\n")
        f.write(f"file '{pictures[-1]}'\n")
    try:
        subprocess.run([ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "concat",
                        "-safe", "0", "-i", listing, "-r", str(HZ // every), "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", "-preset", "veryfast", path],
                       cwd=out, check=True, timeout=120, stdin=subprocess.DEVNULL)
    except (subprocess.SubprocessError, OSError) as e:
        print(f"render: animation not made: {e}", file=sys.stderr)
        return None
    finally:
        os.remove(listing)
    return path


def fixed4(v):
    s = f"{v:.4f}"
    return "0.0000" if s == "-0.0000" else s


def cmd_finish(host, loader, every, work, out, moments_arg):
    out = os.path.abspath(out)
    frames_part, names_part = moments_arg.split(" ")
    moments = [int(x) for x in frames_part.split(",")]
    names = [n.replace("-", " ") for n in names_part.split(",")]
    trace = read_trace(os.path.join(work, "trace.csv"))
    with open(os.path.join(work, "frames_host.csv"), newline="") as f:
        host_rows = list(csv.DictReader(f))
    cols = array.array("H")
    with open(os.path.join(work, "columns.u16"), "rb") as f:
        cols.frombytes(f.read())
    if len(cols) != len(host_rows) * WIDTH:
        print(f"render: {len(cols) // WIDTH} frames of columns for {len(host_rows)} frames",
              file=sys.stderr)
        return 1
    lines = host_lines(os.path.join(work, "host.txt"))

    worst = 0.0
    measured = 0
    rows_by_frame = {}
    pictures = []
    every = int(every)
    with open(os.path.join(out, "frames.csv"), "w", newline="") as f:
        f.write("frame,t," + ",".join(f"m{k}" for k in range(16)) + ",roll_deg,tilt_deg,png\n")
        for i, r in enumerate(host_rows):
            m = [float(r[f"m{k}"]) for k in range(16)]
            roll = implied(host, m)[0]
            fit = fit_horizon(cols[i * WIDTH:(i + 1) * WIDTH])
            tilt = ""
            if fit:
                tilt = fixed4(fit[0])
                worst = max(worst, abs(fit[0] - roll))
                measured += 1
            png = r["png"]
            if png:
                pictures.append(png)
            f.write(f"{r['frame']},{r['t']}," + ",".join(r[f"m{k}"] for k in range(16)) +
                    f",{fixed4(roll)},{tilt},{png}\n")
            rows_by_frame[int(r["frame"])] = {
                "t": float(r["t"]), "m": m,
                "own": [trace[i][f"m{k}"] for k in range(16)]}
    # The regular pictures (the filmstrip's extra ones aside) make the animation.
    regular = [p for p in pictures if int(p[6:11]) % every == 0]
    strip = make_strip(out, host, moments, names, rows_by_frame)
    anim = make_animation(out, regular, every)
    info = {
        "width": WIDTH, "height": HEIGHT, "fov_y_deg": FOV_Y_DEG, "sky_rgb": list(SKY_RGB),
        "loader": loader, "host": host, "frames": len(host_rows), "pictures": len(pictures),
        "picture_every": every, "frames_with_horizon": measured,
        "largest_tilt_difference_deg": round(worst, 4),
        "x87": x87_report(lines),
        "strip": {"file": "strip.png", "frames": moments, "moments": names},
        "animation": os.path.basename(anim) if anim else None,
    }
    with open(os.path.join(out, "render.json"), "w") as f:
        json.dump(info, f, indent=2)
        f.write("\n")
    print(f"strip: {strip}", file=sys.stderr)
    if anim:
        print(f"animation: {anim}", file=sys.stderr)
    print(f"render: {len(host_rows)} frames, horizon tilt against matrix roll: "
          f"largest difference {worst:.3f} deg")
    return 0


def main(argv):
    if len(argv) == 5 and argv[1] == "moments":
        return cmd_moments(argv[2], argv[3], argv[4])
    if len(argv) == 8 and argv[1] == "finish":
        return cmd_finish(*argv[2:8])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
