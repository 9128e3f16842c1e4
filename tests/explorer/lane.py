"""One set-up in one lane: laid out in a folder of its own, run in the simulated host under Wine,
and what happened held to each outcome the oracle allows."""
import csv
import hashlib
import io
import os
import shutil
import subprocess
import time
from dataclasses import dataclass

from oracle import SAYS_BOX, SAYS_EXIT, SAYS_NO_FILES, SAYS_ONE_COPY, expectations
from setups import CAPTURE_TARGETS, GAME


@dataclass
class Builds:
    root: str  # the source tree
    win32: str
    native: str


@dataclass
class Disagreement:
    rule: str  # what was broken: box, hooks, redirect, camera, files, log, capture, exit, ...
    detail: str
    says: str  # the README's words


def _win_rel(src_folder, dest):
    """`dest` (below the set-up's root) as the host names it from `src_folder`."""
    return os.path.relpath(dest, src_folder).replace("/", "\\")


def _snapshot(root):
    files = {}
    for folder, _, names in os.walk(root):
        for n in names:
            p = os.path.join(folder, n)
            with open(p, "rb") as f:
                rel = os.path.relpath(p, root).replace(os.sep, "/")
                files[rel] = hashlib.sha1(f.read()).hexdigest()
    return files


def lay_out(s, builds, work):
    """Makes the set-up's folders under `work`; returns (root, host folder, host arguments,
    environment)."""
    root = os.path.join(work, s.parent) if s.parent else work
    game = os.path.join(root, GAME)
    run_in = os.path.join(root, s.run_in)
    os.makedirs(game)
    os.makedirs(run_in, exist_ok=True)
    exe = f"host_{s.host}.exe"
    shutil.copy(os.path.join(builds.win32, "tests/hosts", exe), game)
    plugin = os.path.join(builds.win32, "src/KRV.CameraMod.asi")
    args = ["--switch-folder"] if s.switch else []
    for c in s.copies + ([s.later] if s.later else []):
        os.makedirs(os.path.dirname(os.path.join(game, c)), exist_ok=True)
        shutil.copy(plugin, os.path.join(game, c))
    args += sum((["--plugin", _win_rel(run_in, os.path.join(game, c))] for c in s.copies), [])
    if s.later:
        args += ["--second-copy-later", _win_rel(run_in, os.path.join(game, s.later))]
    env = dict(os.environ)
    slow_ms = None
    for i, p in enumerate(s.partners):
        folder = os.path.join(game, p.folder)
        os.makedirs(folder, exist_ok=True)
        freezer = p.what.endswith("freezer")
        source = "tests/explorer/Freezer.asi" if freezer else "tests/hosts/SlowStart.asi"
        name = {"slow-init": "SlowInit.asi"}.get(p.what, os.path.basename(source))
        name = name.replace(".asi", f"{i}.asi")
        shutil.copy(os.path.join(builds.win32, source), os.path.join(folder, name))
        args += ["--then-load" if p.after else "--partner",
                 _win_rel(run_in, os.path.join(folder, name))]
        if p.what == "slow" and slow_ms is None:
            slow_ms = p.ms
        if p.what == "slow-init":
            env["KRV_SLOW_INIT_MS"] = str(p.ms)
        if freezer:
            env["KRV_FREEZER_HOLD_MS"] = "100" if p.what == "slow-freezer" else "0"
    if s.lock:
        args += ["--slow-thread-start", str(s.lock[0])]
        slow_ms = s.lock[1]
    elif slow_ms is None and "KRV_SLOW_INIT_MS" in env:
        slow_ms = 0  # slow in its init only
    if slow_ms is not None:
        args += ["--slow-ms", str(slow_ms)]
    for folder, ini in s.inis.items():
        where = os.path.join(root, folder)
        os.makedirs(where, exist_ok=True)
        path = os.path.join(where, "KRV.CameraMod.ini")
        if ini.kind == "folder":
            os.makedirs(path)
            continue
        with open(path, "w", newline="") as f:
            f.write(ini.text())
        if ini.held_ms:
            args += ["--hold", f"{_win_rel(run_in, path)}:{ini.held_ms}"]
        if ini.key or ini.capture == "the-compare":
            with open(os.path.join(where, "wet.ini"), "w", newline="") as f:
                f.write("[Roll]\r\nMaxRollDeg=2\r\n")
        if ini.capture == "subfolder":
            os.makedirs(os.path.join(where, "laps"))
        if ini.capture == "folder":
            os.makedirs(os.path.join(where, CAPTURE_TARGETS["folder"]))
        if ini.capture == "held":
            held = os.path.join(where, CAPTURE_TARGETS["held"])
            with open(held, "w") as f:
                f.write("another program's file\n")
            args += ["--hold", f"{_win_rel(run_in, held)}:600000"]
    shutil.copy(os.path.join(builds.root, "tests/data/traces", s.trace),
                os.path.join(run_in, "trace.csv"))
    args += ["--trace", "trace.csv"]
    return root, run_in, [os.path.join(game, exe)] + args, env


def run_host(builds, run_in, argv, env, timeout):
    """Runs the host; returns (exit code or None on a hang, stdout text, stderr text, seconds
    from its last report line to its end)."""
    start = time.monotonic()
    p = subprocess.Popen([os.path.join(builds.root, "tools/wine-run")] + argv, cwd=run_in,
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = bytearray(), bytearray()
    last_line_at = None
    for pipe in (p.stdout, p.stderr):
        os.set_blocking(pipe.fileno(), False)
    hung = False
    with p:
        while True:
            got = False
            for pipe, into in ((p.stdout, out), (p.stderr, err)):
                chunk = pipe.read()
                if chunk:
                    into += chunk
                    got = True
            if last_line_at is None and b"check: failures=" in out:
                last_line_at = time.monotonic()
            if got:
                continue
            if p.poll() is not None:
                break
            if time.monotonic() - start > timeout:
                p.kill()
                hung = True
                break
            time.sleep(0.005)
        ended = time.monotonic()
        p.wait()
        for pipe, into in ((p.stdout, out), (p.stderr, err)):
            rest = pipe.read()
            if rest:
                into += rest
    text = out.decode("utf-8", "replace").replace("\r", "")
    said = err.decode("utf-8", "replace").replace("\r", "")
    if hung:
        return None, text, said, 0.0
    return p.returncode, text, said, ended - last_line_at if last_line_at else 0.0


_replays = {}


def replay(builds, host, trace, ini_path):
    """The native replay's matrices for the trace with that INI (None: the defaults)."""
    text = b""
    if ini_path:
        with open(ini_path, "rb") as f:
            text = f.read()
    key = (host, trace, text)
    if key not in _replays:
        cmd = [os.path.join(builds.native, "tools/replay/replay"), "--host", host]
        if ini_path:
            cmd += ["--ini", ini_path]
        cmd.append(os.path.join(builds.root, "tests/data/traces", trace))
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
        _replays[key] = [[float(r[f"m{k}"]) for k in range(16)]
                         for r in csv.DictReader(io.StringIO(out))]
    return _replays[key]


def own_camera(builds, trace):
    with open(os.path.join(builds.root, "tests/data/traces", trace), newline="") as f:
        return [[float(r[f"m{k}"]) for k in range(16)] for r in csv.DictReader(f)]


def host_matrices(out):
    lines = [l for l in out.splitlines() if l.startswith("frame,") or l[:1].isdigit()]
    return [[float(v) for v in r[-16:]] for r in csv.reader(lines[1:])] if lines else []


def matrices_differ(want, got):
    if len(want) != len(got):
        return f"{len(got)} frames against {len(want)}"
    for i, (a, b) in enumerate(zip(want, got)):
        for k, (x, y) in enumerate(zip(a, b)):
            if not abs(x - y) / max(1.0, abs(x), abs(y)) <= 1e-6:
                return f"frame {i} m{k}: {y!r} where {x!r}"
    return ""


def _report(out, name):
    for line in out.splitlines():
        if line.startswith(name + ": "):
            return line[len(name) + 2:]
    return "(no line)"


def _box_of(line):
    if line == "none":
        return "none"
    for letter, caption in (("A", "KRVD - "), ("B", "KRVTX - "), ("G", "KRV - ")):
        if line.startswith(caption):
            return letter
    return line


def _capture_rows(text):
    """(first line, frames written, frames said to be dropped) of a capture's text."""
    lines = text.splitlines()
    first = lines[0] if lines else ""
    rows = sum(1 for l in lines if l[:1].isdigit() or l[:1] == "-")
    dropped = 0
    for l in lines:
        if l.startswith("# ") and "frames dropped" in l:
            dropped += int(l.split()[1])
    return first, rows, dropped


@dataclass
class Outcome:
    """What a run left: the host's exit code and output, the files before and after (path below
    the set-up's root -> digest), a reader of a file's text after, and the seconds from the
    host's last report line to its end."""
    rc: int
    out: str
    before: dict
    after: dict
    read: object  # path below the root, "/" between folders -> text, or None
    exit_s: float


def _camera_what(e):
    if not e.hooks:
        return "the game's own camera"
    return f"the settings of {e.ini}/KRV.CameraMod.ini" if e.ini else "the defaults"


def judge(s, e, o, want):
    """The disagreements of outcome `o` with one allowed outcome `e`; `want`: the matrices the
    camera must hand back for `e` (the native replay with its INI, or the game's own)."""
    d = []
    box, hooks = _box_of(_report(o.out, "box")), _report(o.out, "hooks")
    if box != e.box:
        d.append(Disagreement("box", f"box {box}, the README's is {e.box}", SAYS_BOX))
    want_hooks = "camera=yes tick=yes" if e.hooks else "camera=no tick=no"
    if hooks != want_hooks:
        d.append(Disagreement("hooks", f"hooks: {hooks}, the README's: {want_hooks}", e.ini_why))
    redirect = _report(o.out, "redirect")
    if redirect != e.redirect:
        d.append(Disagreement("redirect", f"redirect {redirect}, the README's {e.redirect}",
                              e.ini_why))
    differ = matrices_differ(want, host_matrices(o.out))
    if differ:
        d.append(Disagreement("camera", f"the camera is not {_camera_what(e)}: {differ}",
                              e.ini_why + "; " + SAYS_ONE_COPY))
    # Files: what must appear, what may, and nothing else new or changed.
    for path, why in e.files.items():
        if path not in o.after:
            d.append(Disagreement("files", f"no {path}", why))
    allowed = set(e.files) | set(e.maybe)
    for path in sorted(set(o.after) - set(o.before) - allowed):
        d.append(Disagreement("files", f"{path} written", SAYS_NO_FILES + "; " + SAYS_ONE_COPY))
    for path in sorted(p for p in o.before if p in o.after and o.before[p] != o.after[p]):
        d.append(Disagreement("files", f"{path} changed", SAYS_NO_FILES))
    for path in sorted(p for p in o.before if p not in o.after):
        d.append(Disagreement("files", f"{path} removed", SAYS_NO_FILES))
    if e.log:
        path, least, most, why = e.log
        text = o.read(path)
        n = len(text.splitlines()) if text is not None else 0
        if n < least or (most is not None and n > most):
            bound = f"{least}" if most == least else f"at least {least}"
            d.append(Disagreement("log", f"{path} has {n} lines, not {bound}", why))
    if e.capture:
        path, why = e.capture
        text = o.read(path)
        if text is not None:
            first, rows, dropped = _capture_rows(text)
            if first != f"# KRV.CameraMod capture: host={s.host}" or rows + dropped != len(want):
                d.append(Disagreement("capture", f"{path}: first line {first!r}, {rows} frames "
                                      f"and {dropped} dropped of {len(want)}", why))
    if o.exit_s > e.exit_s:
        d.append(Disagreement("exit", f"the host took {o.exit_s:.2f} s to end", SAYS_EXIT))
    if o.rc != 0 or "check: failures=0" not in o.out or "check: FAIL" in o.out:
        fails = [l for l in o.out.splitlines() if l.startswith("check: FAIL")][:3]
        d.append(Disagreement("host", f"exit code {o.rc}: {'; '.join(fails)}",
                              "the simulated game's own checks"))
    return d


def best_verdict(s, outcome, want_for):
    """Of the outcomes the READMEs allow, the one `outcome` comes nearest: (its disagreements,
    it)."""
    best = None
    for e in expectations(s):
        d = judge(s, e, outcome, want_for(e))
        if best is None or len(d) < len(best[0]):
            best = (d, e)
    return best


def cannot_run(builds):
    """Why this machine cannot run the simulated hosts ("" when it can)."""
    exe = os.path.join(builds.win32, "tests/hosts/host_a.exe")
    if not os.path.isfile(exe):
        return f"no {exe}: build the win32 tree first"
    p = subprocess.run([os.path.join(builds.root, "tools/wine-run"), exe, "--no-such-option"],
                       capture_output=True, text=True, errors="replace")
    if p.returncode == 2:
        return ""
    said = (p.stderr.strip().splitlines() or ["no word"])[0]
    return f"the host does not start under Wine (exit {p.returncode}: {said})"


def run_setup(s, builds, work, timeout=None):
    """Runs set-up `s` in folder `work`; returns (disagreements, the outcome met most nearly,
    the host's output). A host that has not ended after `timeout` seconds (by default 90 and
    the time the set-up holds the loader lock) hangs."""
    root, run_in, argv, env = lay_out(s, builds, work)
    before = _snapshot(root)
    if timeout is None:
        timeout = 90 + (s.lock[1] / 1000 if s.lock else 0)
    rc, out, err, exit_s = run_host(builds, run_in, argv, env, timeout)
    if rc is None:
        return [Disagreement("hang", f"no end in {timeout:.0f} s", SAYS_EXIT)], None, out + err

    def read(path):
        local = os.path.join(root, *path.split("/"))
        if not os.path.isfile(local):
            return None
        with open(local, encoding="utf-8", errors="replace") as f:
            return f.read()

    def want_for(e):
        if not e.hooks:
            return own_camera(builds, s.trace)
        ini = os.path.join(root, *e.ini.split("/"), "KRV.CameraMod.ini") if e.ini else None
        return replay(builds, s.host, s.trace, ini)

    outcome = Outcome(rc, out, before, _snapshot(root), read, exit_s)
    d, e = best_verdict(s, outcome, want_for)
    return d, e, out + err
