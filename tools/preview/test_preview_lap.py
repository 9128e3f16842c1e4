"""The preview on a lap of the player's own: a captured file (its host line, dropped-frame
comments, a cut last line) run through the replay's loop; part of test_preview.py cli."""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import preview_testlib as lib
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "replay"))
import lap_gen  # noqa: E402
from preview_testlib import SVG, run_preview, rows, data


def traces(name):
    return os.path.join(lib.DATA, "..", "traces", name)


def capture(folder, host, trace, name="capture.csv", quiet=range(0), cut=False, keys=None):
    """A capture of `trace` as the plug-in writes one: its host line first, a comment where
    frames were dropped, no ticks over the rows `quiet`; `cut` ends it mid-line, as a killed
    game leaves it. Returns the path and the number of whole rows."""
    with open(trace) as f:
        header, *lines = f.read().splitlines()
    out = ["# KRV.CameraMod capture: host=" + host, header]
    for i, line in enumerate(lines):
        if i == 200:
            out.append("# 3 frames dropped here: the capture queue was full")
        if keys and i in keys:
            out.append(keys[i])
        fields = line.split(",")
        if i in quiet:
            fields[1] = "0"
        out.append(",".join(fields))
    text = "\n".join(out) + "\n"
    if cut:
        text = text[:-7]
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path, len(lines) - (1 if cut else 0)


def view_roll_deg(m, game):
    """The preview's view roll of matrix `m` (16 floats) against the world axis nearest to the
    up column of `game`, the host's own matrix (lap.cpp's ViewRollAbout), in degrees."""
    col = [game[1], game[5], game[9]]
    best = 2
    for i in range(3):
        if abs(col[i]) > abs(col[best]):
            best = i
    w = [0.0, 0.0, 0.0]
    w[best] = -1.0 if col[best] < 0 else 1.0
    u = [m[1], m[5], m[9]]
    f = [-m[2], -m[6], -m[10]]
    r = [f[1] * w[2] - f[2] * w[1], f[2] * w[0] - f[0] * w[2], f[0] * w[1] - f[1] * w[0]]
    n = math.sqrt(sum(c * c for c in r))
    if not n > 1e-9:
        return 0.0
    r = [c / n for c in r]
    return math.degrees(math.atan2(sum(a * b for a, b in zip(u, r)),
                                   sum(a * b for a, b in zip(u, w))))


def lap_row(stdout):
    """(host, figures and warnings) of the lap's table row."""
    m = re.search(r"^lap \S+\s+([AB])\s(.*)$", stdout, re.M)
    return (m.group(1), m.group(2)) if m else None


def series(csv_path):
    """{settings index: [(host, view roll, roll angle, horizon, path)]} of preview.csv."""
    out = {}
    with open(csv_path) as f:
        next(f)
        for line in f:
            s, _, host, _, view, angle, horizon, _, path = line.rstrip("\n").split(",")
            out.setdefault(s, []).append((host, float(view), float(angle), float(horizon), path))
    return out


class CapturedLap(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="preview-lap-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_a_capture_shows_the_banking_the_replay_computes(self):
        path, n = capture(self.tmp, "b", traces("b_chicane.csv"), quiet=range(300, 360))
        p, out = run_preview("--trace", path, "--ini", data("defaults.ini"), out=self.tmp)
        self.assertEqual(p.returncode, 0, p.stderr)
        host, rest = lap_row(p.stdout)
        self.assertEqual(host, "B")
        peak, mean, horizon = rest.split()
        self.assertGreater(float(peak), 1.0)
        self.assertGreater(float(peak), float(mean))
        self.assertRegex(horizon, r"^0\.\d\d-0\.95$")
        self.assertIn("%d frames" % n, p.stdout)
        self.assertEqual(rows(p.stdout), {})  # no scripted drive
        # The series are the replay's own loop: the same roll, frame by frame.
        got = series(os.path.join(out, "preview.csv"))
        self.assertEqual(sorted(got), ["1"])
        self.assertEqual(len(got["1"]), n)
        self.assertEqual({r[0] for r in got["1"]}, {"B"})
        replay = os.path.join(os.path.dirname(lib.EXE), "..", "replay", "replay")
        if os.path.exists(replay):
            q = subprocess.run([replay, "--ini", data("defaults.ini"), path],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(q.returncode, 0, q.stderr)
            lines = q.stdout.splitlines()[1:]
            self.assertEqual(len(lines), n)
            for mine, theirs in zip(got["1"], lines):
                fields = theirs.split(",")
                self.assertEqual(mine[4], fields[1])
                self.assertAlmostEqual(mine[2], float(fields[2]) * 57.29578, delta=1e-3)
                self.assertAlmostEqual(mine[3], float(fields[4]), delta=1e-5)
        # One panel over the whole width, the ticks' gap marked.
        svg = ET.parse(os.path.join(out, "preview.svg")).getroot()
        titles = [t.text for t in svg.iter(SVG + "text") if t.get("class") == "title"]
        self.assertEqual(titles, ["lap capture.csv"])
        marks = [t.text for t in svg.iter(SVG + "text") if t.get("class") == "mark"]
        self.assertEqual(marks, ["no ticks"])

    def test_key_marks_in_a_corner_are_the_replays_own(self):
        # The toggle key pressed mid-corner and again later: the game's own view in between.
        keys = {150: "# key: the game's view, the INI's settings",
                330: "# key: the plug-in's view, the INI's settings"}
        for host in ("a", "b"):
            with self.subTest(host=host):
                trace = traces(host + "_chicane.csv")
                path, n = capture(self.tmp, host, trace, keys=keys)
                p, out = run_preview("--trace", path, "--ini", data("defaults.ini"),
                                     out=self.tmp)
                self.assertEqual(p.returncode, 0, p.stderr)
                got = series(os.path.join(out, "preview.csv"))["1"]
                replay = os.path.join(os.path.dirname(lib.EXE), "..", "replay", "replay")
                q = subprocess.run([replay, "--ini", data("defaults.ini"), path],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(q.returncode, 0, q.stderr)
                with open(trace) as f:
                    game = [[float(v) for v in line.split(",")[11:]]
                            for line in f.read().splitlines()[1:]]
                played = [[float(v) for v in line.split(",")[10:]]
                          for line in q.stdout.splitlines()[1:]]
                self.assertEqual(len(got), n)
                self.assertEqual(len(played), n)
                worst = max(abs(mine[1] - view_roll_deg(m, g))
                            for mine, m, g in zip(got, played, game))
                self.assertLess(worst, 1e-3)
                # Past the blend, the game's own view, as the game drew it.
                for i in range(190, 330):
                    self.assertAlmostEqual(got[i][1], view_roll_deg(game[i], game[i]),
                                           delta=1e-3)

    def test_a_lap_in_pieces_is_the_lap_row_by_row(self):
        # Marks and a second file, a lap long enough for many pieces: the same bytes.
        keys = {i: "# key: %s, the INI's settings" % ("the game's view" if i % 600 else
                                                       "the plug-in's view")
                for i in range(150, 4000, 300)}
        path = os.path.join(self.tmp, "long.csv")
        lap_gen.write_capture(path, host="a", rows=4000)
        with open(path) as f:
            head, header, *lines = f.read().splitlines()
        with open(path, "w") as f:
            f.write("\n".join([head, header] + [(keys[i] + "\n" if i in keys else "") + line
                                                for i, line in enumerate(lines)]) + "\n")
        got = []
        for threads in ("1", "4"):
            out = os.path.join(self.tmp, "t" + threads)
            os.mkdir(out)
            p, _ = run_preview("--threads", threads, "--trace", path, "--ini",
                               data("defaults.ini"), "--compare", data("step.ini"), out=out)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(out, "preview.csv"), "rb") as f:
                got.append((p.stdout.replace(out, "OUT"), f.read()))
        self.assertEqual(got[0], got[1])

    def test_compare_two_files_on_one_lap(self):
        path, _ = capture(self.tmp, "a", traces("a_chicane.csv"))
        p, out = run_preview("--trace", path, "--ini", data("defaults.ini"), "--compare",
                             data("ratelimit0.ini"), out=self.tmp)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("[1] settings: " + data("defaults.ini"), p.stdout)
        self.assertIn("[2] settings: " + data("ratelimit0.ini"), p.stdout)
        host, rest = lap_row(p.stdout)
        self.assertEqual(host, "A")
        cells = rest.split("|")
        self.assertEqual(len(cells), 4, cells)  # | file 1 | file 2 | warnings
        first, second = cells[1].split(), cells[2].split()
        self.assertGreater(float(first[0]), 1.0)
        self.assertEqual(float(second[0]), 0.0)
        self.assertEqual(first[2], "1.00")
        self.assertIn("[2] roll never starts: RateLimitDeg is 0", cells[3])
        self.assertNotIn("[1]", cells[3])
        m = re.search(r"largest roll difference: ([\d.]+) deg at [\d.]+ s", p.stdout)
        self.assertIsNotNone(m, p.stdout)
        self.assertAlmostEqual(float(m.group(1)), float(first[0]), delta=0.01)
        got = series(os.path.join(out, "preview.csv"))
        self.assertEqual(sorted(got), ["1", "2"])
        self.assertEqual(len(got["1"]), len(got["2"]))
        svg = ET.parse(os.path.join(out, "preview.svg")).getroot()
        dashed = [e for e in svg.iter(SVG + "path") if e.get("stroke-dasharray")]
        self.assertEqual(len(dashed), 1)  # host A has no horizon curve: the second file's roll

    def test_plain_traces_and_files_that_cannot_be_taken(self):
        path, _ = capture(self.tmp, "b", traces("b_chicane.csv"))
        header_only = os.path.join(self.tmp, "empty.csv")
        bad = os.path.join(self.tmp, "bad.csv")
        with open(traces("a_ticks.csv")) as f:
            head = f.readline()
            second = f.readline()
        with open(header_only, "w") as f:
            f.write("# KRV.CameraMod capture: host=a\n" + head)
        with open(bad, "w") as f:
            f.write(head + second.replace(",", ",x", 1))
        plain = traces("a_ticks.csv")
        # arguments | exit | text on stderr | with the usage
        cases = [
            (["--trace", plain], 2, "does not say which host it came from (only a capture "
                                    "does): give --host a or b", True),
            (["--trace", path, "--host", "a"], 2, "was captured in host b, not host a", False),
            (["--trace", plain, "--host", "c"], 2, "--host must be a or b, not 'c'", True),
            (["--host", "a"], 2, "--host goes with --trace", True),
            (["--trace"], 2, "--trace needs a value (a captured lap)", True),
            (["--trace", os.path.join(self.tmp, "none.csv")], 1,
             "cannot read " + os.path.join(self.tmp, "none.csv") + ": No such file", False),
            (["--trace", header_only], 1, "no frames after the header", False),
            (["--trace", bad, "--host", "a"], 1, "line 2, column 2 (tick)", False),
        ]
        for args, code, text, usage in cases:
            with self.subTest(args=args):
                p, _ = run_preview(*args, out=self.tmp)
                self.assertEqual(p.returncode, code, p.stderr)
                self.assertIn(text, p.stderr)
                self.assertEqual("usage:" in p.stderr, usage, p.stderr)
                self.assertEqual(p.stdout, "")
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "preview.svg")))
        # With its host named, a plain trace is a lap like any other; so is the plug-in off.
        for ini, expected in [(data("defaults.ini"), r"^\s+[1-9][\d.]+\s+[\d.]+\s+1\.00$"),
                              (data("disabled.ini"), r"\(plug-in off\)")]:
            with self.subTest(ini=ini):
                p, _ = run_preview("--trace", plain, "--host", "a", "--ini", ini, out=self.tmp)
                self.assertEqual(p.returncode, 0, p.stderr)
                host, rest = lap_row(p.stdout)
                self.assertEqual(host, "A")
                self.assertRegex(rest, expected)

    def test_a_clock_that_is_no_drives_is_said_and_the_chart_stays_small(self):
        def lap(clock):
            path = os.path.join(self.tmp, "clock.csv")
            lap_gen.write_capture(path, host="b", rows=900, clock=clock)
            return path
        regular = lambda i: 120.0 + i / 60.0
        # the clock of frame i | what the note says
        cases = [
            (lambda i: regular(i) if i < 300 else 1e9 + i / 60.0, "outside 0.1 to 10000000 s"),
            (lambda i: regular(i) if i < 300 else 1e6 + i / 60.0, "leaping more than 60 s"),
            (lambda i: regular(i) if i < 300 else 3e38, "outside 0.1 to 10000000 s"),
            (lambda i: regular(i) if i % 7 else float("inf"), "not a number or infinite"),
            (lambda i: regular(i) if i < 300 else float("nan"), "not a number or infinite"),
            (lambda i: regular(i) - (1.0 if i % 50 == 0 else 0.0), "going back"),
            (lambda i: 5000.0 - i / 60.0 if i >= 300 else regular(i), "leaping more than 60 s"),
        ]
        for i, (clock, words) in enumerate(cases):
            with self.subTest(case=i, words=words):
                p = subprocess.run([lib.EXE, "--out", self.tmp, "--trace", lap(clock)],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(p.returncode, 0, p.stderr[-500:])
                self.assertRegex(p.stdout, r"(?m)^note: the lap's clock is not a drive's: .*" +
                                 re.escape(words))
                self.assertIn("900 frames", p.stdout)
                svg = os.path.join(self.tmp, "preview.svg")
                self.assertLess(os.path.getsize(svg), 300000)
                ET.parse(svg)
        p = subprocess.run([lib.EXE, "--out", self.tmp, "--trace", lap(regular)],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn("clock is not", p.stdout)
        self.assertIn("900 frames, 15.0 s", p.stdout)

    def test_a_long_lap_is_charted_from_a_digest_with_its_peaks(self):
        # Two hours of a 60 Hz game: the chart keeps its size, and the peak it draws is the
        # table's, which is the largest roll of every frame.
        path = os.path.join(self.tmp, "long.csv")
        lap_gen.write_capture(path, host="b", rows=432000, trace=traces("b_chicane.csv"))
        p, out = run_preview("--trace", path, out=self.tmp)
        self.assertEqual(p.returncode, 0, p.stderr[-500:])
        self.assertIn("432000 frames, 7200.0 s", p.stdout)
        peak = float(lap_row(p.stdout)[1].split()[0])
        got = series(os.path.join(out, "preview.csv"))["1"]
        self.assertEqual(len(got), 432000)
        self.assertAlmostEqual(max(abs(r[1]) for r in got), peak, delta=0.006)
        svg = ET.parse(os.path.join(out, "preview.svg")).getroot()
        self.assertLess(os.path.getsize(os.path.join(out, "preview.svg")), 1 << 20)
        labels = [t.text for t in svg.iter(SVG + "text") if t.get("class") == "tick"]
        self.assertLess(len(labels), 60)
        points = sum(len(re.findall(r"[ML]", e.get("d"))) for e in svg.iter(SVG + "path"))
        # Roll and horizon, of the file and of the defaults: six samples a span at most.
        self.assertLess(points, 4 * 6 * 2048)

    def test_a_cut_last_line_is_skipped_with_the_readers_message(self):
        path, n = capture(self.tmp, "b", traces("b_chicane.csv"), cut=True)
        p, out = run_preview("--trace", path, out=self.tmp)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(p.stderr, re.escape(path) + r": line \d+: the last line is cut off "
                         r"\(the capture ended while writing it\); skipped")
        self.assertIn("%d frames" % n, p.stdout)
        self.assertEqual(len(series(os.path.join(out, "preview.csv"))["1"]), n)

    def test_run_preview_takes_the_lap_from_the_callers_folder(self):
        root = os.path.abspath(os.path.join(lib.DATA, "..", "..", ".."))
        tree = os.path.dirname(os.path.dirname(os.path.dirname(lib.EXE)))  # this build's
        capture(self.tmp, "a", traces("a_chicane.csv"), name="mine.csv")
        env = dict(os.environ, KRV_NO_BUILD="1", KRV_CALLER_DIR=self.tmp,
                   KRV_TOOLS_BUILD=tree)
        p = subprocess.run([os.path.join(root, "tools", "preview.sh"), "--trace", "mine.csv",
                            "--out", "charts"], capture_output=True, text=True, timeout=60,
                           env=env, cwd=root)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(lap_row(p.stdout)[0], "A")
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "charts", "preview.svg")))
