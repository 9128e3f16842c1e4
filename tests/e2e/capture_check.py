#!/usr/bin/env python3
"""The checks of capture.sh over what the host, the plug-in and the native replay wrote."""
import csv
import os
import struct
import sys

MARK = "# KRV.CameraMod capture: host="


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def f32(text):
    return struct.unpack("<f", struct.pack("<f", float(text)))[0]


def rows(path):
    """Data rows of a trace, as lists of floats (comment and header lines left out)."""
    out = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line or line.startswith("#") or line.startswith("t,"):
                continue
            out.append([f32(v) for v in line.split(",")])
    return out


def host_matrices(out_txt):
    """The matrices the host got back, from its CSV lines (frame,,,,...,m0..m15)."""
    found = []
    with open(out_txt) as f:
        for line in f:
            fields = line.rstrip("\n").split(",")
            if fields[0].isdigit() and len(fields) == 26:
                found.append([f32(v) for v in fields[10:26]])
    return found


def replay_matrices(path):
    with open(path) as f:
        return [[f32(v) for v in r[10:26]] for r in list(csv.reader(f))[1:]]


def log(folder):
    path = os.path.join(folder, "KRV.CameraMod.log")
    if not os.path.exists(path):
        fail("no log in " + folder)
    with open(path, encoding="latin-1") as f:
        return [l.rstrip("\r\n") for l in f if l.strip()]


def same_inputs(captured, trace, what):
    """The captured rows are the trace's, bit for bit, but for host B's target (not passed)
    and the tick, which the capture writes as 0 or 1."""
    for i, (c, t) in enumerate(zip(captured, trace)):
        want = list(t)
        want[1] = 1.0 if t[1] else 0.0
        got = list(c)
        if HOST == "b":
            want[5:8] = got[5:8] = [0.0, 0.0, 0.0]
            if i == 0:  # host B's first update reads no clock: the capture has none to write
                want[0] = got[0]
        if [struct.pack("<f", v) for v in got] != [struct.pack("<f", v) for v in want]:
            fail(f"{what}: row {i} differs from the trace:\n  {got}\n  {want}")


def finished_ok(folder):
    with open(os.path.join(folder, "out.txt")) as f:
        text = f.read()
    if "check: failures=0" not in text or "hooks: camera=yes tick=yes" not in text:
        fail(f"the game in {folder} did not run its lap cleanly:\n{text[-600:]}")
    return host_matrices(os.path.join(folder, "out.txt"))


def header_host(path):
    with open(path) as f:
        first = f.readline().rstrip("\n")
    if first != MARK + HOST:
        fail(f"{path} starts with {first!r}, not the capture line for host {HOST}")


HOST = ""


def main():
    global HOST
    what = sys.argv[1]
    if what == "long":  # a longer lap: the trace again and again, the clock going on
        trace, times = sys.argv[2], int(sys.argv[3])
        with open(trace) as f:
            lines = [l.rstrip("\n") for l in f if l.strip()]
        header, body = lines[0], lines[1:]
        t0 = float(body[0].split(",")[0])
        span = float(body[-1].split(",")[0]) - t0 + 1.0 / 60
        print(header)
        for k in range(times):
            for l in body:
                fields = l.split(",")
                fields[0] = "%.9g" % f32(float(fields[0]) + k * span)
                print(",".join(fields))
        return

    if what == "roundtrip":
        HOST, folder, trace = sys.argv[2], sys.argv[3], sys.argv[4]
        capture = os.path.join(folder, "KRV.CameraMod.capture.csv")
        header_host(capture)
        shown = finished_ok(folder)
        captured, lap = rows(capture), rows(trace)
        if len(captured) != len(lap):
            fail(f"{len(captured)} rows captured of the lap's {len(lap)}")
        same_inputs(captured, lap, "capture")
        replayed = replay_matrices(os.path.join(folder, "replay.csv"))
        diffs = sum(1 for a, b in zip(shown, replayed) if a != b)
        if len(replayed) != len(shown) or diffs:
            fail(f"the replay of the capture differs from what the host got in {diffs} frames")
        lines = log(folder)
        want_end = f"{len(lap)} frames written, 0 dropped"
        if len(lines) != 2 or not lines[0].startswith("capture: writing ") or not lines[1].endswith(want_end):
            fail(f"log: {lines}")
        print(f"ok: {len(lap)} frames captured and replayed natively, matrices identical to the host's (difference 0)")
        return

    if what == "failures":
        HOST, root = sys.argv[2], sys.argv[3]
        plain = finished_ok(os.path.join(root, "plain"))
        cases = [("nofolder", "capture: off: cannot open ", "Path not found"),
                 ("full", "capture: stopped: cannot write ", "(error 112)"),
                 ("cap", "capture: stopped at the size cap (CaptureMaxMB=1): ", " dropped"),
                 ("cap15", "capture: stopped at the size cap (CaptureMaxMB=1.5): ", " dropped")]
        for name, start, part in cases:
            folder = os.path.join(root, name)
            shown = finished_ok(folder)
            if name in ("nofolder", "full") and shown != plain:
                fail(f"{name}: the game's frames differ from a run without capture")
            lines = log(folder)
            stops = [l for l in lines if not l.startswith("capture: writing ")]
            if len(stops) != 1 or not stops[0].startswith(start) or part not in stops[0]:
                fail(f"{name}: log says {lines}")
            capture = os.path.join(folder, "KRV.CameraMod.capture.csv")
            if name == "cap15" and not lines[0].endswith(f" (host {HOST}, at most 1.5 MB)"):
                fail(f"{name}: the log's first line says {lines[0]!r}")
            if name in ("full", "cap", "cap15"):
                with open(capture, "rb") as f:
                    data = f.read()
                counted = int(stops[0].split("; " if name == "full" else "): ")[-1].split()[0])
                if not data.endswith(b"\n"):
                    fail(f"{name}: the file ends mid-line (the log counts {counted} frames)")
                if counted != len(rows(capture)):
                    fail(f"{name}: the log counts {counted} frames, the file holds "
                         f"{len(rows(capture))} rows")
            print(f"ok: {name}: {stops[0]}")
        capture = os.path.join(root, "cap", "KRV.CameraMod.capture.csv")
        size = os.path.getsize(capture)
        with open(capture, "rb") as f:
            data = f.read()
        if size > 1 << 20 or not data.endswith(b"\n"):
            fail(f"the capped capture is {size} bytes, or ends mid-line")
        with open(os.path.join(root, "cap", "replay.err")) as f:
            err = f.read()
        if err:
            fail("the capped capture does not read back cleanly: " + err)
        print(f"ok: the capped capture: {size} bytes, whole lines, replays")
        two = log(os.path.join(root, "two"))
        finished_ok(os.path.join(root, "two"))
        with open(os.path.join(root, "two", "second.txt")) as f:
            if "check: failures=0" not in f.read():
                fail("the second game did not run its lap cleanly")
        taken = [l for l in two if l.startswith("capture: off: cannot open ") and "(error 32)" in l]
        if len(two) != 3 or len(taken) != 1 or not two[0].startswith("capture: writing ") or \
                not two[-1].startswith("capture: ended: "):
            fail(f"two games in one folder: the log says {two}")
        print(f"ok: a second game in the folder: {taken[0]}")
        return

    if what == "queue":
        folder, trace, held = sys.argv[2], sys.argv[3], int(sys.argv[4])
        with open(os.path.join(folder, "out.txt")) as f:
            text = f.read()
        if "check: held-threads=1" not in text or "check: failures=0" not in text:
            fail("the writer was not held, or the game failed:\n" + text[-600:])
        capture = os.path.join(folder, "KRV.CameraMod.capture.csv")
        with open(capture) as f:
            notes = [l for l in f if l.startswith("# ") and "dropped" in l]
        dropped = sum(int(l.split()[1]) for l in notes)
        lap = rows(trace)
        got = rows(capture)
        # The queue holds 1024 updates; one more waits for its clock reading.
        if dropped != held - 1024 - 1 + 1 or len(got) + dropped != len(lap) or len(notes) != 1:
            fail(f"dropped {dropped} in {len(notes)} notes, {len(got)} rows of {len(lap)}")
        lines = log(folder)
        if not lines[-1].endswith(f"{len(got)} frames written, {dropped} dropped"):
            fail(f"log: {lines}")
        with open(os.path.join(folder, "replay.err")) as f:
            err = f.read()
        if err or len(replay_matrices(os.path.join(folder, "replay.csv"))) != len(got):
            fail("the capture with a gap does not replay: " + err)
        print(f"ok: writer held for {held} frames: {dropped} dropped and counted, {len(got)} written, the lap went on")
        return

    if what == "queue_end":
        folder, trace = sys.argv[2], sys.argv[3]
        capture = os.path.join(folder, "KRV.CameraMod.capture.csv")
        with open(capture) as f:
            lines = [l.rstrip("\n") for l in f]
        notes = [(i, int(l.split()[1])) for i, l in enumerate(lines)
                 if l.startswith("# ") and "dropped" in l]
        got, lap = rows(capture), rows(trace)
        logged = log(folder)[-1]
        dropped = len(lap) - len(got)
        if not logged.endswith(f"{len(got)} frames written, {dropped} dropped"):
            fail(f"log: {logged}, with {len(got)} rows of the lap's {len(lap)} in the file")
        if notes != [(len(lines) - 1, dropped)]:
            fail(f"the file's drop notes {notes} (line, frames) do not end it with the "
                 f"{dropped} frames dropped after its last row")
        print(f"ok: writer held to the end: {len(got)} rows, the file ends: {lines[-1]}")
        return

    if what == "killed":
        folder, trace, at = sys.argv[2], sys.argv[3], int(sys.argv[4])
        capture = os.path.join(folder, "KRV.CameraMod.capture.csv")
        with open(capture, "rb") as f:
            data = f.read()
        got, lap = rows(capture), rows(trace)
        HOST = "a" if "host=a" in data.decode()[:40] else "b"
        # Frames 0..at-1 were updates; the last of them waited for its clock reading.
        if not data.endswith(b"\n") or len(got) != at - 1:
            ends = data.endswith(b"\n")
            fail(f"killed at frame {at}: {len(got)} whole rows, ends with a line feed: {ends}")
        same_inputs(got, lap, "killed capture")
        with open(os.path.join(folder, "replay.err")) as f:
            err = f.read().strip()
        want = f"line {at + 1}: the last line is cut off"  # two lines before the rows
        if want not in err or len(replay_matrices(os.path.join(folder, "replay.csv"))) != at - 2:
            fail(f"the cut copy: replay said {err!r}")
        print(f"ok: killed at frame {at}: {len(got)} whole rows; a copy cut mid-line: {err}")
        return
    if what == "refused":
        root = sys.argv[2]
        with open(os.path.join(root, "cases.txt")) as f:
            cases = [l.rstrip("\n").split("|") for l in f if l.strip()]
        for name, why in cases:
            folder = os.path.join(root, name)
            finished_ok(folder)
            with open(os.path.join(folder, "KRV.CameraMod.ini"), "rb") as a, \
                    open(os.path.join(folder, "ini.orig"), "rb") as b:
                if a.read() != b.read():
                    fail(f"{name}: the settings file was overwritten")
            with open(os.path.join(folder, "b.ini"), "rb") as b:
                if b.read() != b"[Roll]\nMaxRollDeg=4\n":
                    fail(f"{name}: the CompareFile was overwritten")
            lines = log(folder)
            if len(lines) != 1 or not lines[0].startswith("capture: off: ") or \
                    not lines[0].endswith(why):
                fail(f"{name}: log says {lines}, not one line ending {why!r}")
            print(f"ok: {name}: {lines[0]}")
        return
    if what == "names":
        root, deep = sys.argv[2], sys.argv[3]
        for folder, name in ((os.path.join(root, "utf8"), "läp-ü.csv"),
                             (os.path.join(root, "ansi"), "läp.csv"),
                             (os.path.join(root, "long"), os.path.join(deep, "lap.csv"))):
            finished_ok(folder)
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                fail(f"no {name} in {folder}: {sorted(os.listdir(folder))}")
            header_host(path)
            lines = log(folder)
            if not lines or not lines[0].startswith("capture: writing "):
                fail(f"{folder}: log says {lines}")
            print(f"ok: {name[-20:]} written, log: {lines[0][:60]}...")
        return
    fail("unknown check " + what)


if __name__ == "__main__":
    main()
