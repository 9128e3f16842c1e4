#!/usr/bin/env python3
"""./run host and ./run replay --wine as users and hostile files use them: tables of command
lines with the exit status and message each must give, the trace reader they share with the
native replay (same verdicts, same messages), a NaN in the host's own matrix, a plug-in that
cannot be loaded, output that cannot be written, relative files, and the lock ./run takes.

usage: tool_cases.py NATIVE_REPLAY   (KRV_WIN32_BUILD names the win32 build, as for host.sh)
"""
import fcntl
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
TRACES = os.path.join(ROOT, "tests", "data", "traces")
NATIVE = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(args, cwd=None, stdout=subprocess.PIPE, env=None):
    e = dict(os.environ, KRV_NO_BUILD="1", **(env or {}))
    return subprocess.run(args, stdout=stdout, stderr=subprocess.PIPE, text=True, cwd=cwd, env=e,
                          timeout=120)


def host(*args, **kw):
    return run([os.path.join(ROOT, "tools", "host.sh"), *args], **kw)


def wine_replay(*args, **kw):
    return run([os.path.join(ROOT, "tools", "replay-wine.sh"), *args], **kw)


def message(stderr, tool):
    """The message after the command's name, on the line that names it."""
    for line in stderr.splitlines():
        if line.startswith(tool + ": "):
            return line[len(tool) + 2:]
    return None


def with_field(line, k, value):
    fields = line.split(",")
    fields[k] = value
    return ",".join(fields)


tmp = tempfile.mkdtemp(prefix="krv-tool-cases-")
try:
    trace = os.path.join(TRACES, "a_straight.csv")
    with open(trace) as f:
        good = f.read().splitlines()
    header, first, second = good[0], good[1], good[2]
    missing = os.path.join(tmp, "none.csv")

    # Command lines: exit status and a message naming the file meant.
    cases = [
        (host, ["a", "--ini"], 2, "host: --ini needs a value"),
        (host, ["a", "--trace", "--ini", trace], 2, "host: --trace needs a value"),
        (host, ["a", "--ini", missing], 1, f"host: cannot read {missing}: No such file"),
        (host, ["a", "--ini", tmp], 1, f"host: cannot read {tmp}: Is a directory"),
        (host, ["a", "--trace", tmp], 1, f"host: cannot read {tmp}: Is a directory"),
        (wine_replay, ["--host", "a", "--ini"], 2, "replay: --ini needs a value"),
        (wine_replay, ["--host", "a", "--ini", "--host", "b", trace], 2,
         "replay: --ini needs a value"),
        (wine_replay, ["--host", "a", missing], 1, f"replay: cannot read {missing}: No such file"),
        (wine_replay, ["--host", "a", "--ini", tmp, trace], 1,
         f"replay: cannot read {tmp}: Is a directory"),
    ]
    for tool, args, code, text in cases:
        r = tool(*args)
        check(r.returncode == code and text in r.stderr and "frame," not in r.stdout,
              f"{tool.__name__} {args}: exit {r.returncode}, {r.stderr.strip()!r} lacks {text!r}")

    # Bad traces: refused by all three readers, with the same message naming the user's file.
    bad = {
        "empty": [],
        "no header": [first, second],
        "wrong header": [header.replace("eye_y", "eye_q"), first],
        "extra column": [header, first + ",1"],
        "negative tick": [header, with_field(first, 1, "-1")],
        "fractional tick": [header, with_field(first, 1, "1.5")],
        "nan tick": [header, with_field(first, 1, "nan")],
        "too many ticks": [header, with_field(first, 1, "1001")],
        "control bytes": [header, with_field(first, 4, "1\x1b[2J")],
    }
    for what, lines in bad.items():
        path = os.path.join(tmp, "bad.csv")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n" if lines else "")
        native = subprocess.run([NATIVE, "--host", "a", path], capture_output=True, text=True)
        want = message(native.stderr, "replay")
        check(native.returncode == 1 and want and path in want, f"native ({what}): {native.stderr!r}")
        for tool, name, args in ((wine_replay, "replay", ["--host", "a", path]),
                                 (host, "host", ["a", "--trace", path])):
            r = tool(*args)
            got = message(r.stderr, name)
            check(r.returncode == 1 and got == want and "\x1b" not in r.stderr,
                  f"{name} ({what}): exit {r.returncode}, {got!r} against native {want!r}")

    # Accepted by the hosts as natively: a long number, the tick bound itself.
    path = os.path.join(tmp, "edge.csv")
    with open(path, "w") as f:
        f.write("\n".join([header, with_field(with_field(first, 2, "0." + "0" * 5000 + "1"), 1,
                                                         "1000"), second]) + "\n")
    r = wine_replay("--host", "a", path)
    check(r.returncode == 0 and r.stdout.count("\n") == 3, f"edge trace: {r.stderr.strip()!r}")

    # A capture a player's editor saved (a byte-order mark, the host letter in upper case): the
    # hosts' reader takes it as the native one does, rows and all.
    path = os.path.join(tmp, "edited.csv")
    with open(path, "wb") as f:
        f.write(b"\xef\xbb\xbf# KRV.CameraMod capture: host=A\n" +
                "\n".join(good[:30]).encode() + b"\n")
    r = wine_replay("--host", "a", path)
    n = subprocess.run([NATIVE, path], capture_output=True, text=True)
    check(r.returncode == 0 and n.returncode == 0 and r.stdout.count("\n") == 30 and
          n.stdout.count("\n") == 30, f"edited capture: exit {r.returncode} and native "
          f"{n.returncode}: {r.stderr.strip()!r} {n.stderr.strip()!r}")

    # A NaN in the host's own matrix: the plug-in leaves it alone, the row is shown.
    rows = good[:40]
    rows[20] = with_field(rows[20], 11, "nan")
    path = os.path.join(tmp, "nan.csv")
    with open(path, "w") as f:
        f.write("\n".join(rows) + "\n")
    r = wine_replay("--host", "a", path)
    n = subprocess.run([NATIVE, "--host", "a", path], capture_output=True, text=True)
    wine_rows = [line.split(",") for line in r.stdout.splitlines()[1:]]
    native_rows = [line.split(",") for line in n.stdout.splitlines()[1:]]
    check(r.returncode == 0 and len(wine_rows) == 39, f"NaN matrix: exit {r.returncode}, "
          f"{len(wine_rows)} rows, {r.stderr.strip()!r}")
    same = len(wine_rows) == len(native_rows) and all(
        a[0] == b[0] and all((math.isnan(float(x)) and math.isnan(float(y))) or
                             abs(float(x) - float(y)) <= 1e-6 * max(1.0, abs(float(x)))
                             for x, y in zip(a[10:], b[10:]))
        for a, b in zip(wine_rows, native_rows))
    check(same and wine_rows and math.isnan(float(wine_rows[19][10])),
          "NaN matrix: the rows differ from the native replay's or the NaN is not shown")

    # A plug-in that cannot be loaded (truncated): both commands fail, saying why.
    build = os.environ.get("KRV_WIN32_BUILD", os.path.join(ROOT, "build", "win32"))
    fake = os.path.join(tmp, "build")
    os.makedirs(os.path.join(fake, "src"))
    os.makedirs(os.path.join(fake, "tests", "hosts"))
    with open(os.path.join(build, "src", "KRV.CameraMod.asi"), "rb") as f:
        blob = f.read()
    with open(os.path.join(fake, "src", "KRV.CameraMod.asi"), "wb") as f:
        f.write(blob[:len(blob) // 3])
    shutil.copy(os.path.join(build, "tests", "hosts", "host_a.exe"),
                os.path.join(fake, "tests", "hosts"))
    for tool, name, args in ((host, "host", ["a"]),
                             (wine_replay, "replay", ["--host", "a", trace])):
        r = tool(*args, env={"KRV_WIN32_BUILD": fake})
        check(r.returncode != 0 and "could not be loaded" in r.stderr and "frame," not in r.stdout,
              f"{name} with a truncated plug-in: exit {r.returncode}, {r.stderr.strip()!r}")

    # Output that cannot be written.
    for tool, name, args in ((host, "host", ["a"]),
                             (wine_replay, "replay", ["--host", "a", trace])):
        with open("/dev/full", "w") as full:
            r = tool(*args, stdout=full)
        check(r.returncode == 1 and f"{name}: cannot write the output to standard output"
              in r.stderr, f"{name} to a full disc: exit {r.returncode}, {r.stderr.strip()!r}")

    # Relative files are the caller's (./run changes to the project's folder).
    shutil.copy(trace, os.path.join(tmp, "mine.csv"))
    with open(os.path.join(tmp, "mine.ini"), "w") as f:
        f.write("[Main]\nEnabled=0\n")
    caller = {"KRV_CALLER_DIR": tmp}
    r = host("a", "--ini", "mine.ini", "--trace", "mine.csv", cwd=ROOT, env=caller)
    check(r.returncode == 0 and "hooks: camera=no tick=no" in r.stdout and "frame," in r.stdout,
          f"host with relative files: exit {r.returncode}, {r.stderr.strip()!r}")
    r = wine_replay("--host", "a", "mine.csv", cwd=ROOT, env=caller)
    check(r.returncode == 0 and r.stdout.count("\n") == len(good),
          f"replay --wine with a relative trace: exit {r.returncode}, {r.stderr.strip()!r}")

    # ./run waits for another ./run in the same tree, saying so, and then goes on.
    fake_root = os.path.join(tmp, "tree")
    os.makedirs(os.path.join(fake_root, "build"))
    shutil.copy(os.path.join(ROOT, "run"), fake_root)
    env = {k: v for k, v in os.environ.items() if not k.startswith("KRV_RUN")}
    with open(os.path.join(fake_root, "build", ".run.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        p = subprocess.Popen([os.path.join(fake_root, "run"), "no-such-command"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(1.0)
        still = p.poll() is None
        fcntl.flock(lock, fcntl.LOCK_UN)
    _, err = p.communicate(timeout=30)
    check(still and "waiting for it to end" in err and p.returncode == 2,
          f"./run under a held lock: waited={still}, exit {p.returncode}, {err.strip()!r}")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

print("tool cases:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
