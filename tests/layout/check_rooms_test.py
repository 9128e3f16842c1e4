#!/usr/bin/env python3
"""The room check on small trees: it must name every include that goes up, sideways or out of
src/, and pass the ones that go down, stay in the room or are made by the build."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_rooms.py")

# (case, files under the tree: path -> text, the faults expected as "file:line: room includes X")
CASES = [
    ("down and in its own room pass", {
        "src/control/a.cpp": '#include "control/a.h"\n#include "settings/s.h"\n#include "a.h"\n',
        "src/startup/dll/entry.cpp": '#include "startup/x.h"\n#include "version_info.rc"\n',
        "src/math/m.h": '#include <cmath>\n#include "platform/platform.h"\n',
    }, []),
    ("up is named", {
        "src/control/frame_clock.cpp": '#include "platform/p.h"\n#include "startup/host.h"\n',
        "src/platform/guard.cpp": '#include "control/fault_guard.h"\n',
    }, ["src/control/frame_clock.cpp:2: control includes startup/host.h",
        "src/platform/guard.cpp:1: platform includes control/fault_guard.h"]),
    ("beside is named", {
        "src/hookkit/k.cpp": '#include "platform/platform.h"\n',
    }, ["src/hookkit/k.cpp:1: hookkit includes platform/platform.h"]),
    ("a relative path is followed", {
        "src/settings/s.cpp": '#include "../control/c.h"\n#include "../math/v.h"\n',
    }, ["src/settings/s.cpp:1: settings includes ../control/c.h"]),
    ("tools and tests are outside", {
        "src/startup/i.cpp": '#include "replay/trace.h"\n#include "../../tests/hosts/h.h"\n',
        "tools/replay/trace.h": "",
    }, ["src/startup/i.cpp:1: startup includes replay/trace.h, outside src/",
        "src/startup/i.cpp:2: startup includes ../../tests/hosts/h.h, outside src/"]),
    ("a folder that is no room is named", {
        "src/gadgets/g.cpp": '#include "math/v.h"\n',
    }, ["src/gadgets/g.cpp:1: gadgets/ is no room"]),
]


class RoomCheck(unittest.TestCase):
    def test_cases(self):
        for case, files, expected in CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    full = os.path.join(root, path)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "w") as f:
                        f.write(text)
                run = subprocess.run([sys.executable, CHECK, os.path.join(root, "src")],
                                     capture_output=True, text=True)
                faults = [l for l in run.stdout.splitlines() if not l.startswith("rooms: ")]
                self.assertEqual(run.returncode, 1 if expected else 0, run.stdout)
                self.assertEqual(len(faults), len(expected), run.stdout)
                for line, want in zip(faults, expected):
                    self.assertTrue(line.startswith(want), f"{line!r} does not start {want!r}")


if __name__ == "__main__":
    unittest.main()
