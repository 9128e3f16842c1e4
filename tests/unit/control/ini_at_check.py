#!/usr/bin/env python3
"""replay --ini-at FRAME:FILE: the switch to another settings file mid-trace, and its errors."""
import os
import subprocess
import sys
import tempfile

REPLAY, DATA = sys.argv[1], sys.argv[2]
TRACES = os.path.join(DATA, "traces")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def replay(*args):
    return subprocess.run([REPLAY, *args], capture_output=True, text=True)


def rows(*args):
    r = replay(*args)
    check(r.returncode == 0, f"{args}: exit {r.returncode}: {r.stderr}")
    return r.stdout.splitlines()[1:]


start = os.path.join(DATA, "live", "start.ini")
tuned = os.path.join(DATA, "live", "tuned.ini")
garbage = os.path.join(DATA, "live", "garbage.ini")
every_key = os.path.join(DATA, "e2e", "every_key.ini")

for host in ("a", "b"):
    trace = os.path.join(TRACES, f"{host}_chicane.csv")
    plain = rows("--host", host, "--ini", start, trace)
    switched = rows("--host", host, "--ini", start, "--ini-at", f"200:{tuned}", trace)
    from_start = rows("--host", host, "--ini", tuned, trace)
    check(switched[:200] == plain[:200], f"{host}: frames before the switch as without it")
    check(all(s != p for s, p in zip(switched[200:260], plain[200:260])),
          f"{host}: every frame from the switch on follows the new file")
    # The motion state carries on: the frames after the switch are not those of a drive that
    # started on the new file, and the update at the switch is an ordinary one.
    check(switched[220:] != from_start[220:], f"{host}: the switch restarted the motion")
    check(switched[200].split(",")[1] == plain[200].split(",")[1],
          f"{host}: path at the switch {switched[200].split(',')[1]}")
    # The same file again changes nothing; a reload starts from the defaults, not from the
    # record in use.
    check(rows("--host", host, "--ini", start, "--ini-at", f"100:{start}", trace) == plain,
          f"{host}: switching to the same file changed the output")
    empty = os.path.join(tempfile.mkdtemp(), "empty.ini")
    open(empty, "w").close()
    check(rows("--host", host, "--ini", every_key, "--ini-at", f"0:{empty}", trace)
          == rows("--host", host, trace), f"{host}: an empty file switches to the defaults")
    # Switches in frame order, each from its own frame.
    two = rows("--host", host, "--ini", start, "--ini-at", f"400:{garbage}", "--ini-at",
               f"200:{tuned}", trace)
    check(two[:400] == switched[:400], f"{host}: the later switch changed earlier frames")
    check(two[400:] != switched[400:], f"{host}: the second switch did nothing")

trace = os.path.join(TRACES, "a_circle.csv")
for args, code, words in [
    (["--ini-at", "100"], 2, "FRAME:FILE"),
    (["--ini-at", f"x:{tuned}"], 2, "FRAME:FILE"),
    (["--ini-at", f"-1:{tuned}"], 2, "FRAME:FILE"),
    (["--ini-at", "100:"], 2, "FRAME:FILE"),
    (["--ini-at", "100:/nonexistent/k.ini"], 1, "/nonexistent/k.ini"),
    (["--ini-at", f"600:{tuned}"], 2, "600 frames"),
    (["--ini-at"], 2, ("usage", "needs a value")),
]:
    r = replay("--host", "a", trace, *args)
    words = (words,) if isinstance(words, str) else words
    check(r.returncode == code and any(w in r.stderr for w in words) and r.stdout == "",
          f"{args}: exit {r.returncode}, stderr {r.stderr!r}")

print(f"ini-at: {len(failures)} failures")
sys.exit(1 if failures else 0)
