#!/usr/bin/env python3
"""The replay tool on whole traces (shape, paths, determinism) and on bad traces (errors)."""
import csv
import io
import os
import subprocess
import sys
import tempfile

REPLAY, TRACES = sys.argv[1], sys.argv[2]
OUT_HEADER = ("frame,path,roll_angle,roll_target,horizon_blend,speed,yaw_rate,heading_x,heading_y,"
              "heading_z," + ",".join(f"m{k}" for k in range(16)))
PATHS = {"a": {"seed", "held", "release", "control"},
         "b": {"seed", "prime", "held", "jump", "ticked", "unticked"}}
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def replay(*args):
    return subprocess.run([REPLAY, *args], capture_output=True, text=True)


def run_trace(host, name, expect_paths):
    path = os.path.join(TRACES, name)
    r = replay("--host", host, path)
    check(r.returncode == 0, f"{name}: exit {r.returncode}: {r.stderr}")
    lines = r.stdout.splitlines()
    with open(path) as f:
        n_in = sum(1 for line in f if line.strip()) - 1
    check(lines[0] == OUT_HEADER, f"{name}: output header")
    check(len(lines) == n_in + 1, f"{name}: {len(lines) - 1} output rows for {n_in} input rows")
    rows = list(csv.reader(io.StringIO("\n".join(lines[1:]))))
    paths = [row[1] for row in rows]
    check(all(len(row) == 26 for row in rows), f"{name}: 26 columns per row")
    check([int(row[0]) for row in rows] == list(range(n_in)), f"{name}: frames 0..n-1")
    check(set(paths) <= PATHS[host], f"{name}: paths {set(paths)}")
    check(set(expect_paths) <= set(paths), f"{name}: expected paths {expect_paths}, got {set(paths)}")
    check(paths[0] == "seed" and (host == "a" or paths[1] == "prime"), f"{name}: start-up paths")
    check(replay("--host", host, path).stdout == r.stdout, f"{name}: output not repeatable")
    return rows


rows = run_trace("a", "a_straight.csv", {"control"})
check(all(float(r[2]) == 0.0 for r in rows), "a_straight: roll stays 0")
rows = run_trace("a", "a_circle.csv", {"control"})
check(-0.13 < float(rows[-1][2]) < -0.10, f"a_circle: settled roll {rows[-1][2]}")
check(all(float(r[4]) == 1.0 for r in rows), "a_circle: horizon blend 1")
run_trace("a", "a_chicane.csv", {"control"})
rows = run_trace("a", "a_pause.csv", {"held", "release", "control"})
run_trace("a", "a_ticks.csv", {"release", "control"})
rows = run_trace("b", "b_circle.csv", {"ticked"})
check(0.13 < float(rows[-1][2]) < 0.1397, f"b_circle: settled roll {rows[-1][2]}")
check(abs(float(rows[-1][4]) - 0.59) < 1e-6, f"b_circle: horizon blend {rows[-1][4]}")
run_trace("b", "b_chicane.csv", {"ticked", "unticked"})
run_trace("b", "b_jump.csv", {"held", "jump", "ticked", "unticked"})

# --ini reads the settings file with the plug-in's loader.
with tempfile.TemporaryDirectory() as tmp:
    ini = os.path.join(tmp, "KRV.CameraMod.ini")
    with open(ini, "w") as f:
        f.write("[Roll]\nMaxRollDeg=4\n")
    r = replay("--host", "b", "--ini", ini, os.path.join(TRACES, "b_circle.csv"))
    last = r.stdout.splitlines()[-1].split(",")
    check(r.returncode == 0 and 0.065 < float(last[2]) < 0.0699, f"--ini: roll {last[2]}")

    # Bad traces: a message naming line and column, non-zero exit, nothing on stdout.
    with open(os.path.join(TRACES, "a_straight.csv")) as f:
        good = f.read().splitlines()
    header, first, second = good[0], good[1], good[2]
    bad = {
        "missing column": ([header.rsplit(",", 1)[0], first, second], "line 1, column 27"),
        "renamed column": ([header.replace("eye_y", "eye_q"), first, second], "line 1, column 4"),
        "no number": ([header, first, second.replace(",", ",abc,", 1).replace(",abc,", ",x", 1)],
                      "line 3, column 2"),
        "text in a value": ([header, first, ",".join(second.split(",")[:5] + ["1.5z"] +
                                                     second.split(",")[6:])], "line 3, column 6"),
        "short row": ([header, first, second.rsplit(",", 1)[0]], "line 3, column 27"),
        "long row": ([header, first + ",1"], "line 2, column 28"),
        "negative tick": ([header, ",".join(first.split(",")[:1] + ["-1"] + first.split(",")[2:])],
                          "line 2, column 2"),
        "empty": ([], "line 1, column 1"),
    }
    for what, (lines, where) in bad.items():
        path = os.path.join(tmp, "bad.csv")
        with open(path, "w") as f:
            f.write("\n".join(lines + [first] * 3) + "\n" if lines else "")
        r = replay("--host", "a", path)
        check(r.returncode != 0, f"bad trace ({what}): exit 0")
        check(r.stdout == "", f"bad trace ({what}): partial output")
        check(where in r.stderr, f"bad trace ({what}): message {r.stderr.strip()!r} lacks {where!r}")
    for args in (["--host", "c", "x.csv"], ["x.csv"], ["--host", "a"],
                 ["--host", "a", os.path.join(tmp, "none.csv")]):
        r = replay(*args)
        check(r.returncode != 0 and r.stdout == "", f"arguments {args}: exit {r.returncode}")

print("replay checks:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
