#!/usr/bin/env python3
"""The replay tool on whole traces (shape, paths, determinism) and on bad traces (errors)."""
import csv
import io
import os
import shutil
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


def with_field(line, k, value):
    fields = line.split(",")
    fields[k] = value
    return ",".join(fields)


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
# Host clocks the frame clock rejects: the scripted counter's readings (a 60 Hz frame per
# update) still drive the roll, as they do under Wine.
rows = run_trace("a", "a_fallback.csv", {"control"})
check(-0.12 < float(rows[-1][2]) < -0.10, f"a_fallback: settled roll {rows[-1][2]}")
rows = run_trace("b", "b_fallback.csv", {"held", "ticked"})
check(0.13 < float(rows[-1][2]) < 0.1397, f"b_fallback: settled roll {rows[-1][2]}")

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
        "no header": ([first, second], "line 1, column 1 (t): expected header column"),
        "extra header column": ([header + ",x", first], "line 1, column 28"),
        "fractional tick": ([header, with_field(first, 1, "1.5")], "line 2, column 2"),
        "nan tick": ([header, with_field(first, 1, "nan")], "line 2, column 2"),
        "too many ticks": ([header, with_field(first, 1, "1001")],
                           "line 2, column 2 (tick): \"1001\" ticks before one update, more than 1000"),
        "huge tick": ([header, with_field(first, 1, "99999999999999999999")], "more than 1000"),
        "control bytes": ([header, with_field(first, 3, "\x1b[2J")], "\"\\x1B[2J\" is not a number"),
    }
    # Accepted at the edges: the bound itself, a long number, blank lines.
    for what, lines in {"1000 ticks": [header, with_field(first, 1, "1000")],
                        "long number": [header, with_field(first, 2, "0." + "0" * 300 + "1")],
                        "blank lines": [header, "", first, "\r", second]}.items():
        path = os.path.join(tmp, "edge.csv")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        r = replay("--host", "a", path)
        check(r.returncode == 0 and r.stdout.count("\n") == 3 if what == "blank lines" else
              r.returncode == 0, f"edge trace ({what}): exit {r.returncode}: {r.stderr.strip()}")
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

    # Command lines: exit status and the message, which names the file meant.
    trace = os.path.join(TRACES, "a_straight.csv")
    missing = os.path.join(tmp, "none.csv")
    cases = [
        (["--host", "a", "--ini"], 2, "--ini needs a value"),
        (["--host", "a", "--ini", "--host", "b", trace], 2, "--ini needs a value"),
        (["--host"], 2, "--host needs a value"),
        (["--host", "a", missing], 1, f"cannot read {missing}: No such file or directory"),
        (["--host", "a", tmp], 1, f"cannot read {tmp}: Is a directory"),
        (["--host", "a", "--ini", missing, trace], 1, f"cannot read {missing}: No such file"),
        (["--host", "a", "--ini", tmp, trace], 1, f"cannot read {tmp}: Is a directory"),
        (["--host", "\x1b[2J", trace], 2, "not \"\\x1B[2J\""),
    ]
    for args, code, text in cases:
        r = replay(*args)
        check(r.returncode == code and r.stdout == "" and text in r.stderr,
              f"arguments {args}: exit {r.returncode}, {r.stderr.strip()!r} lacks {text!r}")
    with open("/dev/full", "w") as full:
        r = subprocess.run([REPLAY, "--host", "a", trace], stdout=full, stderr=subprocess.PIPE,
                           text=True)
    check(r.returncode == 1 and "cannot write the output to standard output" in r.stderr,
          f"output to a full disc: exit {r.returncode}, {r.stderr.strip()!r}")

    # ./run replay takes relative files from the folder it was run in (run cd's to the root).
    root = os.path.abspath(os.path.join(TRACES, "..", "..", ".."))
    if os.path.abspath(REPLAY) == os.path.join(root, "build", "native", "tools", "replay", "replay"):
        shutil.copy(trace, os.path.join(tmp, "mine.csv"))
        with open(os.path.join(tmp, "mine.ini"), "w") as f:
            f.write("[Roll]\nMaxRollDeg=4\n")
        env = dict(os.environ, KRV_NO_BUILD="1", KRV_CALLER_DIR=tmp,
                   KRV_TOOLS_BUILD=os.path.join(root, "build", "native"))
        script = os.path.join(root, "tools", "replay.sh")
        r = subprocess.run([script, "--host", "a", "--ini", "mine.ini", "mine.csv"],
                           capture_output=True, text=True, env=env, cwd=root)
        check(r.returncode == 0 and r.stdout == replay("--host", "a", trace).stdout,
              f"./run replay with relative files: exit {r.returncode}: {r.stderr.strip()}")
        r = subprocess.run([script, "--host", "a", "none.csv"], capture_output=True, text=True,
                           env=env, cwd=root)
        check(r.returncode == 1 and os.path.join(tmp, "none.csv") in r.stderr,
              f"./run replay names the caller's file: {r.stderr.strip()!r}")

print("replay checks:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
