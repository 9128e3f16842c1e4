#!/usr/bin/env python3
"""The replay in pieces on several lanes against the replay row by row (--threads 1): every
byte of the output, the messages and the exit status the same, on the test traces, on a long
capture, and on laps made so that pieces cannot join (switches inside the warm-up, a clock that
falls back, laps shorter than a few pieces), which must be run on from the piece before.
Standard library only.

usage: test_pieces.py REPLAY TESTDATA
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lap_gen  # noqa: E402

REPLAY = DATA = None
TINY = ["--piece-bytes", "4096", "--warm-up", "64"]  # pieces of ~20 rows: many cannot join


def replay(*args):
    return subprocess.run([REPLAY, *args], capture_output=True, timeout=600)


def pieces(stderr):
    """(pieces, run on) of --report-pieces."""
    m = re.search(rb"replay: (\d+) pieces on \d+ lanes, (\d+) run on", stderr)
    return (int(m.group(1)), int(m.group(2))) if m else None


class Pieces(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="replay-pieces-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def same(self, args, lanes=(4,), expect_run_on=None):
        """Every lane count gives the single replay's bytes; returns the last (pieces, run on)."""
        one = replay("--threads", "1", *args)
        seen = None
        for n in lanes:
            many = replay("--threads", str(n), "--report-pieces", *args)
            self.assertEqual(many.returncode, one.returncode, many.stderr)
            self.assertEqual(many.stdout, one.stdout, f"{n} lanes: {args}")
            report = pieces(many.stderr)
            rest = re.sub(rb"replay: \d+ pieces on .*\n", b"", many.stderr)
            self.assertEqual(rest, one.stderr)
            if one.returncode == 0:
                self.assertIsNotNone(report, many.stderr)
                seen = report
                if expect_run_on is not None:
                    self.assertTrue(expect_run_on(*report), f"{n} lanes: {report}")
        return one, seen

    def test_every_test_trace_as_the_single_replay(self):
        ini = os.path.join(DATA, "live", "tuned.ini")
        for name in sorted(os.listdir(os.path.join(DATA, "traces"))):
            path = os.path.join(DATA, "traces", name)
            host = name[0]
            for extra in ([], TINY, ["--piece-bytes", "4096", "--warm-up", "0"]):
                with self.subTest(trace=name, options=extra):
                    self.same(["--host", host, *extra, path], lanes=(3,))
            with self.subTest(trace=name, options="--compare"):
                self.same(["--host", host, *TINY, "--compare", ini, path], lanes=(3,))

    def test_a_long_capture_joins_and_is_exact(self):
        path = os.path.join(self.tmp, "long.csv")
        lap_gen.write_capture(path, host="b", rows=40000,
                              trace=os.path.join(DATA, "traces", "b_chicane.csv"))
        # Pieces far longer than the warm-up: they join, none is run again.
        one, (n, run_on) = self.same(["--piece-bytes", "131072", path], lanes=(2, 8),
                                     expect_run_on=lambda n, r: n > 8 and r == 0)
        self.assertEqual(len(one.stdout.splitlines()), 40001)

    def test_pieces_that_cannot_join_are_run_on(self):
        start = os.path.join(DATA, "live", "start.ini")
        tuned = os.path.join(DATA, "live", "tuned.ini")
        # Key marks every 25 rows: a switch inside nearly every warm-up.
        path = os.path.join(self.tmp, "keys.csv")
        lap_gen.write_capture(path, host="a", rows=3000)
        with open(path) as f:
            head, header, *lines = f.read().splitlines()
        out = [head, header]
        for i, line in enumerate(lines):
            if i % 25 == 0 and i:
                view = "the game's view" if (i // 25) % 2 else "the plug-in's view"
                out.append(f"# key: {view}, the INI's settings")
            out.append(line)
        with open(path, "w") as f:
            f.write("\n".join(out) + "\n")
        self.same(["--ini", start, *TINY, path], expect_run_on=lambda n, r: r > 0)
        self.same(["--ini", start, "--piece-bytes", "65536", "--warm-up", "200", path])
        # Settings switches inside warm-ups, each frame a few rows past a piece's start.
        switches = []
        for frame in range(30, 3000, 97):
            switches += ["--ini-at", f"{frame}:{tuned if frame % 2 else start}"]
        self.same(["--ini", start, *switches, *TINY, path], expect_run_on=lambda n, r: r > 0)
        # A clock that falls back to the counter: the counter's start is never a warm start's.
        for name in ("a_fallback.csv", "b_fallback.csv", "a_pause.csv"):
            self.same(["--host", name[0], *TINY, os.path.join(DATA, "traces", name)],
                      expect_run_on=lambda n, r: r > 0)
        # A lap of fewer rows than lanes, and one of a single row.
        short = os.path.join(self.tmp, "short.csv")
        lap_gen.write_capture(short, host="b", rows=5)
        self.same(["--piece-bytes", "300", short], lanes=(8,))
        lap_gen.write_capture(short, host="b", rows=1)
        self.same([short], lanes=(8,))

    def test_bad_laps_say_the_same(self):
        base = os.path.join(self.tmp, "base.csv")
        lap_gen.write_capture(base, host="a", rows=2000)
        with open(base, "rb") as f:
            text = f.read()
        lines = text.split(b"\n")
        bad_row = lines[:900] + [b"1,2,3"] + lines[900:]
        long_comment = lines[:700] + [b"# " + b"x" * (3 << 20)] + lines[700:]
        long_row = lines[:700] + [b"1" * (2 << 20)] + lines[700:]
        cases = {
            "bad row": b"\n".join(bad_row),
            "cut capture": text[:-9],
            "cut plain": b"\n".join(lines[1:])[:-1],
            "long comment": b"\n".join(long_comment),
            "long row": b"\n".join(long_row),
            "crlf": text.replace(b"\n", b"\r\n"),
            "header only": b"\n".join(lines[:2]) + b"\n",
        }
        for name, blob in cases.items():
            with self.subTest(case=name):
                path = os.path.join(self.tmp, "bad.csv")
                with open(path, "wb") as f:
                    f.write(blob)
                self.same(["--host", "a", "--piece-bytes", "8192", path], lanes=(4,))


if __name__ == "__main__":
    REPLAY, DATA = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
