"""Player set-ups made from a seed: where the plug-in's copies lie and under what names, which
INIs lie where and what they say, how the loader loads (order, folder moves, a second loader
later), which other plug-ins load before and after ours, and which files another program holds.

A set-up is plain data; lane.py lays it out and runs it, oracle.py says what the READMEs
promise for it. Folders are relative to the set-up's own root: the game's exe is always in
GAME, the host is started in GAME or in OTHER (the "Start in" folder of a shortcut)."""
import random
from dataclasses import dataclass, field

GAME = "game"
OTHER = "other"
# A folder the ANSI code page (Windows-1252 here) cannot spell.
CYRILLIC = "Игры"

COPY_FOLDERS = ["", "scripts", "plugins", "scripts/sub", "plugins/camera"]
COPY_NAMES = ["KRV.CameraMod.asi", "KRV.CameraMod.Copy.asi", "krv.cameramod.asi", "Camera.asi"]
TRACES = {"a": ["a_chicane.csv", "a_circle.csv"], "b": ["b_jump.csv", "b_chicane.csv"]}
# Key names: known to the README's list, and not.
KNOWN_KEYS = ["F8", "0x77", "119", "Scroll Lock", "numpad 5", "page up", "K"]
UNKNOWN_KEYS = ["F25", "Bogus", "Numpad 10"]
# What CaptureFile names, relative to the INI's folder.
CAPTURE_TARGETS = {
    "default": None,  # no CaptureFile: KRV.CameraMod.capture.csv
    "named": "lap.csv",
    "subfolder": "laps\\lap.csv",  # the folder is made beforehand
    "missing-folder": "nosuch\\lap.csv",
    "folder": "capdir",  # an existing folder
    "device-nul": "NUL",
    "device-com": "COM1",
    "device-con": "CON",
    "the-ini": "KRV.CameraMod.ini",
    "the-log": "KRV.CameraMod.log",
    "the-compare": "wet.ini",
    "held": "held.csv",  # an existing file another program holds without sharing
}
REFUSED_TARGETS = {"device-nul", "device-com", "device-con", "the-ini", "the-log", "the-compare"}
UNWRITABLE_TARGETS = {"missing-folder", "folder", "held"}


@dataclass
class Ini:
    kind: str  # "tuned", "off" (Enabled=0) or "folder" (a folder of that name, no file)
    roll: float = 8.0  # MaxRollDeg: each tuned INI its own, so the camera shows which was read
    capture: str = ""  # a key of CAPTURE_TARGETS, or "" for no capture
    key: str = ""  # ToggleKey's value, or ""
    key_known: bool = True
    held_ms: int = 0  # another program holds the file this long from the start

    def text(self):
        if self.kind == "off":
            return "[Main]\r\nEnabled=0\r\n"
        lines = ["[Main]", "Enabled=1"]
        if self.capture:
            lines.append("CaptureTrace=1")
            target = CAPTURE_TARGETS[self.capture]
            if target is not None:
                lines.append(f"CaptureFile={target}")
        if self.capture == "the-compare" or self.key:
            lines.append("CompareFile=wet.ini")
        if self.key:
            lines.append(f"ToggleKey={self.key}")
        lines += ["[Roll]", f"MaxRollDeg={self.roll:g}", "LatGStart=0.5"]
        return "\r\n".join(lines) + "\r\n"


@dataclass
class Partner:
    what: str  # "slow" (SlowStart.asi slow in its DllMain), "slow-init" (in its InitializeASI),
    #            "freezer" (quick holds) or "slow-freezer" (100 ms holds)
    folder: str  # below GAME
    after: bool  # loaded once our worker has started (else before ours)
    ms: int = 0  # SlowStart's time in its DllMain or its init


@dataclass
class Setup:
    seed: int
    host: str
    parent: str  # "" or a folder the code page cannot spell, above GAME and OTHER
    run_in: str  # GAME or OTHER
    switch: bool  # the loader moves the current folder to each file's folder while it loads
    copies: list  # paths below GAME, in load order
    later: str  # a copy a second loader loads later ("": none)
    inis: dict  # folder below the root ("game", "game/scripts", "other") -> Ini
    partners: list = field(default_factory=list)
    lock: tuple = ()  # (thread start, ms): that thread's start holds the loader lock so long
    trace: str = ""

    def folder_of(self, copy):
        head = copy.rsplit("/", 1)[0] if "/" in copy else ""
        return f"{GAME}/{head}" if head else GAME

    def ini_places(self, copy):
        """The README's three places for `copy`'s INI, in order: its own folder, the exe's, the
        current folder while it loads (its own when the loader moves it)."""
        cwd = self.folder_of(copy) if self.switch else self.run_in
        return list(dict.fromkeys([self.folder_of(copy), GAME, cwd]))

    def first_ini(self):
        """The folder of the INI the working copy finds first ("" for none)."""
        found = [p for p in self.ini_places(self.copies[0])
                 if p in self.inis and self.inis[p].kind != "folder"]
        return found[0] if found else ""

    def kinds(self):
        """The set-up's kinds, for the tallies and the table of known disagreements."""
        k = {f"host-{self.host}", f"copies-{len(self.copies) + bool(self.later)}"}
        for c in self.copies + ([self.later] if self.later else []):
            f = self.folder_of(c)
            k.add("copy-beside-exe" if f == GAME else "copy-in-" + f.split("/", 2)[1] +
                  ("-sub" if f.count("/") > 1 else ""))
            if not c.endswith("KRV.CameraMod.asi"):
                k.add("copy-other-name")
        if self.later:
            k.add("second-loader")
        if self.parent:
            k.add("cyrillic-folder")
        k.add("switch-folder" if self.switch else "fixed-folder")
        k.add("start-in-other" if self.run_in == OTHER else "start-in-game")
        if not self.inis:
            k.add("no-ini")
        for folder, ini in self.inis.items():
            k.add(f"ini-{ini.kind}")
            if ini.held_ms:
                k.add("ini-held")
            if ini.capture:
                k.add(f"capture-{ini.capture}")
            if ini.key:
                k.add("key-known" if ini.key_known else "key-unknown")
        if len(self.inis) > 1:
            k.add("inis-several")
        for p in self.partners:
            k.add(f"partner-{p.what}-{'after' if p.after else 'before'}")
        if self.lock:
            k.add("lock-past-bound" if self.lock[1] > 10000 else "lock-within-bound")
        # An INI in none of the working copy's places, in a folder the loader stands in once
        # ours has started (the folder of a plug-in loaded after it, or of a later copy).
        places = set(self.ini_places(self.copies[0]))
        stray = {f for f, i in self.inis.items() if f not in places and i.kind != "folder"}
        if stray:
            k.add("ini-stray")
        later = {f"{GAME}/{p.folder}".rstrip("/") for p in self.partners if p.after}
        if self.later:
            later.add(self.folder_of(self.later))
        if self.switch and stray & later:
            k.add("ini-stray-where-loader-moves")
            if not any(f in self.inis and self.inis[f].kind != "folder" for f in places):
                k.add("ini-none-but-stray-where-loader-moves")
        return k


def make_setup(seed):
    r = random.Random(seed)
    host = r.choices(["a", "b", "unknown"], [10, 10, 1])[0]
    parent = CYRILLIC if r.random() < 0.12 else ""
    run_in = OTHER if r.random() < 0.25 else GAME
    switch = r.random() < 0.6
    ncopies = r.choices([1, 2, 3], [8, 3, 1])[0]
    copies = []
    while len(copies) < ncopies:
        folder = r.choices(COPY_FOLDERS, [6, 5, 3, 2, 2])[0]
        name = COPY_NAMES[0] if r.random() < 0.7 else r.choice(COPY_NAMES[1:])
        path = f"{folder}/{name}" if folder else name
        if path.lower() not in (c.lower() for c in copies):
            copies.append(path)
    later = ""
    if len(copies) > 1 and r.random() < 0.3:
        later = copies.pop()
    s = Setup(seed, host, parent, run_in, switch, copies, later, {})
    # INIs: in any of the places the README names and in places it does not (a folder with a
    # plug-in of another mod, OTHER when the game starts in GAME).
    places = [s.folder_of(c) for c in copies + ([later] if later else [])]
    places += [GAME, OTHER, f"{GAME}/scripts", f"{GAME}/plugins"]
    rolls = iter(r.sample([3.0, 5.0, 11.0, 14.0, 17.0, 20.0], 6))
    for place in dict.fromkeys(places):
        if r.random() < 0.35:
            kind = r.choices(["tuned", "off", "folder"], [6, 3, 1])[0]
            ini = Ini(kind, roll=next(rolls))
            if kind == "tuned":
                if r.random() < 0.35:
                    ini.capture = r.choice(list(CAPTURE_TARGETS))
                if r.random() < 0.2:
                    ini.key_known = r.random() < 0.6
                    ini.key = r.choice(KNOWN_KEYS if ini.key_known else UNKNOWN_KEYS)
            if kind != "folder" and r.random() < 0.08:
                ini.held_ms = r.choice([300, 2000])
            s.inis[place] = ini
    # Other plug-ins, before ours or once ours has started, beside ours or elsewhere.
    for _ in range(r.choices([0, 1, 2], [5, 4, 1])[0]):
        what = r.choices(["slow", "slow-init", "freezer", "slow-freezer"], [3, 2, 2, 2])[0]
        folder = r.choice(["", "scripts", "plugins", places[0][len(GAME) + 1:]])
        s.partners.append(Partner(what, folder, r.random() < 0.6, r.choice([200, 800, 1500])))
    # One freezer at most: two would suspend each other for good, a fault of theirs alone.
    freezers = [p for p in s.partners if p.what.endswith("freezer")]
    s.partners = [p for p in s.partners if p not in freezers[1:]]
    # The loader lock held by a slow thread notification while our worker enables the hooks
    # (the capture's writer is the second thread start): only with a capture asked for in the
    # INI read, and without SlowStart.asi, whose DllMain would take as long.
    first = s.inis.get(s.first_ini())
    if first and first.capture and not first.held_ms and r.random() < 0.25:
        s.lock = (2, r.choice([4000, 13000]))
        s.partners = [p for p in s.partners if p.what.endswith("freezer")]
    if host == "unknown":
        # Loaded before ours: the host's loader would wait for a worker to load them after.
        for p in s.partners:
            p.after = False
    s.trace = r.choice(TRACES.get(host, TRACES["a"]))
    return s


def describe(s):
    parts = [f"seed {s.seed}: host {s.host}", f"exe in {s.parent + '/' if s.parent else ''}game",
             f"started in {s.run_in}", "loader moves the folder" if s.switch else "folder kept",
             "copies " + ", ".join(s.copies)]
    if s.later:
        parts.append(f"second loader later: {s.later}")
    for folder, ini in s.inis.items():
        extra = [f"MaxRollDeg={ini.roll:g}"] if ini.kind == "tuned" else []
        if ini.capture:
            extra.append(f"capture {ini.capture}")
        if ini.key:
            extra.append(f"ToggleKey={ini.key}")
        if ini.held_ms:
            extra.append(f"held {ini.held_ms} ms")
        parts.append(f"INI {folder}: {ini.kind}" + (f" ({', '.join(extra)})" if extra else ""))
    for p in s.partners:
        parts.append(f"{p.what} plug-in in game/{p.folder} {'after' if p.after else 'before'}")
    if s.lock:
        parts.append(f"loader lock held {s.lock[1]} ms at thread start {s.lock[0]}")
    parts.append(f"trace {s.trace}")
    return "; ".join(parts)
