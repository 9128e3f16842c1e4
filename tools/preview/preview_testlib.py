"""What the preview program's tests share: the program and data under test (set by
test_preview.py's main), running it, and reading its table."""
import os
import re
import subprocess
import tempfile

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
