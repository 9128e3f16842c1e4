#!/usr/bin/env python3
"""The replay and the preview on laps as players make them: any length (read from a pipe the rows
come out before the input ends; the memory does not grow with the lap), and captures a player's
editor has saved (a byte order mark, the host letter in upper case). Standard library only.

usage: test_replay.py REPLAY PREVIEW
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lap_gen  # noqa: E402

REPLAY = PREVIEW = None
# The sanitizers' own bookkeeping of freed memory grows with the work done, not with what the
# tool holds: kept small, so that what is measured is the tool's.
ENV = dict(os.environ, ASAN_OPTIONS=":".join(
    filter(None, [os.environ.get("ASAN_OPTIONS"),
                  "quarantine_size_mb=1:thread_local_quarantine_size_kb=64"])))


def one_peak_kb(args):
    """Exit status, stderr and the largest resident size in KB of one run of `args`, in a child
    of its own so that the figure is this run's alone (the kernel's count, not a clock)."""
    code = ("import resource, subprocess, sys, os\n"
            "p = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)\n"
            "sys.stderr.write(p.stderr.decode()[-2000:])\n"
            "print(p.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    q = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True,
                       env=ENV, timeout=900)
    rc, kb = q.stdout.split()
    return int(rc), q.stderr, int(kb)


class AnyLength(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="replay-stream-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_from_a_pipe_the_rows_come_before_the_input_ends(self):
        p = subprocess.Popen([REPLAY, "/dev/stdin"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        path = os.path.join(self.tmp, "lap.csv")
        lap_gen.write_capture(path, rows=4000)  # well past what the replay holds back
        with open(path, "rb") as f:
            lap = f.read()
        # The lap goes in from a thread of its own, as a game writes its capture, and the output
        # is read meanwhile, so that neither pipe fills; the input is ended only once a row has
        # come out.
        feeder = threading.Thread(target=lambda: (p.stdin.write(lap), p.stdin.flush()))
        got, first_row = [], threading.Event()

        def drain():
            for line in p.stdout:
                got.append(line)
                if line[:1].isdigit():
                    first_row.set()
        reader = threading.Thread(target=drain)
        feeder.start()
        reader.start()
        came = first_row.wait(120)
        feeder.join()
        p.stdin.close()
        reader.join(120)
        err = p.stderr.read()
        p.wait(120)
        self.assertTrue(came, err[-500:])
        self.assertEqual(p.returncode, 0, err)
        self.assertTrue(got[0].startswith(b"frame,path,"))
        self.assertEqual(len(got), 4001)

    def test_memory_does_not_grow_with_the_lap(self):
        small = os.path.join(self.tmp, "small.csv")
        large = os.path.join(self.tmp, "large.csv")
        lap_gen.write_capture(small, rows=20000)
        lap_gen.write_capture(large, rows=160000)  # 48 MB: a whole held lap is many times that
        other = os.path.join(self.tmp, "other.ini")
        with open(other, "w") as f:
            f.write("[Roll]\nMaxRollDeg=4\n")
        out = os.path.join(self.tmp, "out")
        os.mkdir(out)
        # Row by row, and in pieces on lanes: both past a batch of the lanes' rows.
        for name, args in [("replay", [REPLAY, "--threads", "1"]),
                           ("replay --compare", [REPLAY, "--threads", "4", "--compare", other]),
                           ("preview --trace", [PREVIEW, "--threads", "4", "--out", out,
                                                "--compare", other, "--trace"])]:
            with self.subTest(tool=name):
                rc, err, a = one_peak_kb(args + [small])
                self.assertEqual(rc, 0, err)
                rc, err, b = one_peak_kb(args + [large])
                self.assertEqual(rc, 0, err)
                # Eight times the rows: the same memory, give or take the allocator's slack.
                self.assertLess(b - a, 12 * 1024, f"{name}: {a} KB for 20000 rows, {b} KB for "
                                                   "160000")

    def test_a_capture_saved_by_an_editor_is_the_plug_ins_own(self):
        path = os.path.join(self.tmp, "lap.csv")
        lap_gen.write_capture(path, host="b", rows=300)
        with open(path, "rb") as f:
            mark, header, *rest = f.read().split(b"\n", 2)
        body = b"\n".join([header] + rest)
        bom = b"\xef\xbb\xbf"
        # first bytes | --host | exit | what stderr has
        cases = [
            (bom + mark + b"\n" + body, [], 0, ""),
            (mark.replace(b"host=b", b"host=B") + b"\n" + body, [], 0, ""),
            (bom + mark.replace(b"host=b", b"host=B") + b"\n" + body, [], 0, ""),
            (bom + body, ["--host", "b"], 0, ""),
            (mark.replace(b"host=b", b"host=B") + b"\n" + body, ["--host", "a"], 2,
             "was captured in host b, not host a"),
            (mark.replace(b"host=b", b"host=c") + b"\n" + body, [], 2,
             "names host \"c\", which is neither a nor b: give --host a or b"),
            (mark.replace(b"host=b", b"host=c") + b"\n" + body, ["--host", "b"], 0, ""),
            (b"\xef\xbb" + body, ["--host", "b"], 1, "line 1, column 1 (t)"),
        ]
        plain = subprocess.run([REPLAY, path], capture_output=True, env=ENV)
        self.assertEqual(plain.returncode, 0, plain.stderr)
        for i, (blob, args, code, text) in enumerate(cases):
            with self.subTest(case=i, start=blob[:40]):
                edited = os.path.join(self.tmp, "edited.csv")
                with open(edited, "wb") as f:
                    f.write(blob)
                r = subprocess.run([REPLAY, *args, edited], capture_output=True, text=True,
                                   env=ENV)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(text, r.stderr)
                if "names host" in text:
                    p = subprocess.run([PREVIEW, "--out", self.tmp, *args, "--trace", edited],
                                       capture_output=True, text=True, env=ENV)
                    self.assertEqual(p.returncode, code, p.stderr)
                    self.assertIn(text, p.stderr)
                if code == 0:
                    self.assertEqual(r.stdout, plain.stdout.decode())
                    p = subprocess.run([PREVIEW, "--out", self.tmp, *args, "--trace", edited],
                                       capture_output=True, text=True, env=ENV)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertRegex(p.stdout, r"(?m)^lap edited\.csv +B ")


if __name__ == "__main__":
    REPLAY, PREVIEW = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
