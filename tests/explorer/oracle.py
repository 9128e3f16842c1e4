"""What the READMEs (dist-src/README.txt for players, README.md) promise for a set-up, written
from them alone: which INI is read, which copy works, what the camera does, which files appear
and what the log says, how long closing takes. Each promise carries the README's words, so a
disagreement says which sentence it broke."""
from dataclasses import dataclass, field, replace

from setups import CAPTURE_TARGETS, REFUSED_TARGETS, UNWRITABLE_TARGETS

# "The mod looks for KRV.CameraMod.ini in these places, in this order, and reads the first one
# it finds: the folder KRV.CameraMod.asi is in, the folder of the game's exe, the game's
# current (working) folder while the mod loads ... unless your ASI loader changes the folder
# while it loads plug-ins."
SAYS_PLACES = "README.txt, Installing 3: the first of the .asi's folder, the exe's, the current one"
SAYS_DEFAULTS = "README.txt, Installing 3: without the INI the mod runs on its built-in defaults"
SAYS_ONE_COPY = "README.txt, Loaders: the first copy loaded works and every other does nothing"
SAYS_OFF = "README.txt, Settings: Enabled=0 hooks nothing and the camera is the game's own"
SAYS_BOX = "README.txt, The error box: at most one box, and only for an exe it does not support"
SAYS_BOUND = "README.txt, The error box: start-up blocked for more than ten seconds gives the box"
SAYS_NO_FILES = "README.txt, Logs: the mod writes no file unless capture is on or a key is unknown"
SAYS_CAPTURE = ("README.txt, Capturing: CaptureTrace=1 writes the capture (CaptureFile from the "
                "INI's folder) and KRV.CameraMod.log next to the INI; complete when the game closes")
SAYS_REFUSED = ("README.txt, Capturing: CaptureFile must name a file of its own on a disk: the "
                "INI, the log, a device or a pipe is refused with one line in the log")
SAYS_UNWRITABLE = ("README.txt, Capturing: when the file cannot be created recording stops, one "
                   "line in the log, the game goes on")
SAYS_KEY = ("README.txt, Comparing on a key: a name the mod does not know is one line in "
            "KRV.CameraMod.log next to the INI")
SAYS_EXIT = ("README.txt, Capturing: the last frames are written within half a second, "
             "closing the game never waits on the capture")
# Wine's own part of a process's end, on a busy machine, over the README's half second.
EXIT_SLACK_S = 2.0


@dataclass
class Expect:
    box: str  # "none", or the caption's host: "A", "B", "G"
    hooks: bool
    redirect: str
    ini: str  # the folder of the INI read, "" for the built-in defaults
    ini_why: str
    files: dict = field(default_factory=dict)  # path -> why it must appear
    maybe: set = field(default_factory=set)  # paths that may appear
    log: tuple = ()  # (path, least lines, most lines or None, why)
    capture: tuple = ()  # (path, why): a capture of every frame driven
    exit_s: float = 0.5 + EXIT_SLACK_S
    held_ini: bool = False


def expectations(s):
    """The outcomes the READMEs allow for set-up `s`: usually one; an INI another program
    holds at start is not spoken of, so both its settings and none are allowed."""
    first = s.copies[0]
    found = [p for p in s.ini_places(first) if p in s.inis and s.inis[p].kind != "folder"]
    outcomes = [_outcome(s, found[0] if found else "")]
    if found and s.inis[found[0]].held_ms:
        # As if it were not there: the next place's, or the defaults.
        outcomes.append(_outcome(s, found[1] if len(found) > 1 else ""))
        outcomes[-1].held_ini = True
    return outcomes


def _outcome(s, ini_folder):
    ini = s.inis.get(ini_folder)
    enabled = ini is None or ini.kind != "off"
    why = SAYS_PLACES if ini_folder else SAYS_DEFAULTS
    if s.host == "unknown":
        return Expect("G" if enabled else "none", False, "none", ini_folder, why)
    redirect_own = "150" if s.host == "a" else "none"
    if not enabled:
        return Expect("none", False, redirect_own, ini_folder, SAYS_OFF)
    e = Expect("none", True, "-1000" if s.host == "a" else "none", ini_folder, why)
    # The lock is held at the capture's writer's start: only a capture asked for meets it.
    past_bound = bool(s.lock) and s.lock[1] > 10000 and ini is not None and bool(ini.capture)
    if past_bound:
        e = replace(e, box=s.host.upper(), hooks=False, redirect=redirect_own, ini_why=SAYS_BOUND)
    if ini is None:
        return e
    log = f"{ini_folder}/KRV.CameraMod.log"
    lines = 0
    if ini.key and not ini.key_known:
        lines += 1
    if ini.capture:
        target = CAPTURE_TARGETS[ini.capture] or "KRV.CameraMod.capture.csv"
        path = f"{ini_folder}/{target.replace(chr(92), '/')}"
        if past_bound:
            # No hook, no frame: what the capture leaves is not spoken of.
            e.maybe |= {path, log}
            return e
        if ini.capture in REFUSED_TARGETS:
            e.log = (log, lines + 1, None, SAYS_REFUSED)
        elif ini.capture in UNWRITABLE_TARGETS:
            e.log = (log, lines + 1, None, SAYS_UNWRITABLE)
        else:
            e.capture = (path, SAYS_CAPTURE)
            e.files[path] = SAYS_CAPTURE
            e.log = (log, lines + 1, None, SAYS_CAPTURE)
        e.files[log] = e.log[3]
    elif lines:
        e.log = (log, lines, lines, SAYS_KEY)
        e.files[log] = SAYS_KEY
    return e
