#!/usr/bin/env python3
"""test_explorer.py [SEEDS]: the set-up explorer's parts that need no Wine: set-ups the same for
a seed, every kind among the fixed seeds (SEEDS, as explore.py takes them), the oracle's verdicts
on set-ups and outcomes made by hand, the lanes' layout, the table of known disagreements, and
tuned INIs the native replay tells apart (so the camera shows which INI was read)."""
import functools
import os
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor
from dataclasses import replace

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import explore  # noqa: E402
import lane  # noqa: E402
from oracle import expectations  # noqa: E402
from setups import GAME, OTHER, TRACES, Ini, Partner, Setup, describe, make_setup  # noqa: E402

FIXED = sys.argv.pop(1) if len(sys.argv) > 1 else "1-40"


@functools.lru_cache(maxsize=None)
def every_kind():
    """The kinds that 3000 seeds bring: every kind the generator makes."""
    return frozenset().union(*(make_setup(s).kinds() for s in range(1, 3001)))


def setup(copies=("KRV.CameraMod.asi",), inis=None, host="a", run_in=GAME, switch=False,
          **more):
    return Setup(0, host, more.pop("parent", ""), run_in, switch, list(copies),
                 more.pop("later", ""),
                 dict(inis or {}), trace="a_chicane.csv" if host != "b" else "b_jump.csv",
                 **more)


class Seeds(unittest.TestCase):
    def test_a_seed_makes_the_same_setup(self):
        for seed in (1, 17, 499, 123456):
            self.assertEqual(make_setup(seed), make_setup(seed))
            self.assertEqual(describe(make_setup(seed)), describe(make_setup(seed)))
        self.assertGreater(len({describe(make_setup(s)) for s in range(1, 101)}), 95)

    def test_fixed_seeds_bring_every_kind(self):
        fixed = set().union(*(make_setup(s).kinds() for s in explore.seeds_of(FIXED)))
        self.assertEqual(every_kind() - fixed, set())

    def test_seed_lists(self):
        self.assertEqual(explore.seeds_of("1-3,9,12-13"), [1, 2, 3, 9, 12, 13])


class WhichIni(unittest.TestCase):
    """The README's three places, in order, for the copy that works."""

    def test_places(self):
        tuned, off, folder = Ini("tuned", 14.0), Ini("off"), Ini("folder")
        cases = [
            # (set-up, the INI's folder read, hooked)
            (setup(inis={GAME: tuned}), GAME, True),
            (setup(inis={GAME: off}), GAME, False),
            (setup(), "", True),
            (setup(["scripts/KRV.CameraMod.asi"], {"game/scripts": off, GAME: tuned}),
             "game/scripts", False),
            (setup(["scripts/KRV.CameraMod.asi"], {GAME: off}), GAME, False),
            (setup(["scripts/KRV.CameraMod.asi"], {"game/scripts": folder, GAME: off}), GAME,
             False),
            # The current folder: the "Start in" folder, unless the loader moves it.
            (setup(inis={OTHER: off}, run_in=OTHER), OTHER, False),
            (setup(inis={OTHER: off}, run_in=OTHER, switch=True), "", True),
            (setup(["scripts/KRV.CameraMod.asi"], {OTHER: off}, run_in=OTHER, switch=True), "",
             True),
            # An INI in no place of the three is not read.
            (setup(inis={"game/plugins": off}), "", True),
            # Two copies: the first loaded works, on its own INI.
            (setup(["scripts/KRV.CameraMod.asi", "KRV.CameraMod.asi"],
                   {"game/scripts": tuned, GAME: off}), "game/scripts", True),
            (setup(["KRV.CameraMod.asi"], {"game/scripts": off}, later="scripts/X.asi"), "",
             True),
        ]
        for s, ini, hooked in cases:
            with self.subTest(describe(s)):
                (e,) = expectations(s)
                self.assertEqual((e.ini, e.hooks), (ini, hooked))
                self.assertEqual(e.redirect, "-1000" if hooked else "150")
                self.assertEqual(e.box, "none")
                self.assertEqual((e.files, e.log, e.capture), ({}, (), ()))

    def test_held_ini_allows_it_or_none(self):
        s = setup(["scripts/KRV.CameraMod.asi"],
                  {"game/scripts": Ini("off", held_ms=2000), GAME: Ini("tuned", 5.0)})
        self.assertEqual([(e.ini, e.hooks) for e in expectations(s)],
                         [("game/scripts", False), (GAME, True)])


class WhatElse(unittest.TestCase):
    def test_hosts_boxes_and_the_bound(self):
        cases = [
            # (host, INI, lock, box, hooked, redirect)
            ("b", Ini("tuned"), (), "none", True, "none"),
            ("b", Ini("off"), (), "none", False, "none"),
            ("unknown", Ini("tuned"), (), "G", False, "none"),
            ("unknown", Ini("off"), (), "none", False, "none"),
            ("a", Ini("tuned", capture="named"), (2, 4000), "none", True, "-1000"),
            ("a", Ini("tuned", capture="named"), (2, 13000), "A", False, "150"),
            ("b", Ini("tuned", capture="default"), (2, 13000), "B", False, "none"),
            # No capture asked for in the INI read: no writer, so no thread start to hold.
            ("a", Ini("tuned"), (2, 13000), "none", True, "-1000"),
        ]
        for host, ini, lock, box, hooked, redirect in cases:
            with self.subTest(host=host, ini=ini, lock=lock):
                (e,) = expectations(setup(inis={GAME: ini}, host=host, lock=lock))
                self.assertEqual((e.box, e.hooks, e.redirect), (box, hooked, redirect))
        (e,) = expectations(setup(inis={GAME: Ini("tuned", capture="named")}, lock=(2, 13000)))
        self.assertEqual(e.files, {})
        self.assertEqual(e.maybe, {"game/lap.csv", "game/KRV.CameraMod.log"})

    def test_files_and_log(self):
        log = "game/scripts/KRV.CameraMod.log"
        cases = [
            # (INI, must appear, the log's least and most lines, the capture)
            (Ini("tuned"), set(), (), ""),
            (Ini("tuned", key="F8"), set(), (), ""),
            (Ini("tuned", key="F25", key_known=False), {log}, (1, 1), ""),
            (Ini("tuned", capture="default"), {log, "game/scripts/KRV.CameraMod.capture.csv"},
             (1, None), "game/scripts/KRV.CameraMod.capture.csv"),
            (Ini("tuned", capture="subfolder"), {log, "game/scripts/laps/lap.csv"}, (1, None),
             "game/scripts/laps/lap.csv"),
            (Ini("tuned", capture="device-nul"), {log}, (1, None), ""),
            (Ini("tuned", capture="the-compare"), {log}, (1, None), ""),
            (Ini("tuned", capture="the-ini", key="Bogus", key_known=False), {log}, (2, None), ""),
            (Ini("tuned", capture="held"), {log}, (1, None), ""),
            (Ini("tuned", capture="missing-folder"), {log}, (1, None), ""),
        ]
        for ini, files, lines, capture in cases:
            with self.subTest(ini=ini):
                s = setup(["scripts/KRV.CameraMod.asi"], {"game/scripts": ini})
                (e,) = expectations(s)
                self.assertEqual(set(e.files), files)
                self.assertEqual(e.log[1:3] if e.log else (), lines)
                self.assertEqual(e.capture[0] if e.capture else "", capture)
        # Off, or unknown to the exe: no file whatever the INI asks.
        for s in (setup(inis={GAME: replace(Ini("off"), capture="named")}),
                  setup(inis={GAME: Ini("tuned", capture="named")}, host="unknown")):
            (e,) = expectations(s)
            self.assertEqual((e.files, e.log, e.capture), ({}, (), ()))


def outcome(out, before=None, after=None, texts=None, rc=0, exit_s=0.3):
    before = {"game/host_a.exe": "1", "game/KRV.CameraMod.ini": "2"} if before is None else before
    after = dict(before) if after is None else after
    texts = texts or {}
    return lane.Outcome(rc, out, before, after, texts.get, exit_s)


def host_out(box="none", hooks="yes", redirect="-1000", rows=((1.0,) * 16, (2.0,) * 16),
             tail="check: failures=0"):
    lines = [f"box: {box}", f"hooks: camera={hooks} tick={hooks}", f"redirect: {redirect}",
             "frame,path,roll_angle,roll_target,horizon_blend,speed,yaw_rate,heading_x,"
             "heading_y,heading_z," + ",".join(f"m{k}" for k in range(16))]
    lines += [f"{i},,,,,,,,," + "".join(f",{v:.9g}" for v in r) for i, r in enumerate(rows)]
    return "\n".join(lines + [tail]) + "\n"


class Verdicts(unittest.TestCase):
    """The oracle against outcomes made by hand: each fault it must see, and none where there
    is none."""

    WANT = [[1.0] * 16, [2.0] * 16]

    def rules(self, s, o, want=None):
        d, _ = lane.best_verdict(s, o, lambda e: want or self.WANT)
        return sorted({x.rule for x in d})

    def test_outcomes(self):
        tuned = setup(inis={GAME: Ini("tuned")})
        key = setup(inis={GAME: Ini("tuned", key="Bogus", key_known=False)})
        cap = setup(inis={GAME: Ini("tuned", capture="named")})
        compare = setup(inis={GAME: Ini("tuned", capture="the-compare")})
        log = "game/KRV.CameraMod.log"
        capture_ok = {log: "capture: game\\lap.csv, 2 frames\n",
                      "game/lap.csv": "# KRV.CameraMod capture: host=a\nt,tick\n0,1\n0.1,1\n"}
        written = {**outcome("").before, log: "3", "game/lap.csv": "4"}
        cases = [
            ("as promised", tuned, outcome(host_out()), []),
            ("not hooked", tuned, outcome(host_out(hooks="no", redirect="150")),
             ["hooks", "redirect"]),
            ("a box", tuned, outcome(host_out(box="KRVD - Camera Mod | This .exe is not "
                                              "supported.")), ["box"]),
            ("another INI's camera", tuned, outcome(host_out(rows=((1.0,) * 16, (3.0,) * 16))),
             ["camera"]),
            ("frames missing", tuned, outcome(host_out(rows=((1.0,) * 16,))), ["camera"]),
            ("a file without being asked", tuned,
             outcome(host_out(), after={**outcome("").before, log: "5"}), ["files"]),
            ("a file changed", tuned,
             outcome(host_out(), after={**outcome("").before, "game/KRV.CameraMod.ini": "9"}),
             ["files"]),
            ("the key's line", key,
             outcome(host_out(), after={**outcome("").before, log: "5"},
                     texts={log: "ToggleKey: Bogus is no key\n"}), []),
            ("no word of the key", key, outcome(host_out()), ["files", "log"]),
            ("the capture", cap, outcome(host_out(), after=written, texts=capture_ok), []),
            ("a capture short of a frame", cap,
             outcome(host_out(), after=written,
                     texts={**capture_ok, "game/lap.csv": "# KRV.CameraMod capture: host=a\n"
                            "t,tick\n0,1\n"}), ["capture"]),
            ("a drop counted", cap,
             outcome(host_out(), after=written,
                     texts={**capture_ok, "game/lap.csv": "# KRV.CameraMod capture: host=a\n"
                            "t,tick\n0,1\n# 1 frames dropped here\n"}), []),
            ("the compare file overwritten", compare,
             outcome(host_out(), before={**outcome("").before, "game/wet.ini": "6"},
                     after={**outcome("").before, "game/wet.ini": "7", log: "8"},
                     texts={log: "refused\n"}), ["files"]),
            ("a slow end", tuned, outcome(host_out(), exit_s=3.0), ["exit"]),
            ("the host's own check", tuned,
             outcome(host_out(tail="check: FAIL tick-a-flags frame=3\ncheck: failures=1"), rc=1),
             ["host"]),
        ]
        for name, s, o, rules in cases:
            with self.subTest(name):
                self.assertEqual(self.rules(s, o), rules)

    def test_held_ini_either_outcome(self):
        s = setup(inis={GAME: Ini("off", held_ms=300)})
        for out in (host_out(hooks="no", redirect="150"), host_out()):
            self.assertEqual(self.rules(s, outcome(out)), [])


class KnownTable(unittest.TestCase):
    def test_rows(self):
        rows = explore.read_known(os.path.join(HERE, "known.txt"))
        for rule, kinds, fault in rows:
            self.assertTrue(fault.startswith("expected to fail until mended: "), fault)
            self.assertLessEqual(set(rule.split(",")), {"*", "box", "hooks", "redirect", "camera",
                                                        "files", "log", "capture", "exit", "hang",
                                                        "host"})
            self.assertLessEqual({k.lstrip("!") for k in kinds}, every_kind(), fault)
        table = [("camera,hooks", ["ini-stray", "!cyrillic-folder"], "one"),
                 ("*", ["host-b"], "two")]
        self.assertEqual(explore.known_fault(table, "camera", {"ini-stray"}), 0)
        self.assertEqual(explore.known_fault(table, "hooks", {"ini-stray"}), 0)
        self.assertIsNone(explore.known_fault(table, "camera", {"ini-stray", "cyrillic-folder"}))
        self.assertIsNone(explore.known_fault(table, "files", {"ini-stray"}))
        self.assertEqual(explore.known_fault(table, "files", {"host-b"}), 1)


class Layout(unittest.TestCase):
    """A lane lays the set-up out as it says and names every file to the host from the folder
    it starts in."""

    def test_lay_out(self):
        with tempfile.TemporaryDirectory() as tmp:
            win32 = os.path.join(tmp, "build")
            for f in ("tests/hosts/host_b.exe", "src/KRV.CameraMod.asi",
                      "tests/hosts/SlowStart.asi", "tests/explorer/Freezer.asi"):
                os.makedirs(os.path.dirname(os.path.join(win32, f)), exist_ok=True)
                open(os.path.join(win32, f), "w").close()
            s = setup(["scripts/KRV.CameraMod.asi"], host="b", run_in=OTHER, switch=True,
                      inis={"game/scripts": Ini("tuned", 11.0, capture="held", key="F8"),
                            GAME: Ini("folder"), OTHER: Ini("off", held_ms=300)},
                      partners=[Partner("slow", "plugins", True, 800),
                                Partner("slow-freezer", "", False),
                                Partner("slow-init", "scripts", True, 1500)],
                      parent="Игры")
            builds = lane.Builds(os.path.dirname(os.path.dirname(HERE)), win32, "")
            root, run_in, argv, env = lane.lay_out(s, builds, os.path.join(tmp, "work"))
            self.assertEqual(root, os.path.join(tmp, "work", "Игры"))
            self.assertEqual(run_in, os.path.join(root, OTHER))
            self.assertEqual(argv[0], os.path.join(root, "game", "host_b.exe"))
            self.assertEqual(argv[1:], [
                "--switch-folder", "--plugin", r"..\game\scripts\KRV.CameraMod.asi",
                "--then-load", r"..\game\plugins\SlowStart0.asi",
                "--partner", r"..\game\Freezer1.asi",
                "--then-load", r"..\game\scripts\SlowInit2.asi", "--slow-ms", "800",
                "--hold", r"..\game\scripts\held.csv:600000",
                "--hold", r"KRV.CameraMod.ini:300", "--trace", "trace.csv"])
            self.assertEqual((env["KRV_FREEZER_HOLD_MS"], env["KRV_SLOW_INIT_MS"]), ("100", "1500"))
            self.assertTrue(os.path.isdir(os.path.join(root, "game", "KRV.CameraMod.ini")))
            with open(os.path.join(root, "game/scripts/KRV.CameraMod.ini"), newline="") as f:
                self.assertEqual(f.read(), "[Main]\r\nEnabled=1\r\nCaptureTrace=1\r\n"
                                 "CaptureFile=held.csv\r\nCompareFile=wet.ini\r\nToggleKey=F8\r\n"
                                 "[Roll]\r\nMaxRollDeg=11\r\nLatGStart=0.5\r\n")
            for f in ("game/scripts/wet.ini", "game/scripts/held.csv", "other/trace.csv",
                      "game/plugins/SlowStart0.asi", "game/Freezer1.asi",
                      "game/scripts/SlowInit2.asi"):
                self.assertTrue(os.path.isfile(os.path.join(root, f)), f)


FAKE_HOST = r"""#!/usr/bin/env python3
# Stands in for tools/wine-run and the simulated host: the game's own camera off trace.csv, as
# with Enabled=0, and then what FAKE_HOST asks.
import csv, os, sys, time
if "--no-such-option" in sys.argv:
    sys.exit(2 if os.environ["FAKE_HOST"] != "no-wine" else 126)
with open("trace.csv", newline="") as f:
    rows = list(csv.DictReader(f))
print("box: none\nhooks: camera=no tick=no\nredirect: 150")
print("frame,path,roll_angle,roll_target,horizon_blend,speed,yaw_rate,heading_x,heading_y,"
      "heading_z," + ",".join(f"m{k}" for k in range(16)))
for i, r in enumerate(rows):
    print(f"{i},,,,,,,,," + "".join("," + r[f"m{k}"] for k in range(16)))
print("check: failures=0", flush=True)
mode = os.environ["FAKE_HOST"]
if mode == "stray":
    open("KRV.CameraMod.log", "w").write("a line\n")
elif mode == "slow-end":
    time.sleep(3)
elif mode == "hang":
    time.sleep(60)
"""


class Lanes(unittest.TestCase):
    """A lane's run, end to end, with a stand-in for Wine and the host: what it writes, how long
    it takes to end, a hang, a machine that cannot run it."""

    def test_runs(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "src")
            os.makedirs(os.path.join(root, "tools"))
            os.makedirs(os.path.join(root, "tests/data"))
            os.symlink(os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests/data/traces"),
                       os.path.join(root, "tests/data/traces"))
            with open(os.path.join(root, "tools/wine-run"), "w") as f:
                f.write(FAKE_HOST)
            os.chmod(os.path.join(root, "tools/wine-run"), 0o755)
            win32 = os.path.join(tmp, "build")
            for f in ("tests/hosts/host_a.exe", "src/KRV.CameraMod.asi"):
                os.makedirs(os.path.dirname(os.path.join(win32, f)), exist_ok=True)
                open(os.path.join(win32, f), "w").close()
            builds = lane.Builds(root, win32, "")
            s = setup(inis={GAME: Ini("off")})
            cases = [("as promised", None, []), ("stray", None, ["files"]),
                     ("slow-end", None, ["exit"]), ("hang", 2, ["hang"])]
            for n, (mode, timeout, rules) in enumerate(cases):
                with self.subTest(mode):
                    os.environ["FAKE_HOST"] = mode
                    d, _, _ = lane.run_setup(s, builds, os.path.join(tmp, f"lane{n}"), timeout)
                    self.assertEqual(sorted({x.rule for x in d}), rules, [x.detail for x in d])
            os.environ["FAKE_HOST"] = "as promised"
            self.assertEqual(lane.cannot_run(builds), "")
            os.environ["FAKE_HOST"] = "no-wine"
            self.assertIn("exit 126", lane.cannot_run(builds))
            os.environ.pop("FAKE_HOST")


@unittest.skipUnless(os.path.isfile(os.path.join(os.environ.get("KRV_NATIVE_BUILD", ""),
                                                 "tools/replay/replay")), "no native replay")
class TellApart(unittest.TestCase):
    """Every tuned INI the set-ups use gives each trace a camera of its own, the defaults
    another and the game's own yet another: the matrices show which INI was read."""

    def test_cameras_differ(self):
        builds = lane.Builds(os.path.dirname(os.path.dirname(HERE)), "",
                             os.environ["KRV_NATIVE_BUILD"])
        rolls = (3.0, 5.0, 11.0, 14.0, 17.0, 20.0)
        with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(4) as pool:
            inis = {None: None}
            for roll in rolls:
                inis[roll] = os.path.join(tmp, f"{roll:g}.ini")
                with open(inis[roll], "w", newline="") as f:
                    f.write(Ini("tuned", roll).text())
            runs = {(host, trace, roll): pool.submit(lane.replay, builds, host, trace, path)
                    for host, traces in TRACES.items() for trace in traces
                    for roll, path in inis.items()}
            for host, traces in TRACES.items():
                for trace in traces:
                    seen = {"game's own": lane.own_camera(builds, trace)}
                    for roll in inis:
                        name = f"MaxRollDeg={roll:g}" if roll else "defaults"
                        seen[name] = runs[(host, trace, roll)].result()
                    names = list(seen)
                    for i, a in enumerate(names):
                        for b in names[i + 1:]:
                            with self.subTest(trace=trace, a=a, b=b):
                                self.assertTrue(lane.matrices_differ(seen[a], seen[b]))


if __name__ == "__main__":
    unittest.main()
