#!/usr/bin/env python3
"""Tests of the preview program: `cli` runs it on the settings files of tests/data/preview and
on laps made from tests/data/traces, `browser` renders its chart in headless Chromium and checks the screenshot. Standard library only.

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

import preview_testlib as lib
from preview_testlib import TITLES, SVG, run_preview, rows, data
from test_preview_lap import CapturedLap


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

    def test_a_missing_file_beside_the_program_says_so_and_uses_the_defaults(self):
        # Only the file the program looks for by itself may be missing (as beside a game).
        folder = tempfile.mkdtemp(prefix="preview-alone-")
        exe = os.path.join(folder, "preview")
        shutil.copy(lib.EXE, exe)
        p = subprocess.run([exe], capture_output=True, text=True, timeout=60, cwd=folder)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("cannot read ./KRV.CameraMod.ini: No such file or directory", p.stdout)
        self.assertIn("the plug-in would run on its defaults", p.stdout)
        q, out = run_preview("--ini", data("defaults.ini"))
        self.assertEqual(rows(p.stdout), rows(q.stdout))
        shutil.rmtree(out)
        shutil.rmtree(folder)

    def test_bad_arguments_are_refused(self):
        p = subprocess.run([lib.EXE, "--bogus"], capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 2)
        self.assertIn("usage:", p.stderr)

    def test_command_line_errors_name_the_file_and_fail(self):
        tmp = tempfile.mkdtemp(prefix="preview-errors-")
        missing = os.path.join(tmp, "no-such-dir", "KRV.CameraMod.ini")
        a_file = os.path.join(tmp, "plain-file")
        with open(a_file, "w") as f:
            f.write("x")
        csv_folder = os.path.join(tmp, "out")
        os.makedirs(os.path.join(csv_folder, "preview.csv"))
        good = data("defaults.ini")
        # arguments (without --out, added when the case has none) | exit | text on stderr
        cases = [
            (["--ini"], 2, "--ini needs a value"),
            (["--ini", "--out", tmp], 2, "--ini needs a value"),
            (["--ini", good, "--compare"], 2, "--compare needs a value"),
            (["--ini", good, "--out"], 2, "--out needs a value"),
            (["--ini", missing], 1, "cannot read " + missing + ": No such file or directory"),
            (["--ini", tmp], 1, "cannot read " + tmp + ": Is a directory"),
            (["--ini", good, "--compare", missing], 1, "cannot read " + missing),
            (["--ini", good, "--compare", tmp], 1, "cannot read " + tmp + ": Is a directory"),
            (["--ini", good, "--out", a_file], 1,
             "cannot write " + os.path.join(a_file, "preview.svg") + ": Not a directory"),
            (["--ini", good, "--out", csv_folder], 1,
             "cannot write " + os.path.join(csv_folder, "preview.csv") + ": Is a directory"),
            (["--ini", good, "--ini\n\x1b[31m"], 2, "unexpected argument '--ini\\x0A\\x1B[31m'"),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                if "--out" not in args:
                    args = args + ["--out", tmp]
                p = subprocess.run([lib.EXE, *args], capture_output=True, text=True, timeout=60)
                self.assertEqual(p.returncode, code, p.stderr)
                self.assertIn(text, p.stderr)
                self.assertNotIn("\x1b", p.stderr)
        # Standard output that cannot be written.
        with open("/dev/full", "w") as full:
            p = subprocess.run([lib.EXE, "--ini", good, "--out", tmp], stdout=full,
                               stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertIn("cannot write the table to standard output", p.stderr)
        shutil.rmtree(tmp)

    def test_files_are_read_as_the_plug_in_reads_them(self):
        def utf16(text, bom=b"\xff\xfe", codec="utf-16-le"):
            return bom + text.encode(codec)
        off = "[Main]\r\nEnabled=0\r\n[Roll]\r\nMaxRollDeg=20\r\n"
        with open(os.path.join(lib.DATA, "..", "..", "..", "dist-src", "KRV.CameraMod.ini"),
                  "rb") as f:
            shipped = f.read()
        # file bytes | texts the output has | texts it must not have
        cases = [
            (b"[Main]\nEna\0bled=1\nEnabled=0\n",
             ["note: [Main] Ena\\x00bled is not a setting", "(plug-in off)"], ["\0"]),
            (utf16(off), ["(plug-in off)", "Enabled is 0"], ["note:"]),
            (utf16(off, b"\xfe\xff", "utf-16-be"), ["(plug-in off)"], ["note:"]),
            (utf16("[Roll]\r\nMaxRollDeg=20\r\nMax\u00e9=1\r\n"),
             ["host B goes on to 20", "note: [Roll] Max\\xE9 is not a setting"], []),
            (b"\xef\xbb\xbf[Main]\nEnabled=0\n", ["(plug-in off)"], ["note:", "[]"]),
            (b"[Main]\rEnabled=0\r[Roll]\rBase=1\r",
             ["(plug-in off)", "note: [Roll] Base is not read"], []),
            (b"[Roll]\n\x1b[31mLatGStart=x\x07\n",
             ["note: [Roll] \\x1B[31mLatGStart is not a setting"], ["\x1b", "\x07"]),
            (b"[Roll]\nMaxRollDeg=\xff\xfe\n",
             ["MaxRollDeg = \\xFF\\xFE does not start with a number"], []),
            (b"[Main\nEnabled=0\n", ["note: [] Enabled is not read: the plug-in reads Enabled"],
             ["(plug-in off)"]),
            # Every key the plug-in reads is a setting, those the figures leave out too: the
            # shipped file gives no note; a file name is any text, a size must be a number.
            (shipped, [], ["note:"]),
            (b"[Main]\nCaptureTrace=1\nCaptureFile=my laps\\lap.csv\nCaptureMaxMB=4000\n"
             b"LiveTuning=1\n", [], ["note:"]),
            (b"[Main]\ncapturefile=x\nCaptureMaxMB=big\n[Roll]\nCaptureFile=y\n",
             ["note: CaptureMaxMB = big does not start with a number",
              "note: [Roll] CaptureFile is not read: the plug-in reads CaptureFile under [Main]"],
             ["capturefile is not"]),
        ]
        for i, (blob, present, absent) in enumerate(cases):
            with self.subTest(case=i, file=blob[:40]):
                folder = tempfile.mkdtemp(prefix="preview-read-")
                path = os.path.join(folder, "KRV.CameraMod.ini")
                with open(path, "wb") as f:
                    f.write(blob)
                p = subprocess.run([lib.EXE, "--ini", path, "--out", folder], capture_output=True,
                                   timeout=60)
                stdout = p.stdout.decode("latin-1")
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(len(rows(stdout)), 19, stdout[:600])  # the whole table
                for text in present:
                    self.assertIn(text, stdout)
                for text in absent:
                    self.assertNotIn(text, stdout)
                self.assertEqual(re.findall(rb"[\x00-\x08\x0b-\x1f\x7f-\xff]", p.stdout), [])
                ET.parse(os.path.join(folder, "preview.svg"))  # still well-formed
                shutil.rmtree(folder)

    def test_run_preview_takes_relative_files_from_the_callers_folder(self):
        root = os.path.abspath(os.path.join(lib.DATA, "..", "..", ".."))
        tree = os.path.dirname(os.path.dirname(os.path.dirname(lib.EXE)))  # this build's
        folder = tempfile.mkdtemp(prefix="preview-caller-")
        shutil.copy(data("ratelimit0.ini"), os.path.join(folder, "mine.ini"))
        env = dict(os.environ, KRV_NO_BUILD="1", KRV_CALLER_DIR=folder,
                   KRV_TOOLS_BUILD=tree)
        p = subprocess.run([os.path.join(root, "tools", "preview.sh"), "--ini", "mine.ini",
                            "--out", "charts"], capture_output=True, text=True, timeout=60,
                           env=env, cwd=root)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("settings: " + os.path.join(folder, "mine.ini"), p.stdout)
        self.assertIn("RateLimitDeg is 0", p.stdout)
        self.assertTrue(os.path.exists(os.path.join(folder, "charts", "preview.svg")))
        # A bare --ini is reported as such, not as a missing file named after the next option.
        p = subprocess.run([os.path.join(root, "tools", "preview.sh"), "--ini"],
                           capture_output=True, text=True, timeout=60, env=env, cwd=root)
        self.assertEqual(p.returncode, 2)
        self.assertIn("--ini needs a value", p.stderr)
        shutil.rmtree(folder)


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
    mode, lib.EXE, lib.DATA = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    loader = unittest.defaultTestLoader
    suite = (unittest.TestSuite([loader.loadTestsFromTestCase(Cli),
                                 loader.loadTestsFromTestCase(CapturedLap)])
             if mode == "cli" else loader.loadTestsFromTestCase(Browser))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
