#!/usr/bin/env bash
# ./run render --host a|b [--ini FILE] [--trace FILE] [--loader dll|exe|proxy] [--out DIR]
# The real plug-in in a Direct3D 9 game loop under Wine, in a virtual X display of its own:
# drives a lap (default: the demo's built-in lap), prints the host's box:, hooks: and
# redirect: lines, and writes into DIR (default build/render/HOST) frames.csv, render.json,
# the saved frames, strip.png and lap.mp4; ends with the render: line.
# More options: --every N (a picture every N frames, default 5, at most 10), --bench (no
# pictures; prints the host's bench: line for ./run bench --wine), --also-asi FILE (with
# --loader proxy: another plug-in in scripts/, loaded after ours), --pace MS (a pause per frame),
# --game-folder NAME (the game in a folder of that name, such as one the code page cannot spell).
# KRV_RENDER_DURING names a command run beside the game, with DISPLAY set to its display and
# KRV_RENDER_WORK to its folder (the tests press keys with it); it is ended with the game.
# Relative files are taken from the folder the command was run in (KRV_CALLER_DIR, set by
# ./run). KRV_WIN32_BUILD names another win32 build tree; KRV_NO_BUILD=1 skips building;
# KRV_RENDER_TIMEOUT (seconds, default 240) bounds the host's run; KRV_XVFB names the X server.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${KRV_WIN32_BUILD:-$ROOT/build/win32}
PY=${KRV_PYTHON:-/usr/bin/python3}
[[ -x "$PY" ]] || PY=python3
LIMIT=${KRV_RENDER_TIMEOUT:-240}
source "$ROOT/tools/args.sh"
source "$ROOT/tools/steps.sh"
source "$ROOT/tools/render/display.sh"
XVFB=${KRV_XVFB:-Xvfb}

usage() {
    echo "usage: ./run render --host a|b [--ini FILE] [--trace FILE] [--loader dll|exe|proxy] [--out DIR]" >&2
    exit 2
}
fail() {  # one line, then a non-zero exit
    echo "render: $1" >&2
    exit "${2:-1}"
}

host="" ini="" trace="" trace_name="" loader=dll out="" every=5 bench=0 also=() pace=0 folder=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --host) [[ $# -ge 2 ]] || usage; host=$2; shift 2 ;;
        --ini) [[ $# -ge 2 ]] || usage; ini=$(from_caller "$2"); shift 2 ;;
        --trace) [[ $# -ge 2 ]] || usage; trace=$(from_caller "$2"); trace_name=$2; shift 2 ;;
        --loader) [[ $# -ge 2 ]] || usage; loader=$2; shift 2 ;;
        --out) [[ $# -ge 2 ]] || usage; out=$(from_caller "$2"); shift 2 ;;
        --every) [[ $# -ge 2 ]] || usage; every=$2; shift 2 ;;
        --bench) bench=1; loader=exe; shift ;;
        --also-asi) [[ $# -ge 2 ]] || usage; also+=("$(from_caller "$2")"); shift 2 ;;
        --pace) [[ $# -ge 2 && "$2" =~ ^[0-9]+$ ]] || usage; pace=$2; shift 2 ;;
        --game-folder) [[ $# -ge 2 && "$2" != */* && "$2" != .* ]] || usage; folder=$2; shift 2 ;;
        *) usage ;;
    esac
done
[[ "$host" == a || "$host" == b ]] || usage
[[ "$loader" == dll || "$loader" == exe || "$loader" == proxy ]] || usage
[[ "$every" =~ ^[0-9]+$ && "$every" -ge 1 && "$every" -le 10 ]] || usage
[[ -z "$ini" || -f "$ini" ]] || fail "no such settings file: $ini" 2
[[ -z "$trace" || -f "$trace" ]] || fail "no such trace: $trace_name" 2
out=${out:-$ROOT/build/render/$host}
command -v "$XVFB" >/dev/null 2>&1 || fail "Xvfb is not installed (Debian package xvfb)" 3
command -v wine >/dev/null 2>&1 || fail "wine is not installed" 3

if [[ "${KRV_NO_BUILD:-0}" != 1 ]]; then
    JOBS=${JOBS:-8} krv_build_step "$BUILD" win32 KRV.CameraMod krv_render || exit 1
fi
plugin="$BUILD/src/KRV.CameraMod.asi"
exe="$BUILD/tests/render/render_host_$host.exe"
asi_loader="$BUILD/tests/render/krvasi.dll"
proxy="$BUILD/tests/render/proxy/d3d9.dll"
for f in "$plugin" "$exe" "$asi_loader" "$proxy"; do
    [[ -f "$f" ]] || fail "not built: $f" 3
done

top=$(mktemp -d "${TMPDIR:-/tmp}/krv-render.XXXXXX")
cleanup() {
    stop_display
    rm -rf "$top"
}
trap cleanup EXIT
# The game's folder: the temporary one, or one of that name in it (--game-folder).
work=$top${folder:+/$folder}
mkdir -p "$work"

cp "$exe" "$asi_loader" "$work/"
overrides=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ "$loader" == proxy ]]; then
    # As players install it: the loader as d3d9.dll beside the game, the plug-in in scripts/,
    # and Wine told to take the d3d9.dll it finds there first.
    mkdir "$work/scripts"
    cp "$proxy" "$work/"
    cp "$plugin" "$work/scripts/KRV.CameraMod.asi"
    for f in "${also[@]}"; do cp "$f" "$work/scripts/"; done
    overrides="$overrides;d3d9=n,b"
else
    cp "$plugin" "$work/KRV.CameraMod.asi"
fi
[[ -n "$ini" ]] && cp "$ini" "$work/KRV.CameraMod.ini"
lap=demo
if [[ -n "$trace" ]]; then
    cp "$trace" "$work/trace.csv"
    lap=trace
else
    "$PY" "$ROOT/tools/demo/demo.py" drive "$host" "$work/trace.csv"
fi
moments=$("$PY" "$ROOT/tools/render/render.py" moments "$host" "$lap" "$work/trace.csv")

start_display "$work" || fail "the virtual display (Xvfb) did not start: $(head -c 200 "$work/xvfb.log" | tr '\n' ' ')" 3

args=(--trace trace.csv --trace-name "${trace_name:-the demo lap}")
if [[ $bench -eq 1 ]]; then
    args+=(--loader exe --every 0 --bench)
else
    args+=(--loader "$loader" --every "$every" --strip "$(cut -d' ' -f1 <<<"$moments")")
    [[ "$loader" != proxy ]] || args+=(--other-plugins "${#also[@]}")
fi
args+=(--pace "$pace" --time-limit "$((LIMIT > 20 ? LIMIT - 10 : LIMIT))")
# In a desktop of its own, whose window manager (Wine's explorer) is started for it on this
# display: another Wine program of the prefix may already run one without a display.
# A prefix's first Direct3D device is made by one render at a time: renders started side by
# side in a fresh prefix (as the tests are) could find no adapter ("Direct3DCreate9 failed"),
# while Wine was still setting the prefix up for its first display. Once one render has passed,
# the rest run side by side.
prefix=${WINEPREFIX:-$ROOT/build/wineprefix}
first_device=0
if [[ ! -f "$prefix/.krv-render-ready" ]]; then
    exec 9>"$prefix/.krv-render.lock"
    flock 9
    [[ -f "$prefix/.krv-render-ready" ]] || first_device=1
    ((first_device)) || { flock -u 9; exec 9>&-; }
fi
during_pid=""
if [[ -n "${KRV_RENDER_DURING:-}" ]]; then
    DISPLAY=":$(tr -d '\n' <"$work/display")" KRV_RENDER_WORK="$work" \
        bash -c "$KRV_RENDER_DURING" >"$work/during.txt" 2>&1 &
    during_pid=$!
fi
rc=0
(cd "$work" && WINEDLLOVERRIDES="$overrides" in_desktop "$work" "$LIMIT" "krv-render-$$-$RANDOM" \
    "$(basename "$exe")" "${args[@]}") >"$work/host.out" 2>"$work/host.err" || rc=$?
tr -d '\r' <"$work/host.out" >"$work/host.txt"
if [[ -n "$during_pid" ]]; then
    kill "$during_pid" 2>/dev/null || true
    wait "$during_pid" 2>/dev/null || true
fi
if ((first_device)); then
    grep -q 'Direct3DCreate9 failed' "$work/host.txt" "$work/host.err" 2>/dev/null ||
        touch "$prefix/.krv-render-ready"
    flock -u 9
    exec 9>&-
fi
if [[ $rc -eq 124 || $rc -eq 137 ]]; then
    fail "the render host did not finish within $LIMIT s" 4
fi
if grep -q '^error: ' "$work/host.txt"; then
    fail "$(grep -m1 '^error: ' "$work/host.txt" | sed 's/^error: //')" 4
fi
# The desktop's exit status is not the program's: its last line says how it ended.
if ! grep -qx 'check: failures=0' "$work/host.txt"; then
    rc=1
    grep -q '^check: failures=' "$work/host.txt" || echo "render: the render host ended early" >&2
fi
grep -E '^(box|hooks|redirect): ' "$work/host.txt" || true
grep -E '^check: FAIL' "$work/host.txt" >&2 || true
if [[ $bench -eq 1 ]]; then
    grep -E '^bench: ' "$work/host.txt" || true
    exit $rc
fi
[[ -s "$work/frames_host.csv" ]] || fail "the render host wrote no frames (exit $rc)" 4

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/frame_*.png "$out"/own_*.png "$out"/frames.csv "$out"/render.json "$out"/strip.png "$out"/lap.mp4
mv "$work"/frame_*.png "$out"/ 2>/dev/null || true
mv "$work"/own_*.png "$out"/ 2>/dev/null || true
# An INI with CaptureTrace=1 (and the default CaptureFile): the capture and its log too.
rm -f "$out/KRV.CameraMod.capture.csv" "$out/KRV.CameraMod.log" "$out/during.txt"
mv "$work/KRV.CameraMod.capture.csv" "$work/KRV.CameraMod.log" "$out"/ 2>/dev/null || true
mv "$work/during.txt" "$out"/ 2>/dev/null || true
"$PY" "$ROOT/tools/render/render.py" finish "$host" "$loader" "$every" "$work" "$out" "$moments" || rc=$?
exit $rc
