#!/usr/bin/env python3
"""Tests of the preview program: `cli` runs it on the settings files of tests/data/preview,
`browser` renders its chart in headless Chromium and checks the screenshot. Standard library only.

usage: test_preview.py cli|browser PREVIEW_EXE DATA_DIR
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

EXE = DATA = None
TITLES = ["corner R25 at 20/s", "corner R60 at 35/s", "corner R150 at 70/s",
          "chicane R40 at 30/s", "hairpin R15 at 15/s", "long straight after a corner",
          "stop in a corner", "pause of 0.8 s in a corner", "2 s without ticks in a corner",
          "camera jump of 100 units"]
SVG = "{http://www.w3.org/2000/svg}"


def run_preview(*args, out=None):
    out = out or tempfile.mkdtemp(prefix="preview-test-")
    p = subprocess.run([EXE, "--out", out, *args], capture_output=True, text=True, timeout=60)
    return p, out


def rows(stdout):
    """{(title, host): rest of the row} for every table row."""
    found = {}
    for line in stdout.splitlines():
        for t in TITLES:
            m = re.match(re.escape(t) + r"\s+([AB])\s(.*)$", line)
            if m:
                found[(t, m.group(1))] = m.group(2)
    return found


def data(name):
    return os.path.join(DATA, name)


class Cli(unittest.TestCase):
    def test_defaults_file_gives_every_row_and_no_warning(self):
        p, out = run_preview("--ini", data("defaults.ini"))
        self.assertEqual(p.returncode, 0, p.stderr)
        r = rows(p.stdout)
        expected = {(t, h) for t in TITLES for h in "AB"} - {(TITLES[-1], "A")}
        self.assertEqual(set(r), expected)
        self.assertNotIn("  warning:", p.stdout)
        self.assertNotIn("  note:", p.stdout)
        for key, rest in r.items():
            self.assertEqual(len(rest.split()), 5, (key, rest))  # five figures, no warning
            peak = float(rest.split()[0])
            self.assertGreater(peak, 0.5, key)   # every manoeuvre banks with the defaults
            self.assertLess(peak, 8.6, key)
        # host A's horizon factor stays 1.0; host B's moves between its bounds
        self.assertRegex(r[(TITLES[0], "A")], r"\s1\.00\s*$")
        self.assertRegex(r[(TITLES[0], "B")], r"\s0\.55-0\.95\s*$")
        for f in ("preview.svg", "preview.csv"):
            self.assertTrue(os.path.getsize(os.path.join(out, f)) > 1000, f)
        svg = ET.parse(os.path.join(out, "preview.svg")).getroot()
        titles = [t.text for t in svg.iter(SVG + "text") if t.get("class") == "title"]
        self.assertEqual(titles, TITLES)
        shutil.rmtree(out)

    def test_misbehaving_files_are_flagged_not_fixed(self):
        cases = [
            ("misbehave.ini", [(TITLES[0], "A", "roll never starts: lateral g peaks at"),
                               (TITLES[2], "B", "LatGStart is 50"),
                               (TITLES[1], "B", "horizon factor pinned")],
             ["Horizon.Min above Horizon.Max", "[Roll] Base is not read"]),
            ("ratelimit0.ini", [(TITLES[1], "A", "roll never starts: RateLimitDeg is 0"),
                                (TITLES[3], "B", "roll never starts: RateLimitDeg is 0")],
             ["RateLimitDeg is 0: the roll can never change"]),
            ("step.ini", [], ["LatGFull equals LatGStart (2)"]),
            ("nan.ini", [],
             ["LatGStart is nan, not a finite number: the plug-in uses the default, 1",
              "MaxRollDeg = abc does not start with a number"]),
            ("disabled.ini", [(TITLES[0], "A", "(plug-in off)")],
             ["Enabled is 0: the plug-in is off"]),
        ]
        for name, row_checks, header_checks in cases:
            with self.subTest(name):
                p, out = run_preview("--ini", data(name))
                self.assertEqual(p.returncode, 0, p.stderr)
                r = rows(p.stdout)
                self.assertEqual(len(r), 19)
                for title, host, text in row_checks:
                    self.assertIn(text, r[(title, host)], (title, host))
                for text in header_checks:
                    self.assertIn(text, p.stdout)
                shutil.rmtree(out)
        # Flagged, never fixed: the huge threshold keeps every row at zero roll.
        p, out = run_preview("--ini", data("misbehave.ini"))
        for key, rest in rows(p.stdout).items():
            self.assertEqual(float(rest.split()[0]), 0.0, key)
        shutil.rmtree(out)

    def test_step_weight_rolls_fully_at_once(self):
        # LatGStart == LatGFull: full MaxRollDeg wherever the lateral g exceeds the threshold.
        p, out = run_preview("--ini", data("step.ini"))
        r = rows(p.stdout)
        self.assertAlmostEqual(float(r[(TITLES[1], "B")].split()[0]), 8.0, delta=0.05)
        shutil.rmtree(out)

    def test_compare_shows_both_files_side_by_side(self):
        p, out = run_preview("--ini", data("defaults.ini"), "--compare", data("misbehave.ini"))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("[1] settings: " + data("defaults.ini"), p.stdout)
        self.assertIn("[2] settings: " + data("misbehave.ini"), p.stdout)
        r = rows(p.stdout)
        self.assertEqual(len(r), 19)
        cells = r[(TITLES[1], "A")].split("|")
        self.assertEqual(len(cells), 4, cells)  # | file 1 | file 2 | warnings
        self.assertGreater(float(cells[1].split()[0]), 3.0)
        self.assertEqual(float(cells[2].split()[0]), 0.0)
        self.assertIn("[2] roll never starts", cells[3])
        self.assertNotIn("[1]", cells[3])
        svg = ET.parse(os.path.join(out, "preview.svg")).getroot()
        texts = " ".join(t.text or "" for t in svg.iter(SVG + "text"))
        self.assertIn("[1] defaults.ini", texts)
        self.assertIn("[2] misbehave.ini", texts)
        dashed = [e for e in svg.iter(SVG + "path") if e.get("stroke-dasharray")]
        self.assertGreaterEqual(len(dashed), 19)  # the second file's curves
        shutil.rmtree(out)

    def test_missing_file_says_so_and_uses_the_defaults(self):
        missing = os.path.join(tempfile.gettempdir(), "no-such-dir", "KRV.CameraMod.ini")
        p, out = run_preview("--ini", missing)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("cannot read " + missing + ": No such file or directory", p.stdout)
        self.assertIn("the plug-in would run on its defaults", p.stdout)
        q, out2 = run_preview("--ini", data("defaults.ini"))
        self.assertEqual(rows(p.stdout), rows(q.stdout))
        shutil.rmtree(out)
        shutil.rmtree(out2)

    def test_bad_arguments_are_refused(self):
        p = subprocess.run([EXE, "--bogus"], capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 2)
        self.assertIn("usage:", p.stderr)


def png_pixels(path):
    """(width, height, rows of RGB(A) bytes) of an 8-bit non-interlaced PNG."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", None
    while pos < len(blob):
        n, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour)
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    out = []
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if ftype == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif ftype == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif ftype == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif ftype == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b, c = prev[i], (prev[i - bpp] if i >= bpp else 0)
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        out.append(bytes(line))
        prev = line
    return width, height, bpp, out


class Browser(unittest.TestCase):
    def test_chart_renders_in_chromium(self):
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        self.assertIsNotNone(browser, "chromium is not installed (./run setup installs it)")
        # Kept in the build tree (ctest's working folder) for a look afterwards.
        out = os.path.join(os.getcwd(), "preview-browser-test")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        p, out = run_preview("--ini", data("defaults.ini"), "--compare", data("ratelimit0.ini"),
                             out=out)
        self.assertEqual(p.returncode, 0, p.stderr)
        svg_path = os.path.join(out, "preview.svg")
        svg = ET.parse(svg_path).getroot()  # well-formed, or the browser shows an error page
        width, height = int(svg.get("width")), int(svg.get("height"))
        shot = os.path.join(out, "preview.png")
        profile = tempfile.mkdtemp(prefix="preview-chromium-")
        cmd = [browser, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--hide-scrollbars", "--user-data-dir=" + profile,
               "--window-size=%d,%d" % (width, height), "--screenshot=" + shot,
               "file://" + svg_path]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")
        c = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
        shutil.rmtree(profile, ignore_errors=True)
        self.assertTrue(os.path.exists(shot), c.stderr[-2000:])
        w, h, bpp, lines = png_pixels(shot)
        self.assertEqual((w, h), (width, height))
        colours, blue, orange = set(), 0, 0
        for line in lines:
            for i in range(0, len(line), bpp):
                r, g, b = line[i], line[i + 1], line[i + 2]
                colours.add((r, g, b))
                if abs(r - 0x1f) < 40 and abs(g - 0x5f) < 40 and b > 0xa0 and r < 90:
                    blue += 1
                if r > 0xb0 and abs(g - 0x48) < 40 and b < 70:
                    orange += 1
        self.assertGreater(len(colours), 50)      # not blank
        # Both hosts' curves are drawn (host B's mostly cover host A's, which bank alike).
        self.assertGreater(blue, 100)
        self.assertGreater(orange, 2000)
        print("screenshot %s: %dx%d, %d colours, %d host-A and %d host-B pixels"
              % (shot, w, h, len(colours), blue, orange))


if __name__ == "__main__":
    mode, EXE, DATA = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Cli if mode == "cli" else Browser)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
