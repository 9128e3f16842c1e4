#!/usr/bin/env bash
# ./run host KIND [--ini FILE] [--kit-fail] [--trace FILE] [host options]
# Loads the real plug-in into the simulated executable of that kind under Wine, from a fresh
# working directory holding the plug-in and (with --ini) its settings file, and prints what the
# host saw: the box:, hooks: and redirect: lines, and with --trace the output CSV.
# More host options: --clock-mode MODE[:N], --misalign N, --fpu-single, --unload, --threads N,
# --pace, --bench; --checks also prints the host's own check: lines; --tool NAME names the
# command in messages (replay --wine passes replay).
# Relative files are taken from the folder the command was run in (KRV_CALLER_DIR, set by
# ./run). A file that cannot be read, a plug-in that cannot be loaded and output that cannot be
# written are errors (non-zero exit). Unpaced, the plug-in's performance counter is scripted
# (one 60 Hz frame per camera update), as in the native replay.
# KRV_WIN32_BUILD names another win32 build tree; KRV_NO_BUILD=1 skips building.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${KRV_WIN32_BUILD:-$ROOT/build/win32}
KINDS="a b unknown unsupported1 unsupported2 gridlane a-gridlane b-gridlane"
source "$ROOT/tools/args.sh"
source "$ROOT/tools/steps.sh"
tool=host

usage() {
    echo "usage: ./run host KIND [--ini FILE] [--kit-fail] [--trace FILE]" >&2
    echo "       KIND: $KINDS" >&2
    exit 2
}
fail() { echo "$tool: $(printable "$1")" >&2; exit "${2:-2}"; }
# Why FILE cannot be read, or nothing when it can.
unreadable() {
    if [[ -d "$1" ]]; then echo "Is a directory"
    elif [[ ! -e "$1" ]]; then echo "No such file or directory"
    elif [[ ! -r "$1" ]]; then echo "Permission denied"
    fi
}
[[ $# -ge 1 ]] || usage
kind=$1
shift
[[ " $KINDS " == *" $kind "* ]] || usage
exe_name="host_${kind//-/_}"

ini="" trace="" checks=0 have_ini=0 have_trace=0
host_args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --tool) [[ $# -ge 2 ]] || usage; tool=$2; shift 2 ;;
        --ini) [[ $# -ge 2 && "$2" != --* ]] || fail "--ini needs a value (a settings file)"
               ini=$(from_caller "$2"); have_ini=1; shift 2 ;;
        --trace) [[ $# -ge 2 && "$2" != --* ]] || fail "--trace needs a value (a trace file)"
                 trace=$(from_caller "$2"); have_trace=1; shift 2 ;;
        --checks) checks=1; shift ;;
        --kit-fail|--fpu-single|--unload|--pace|--bench) host_args+=("$1"); shift ;;
        --clock-mode|--misalign|--threads) [[ $# -ge 2 ]] || usage; host_args+=("$1" "$2"); shift 2 ;;
        *) usage ;;
    esac
done
if [[ $have_ini -eq 1 ]]; then
    why=$(unreadable "$ini"); [[ -z "$why" ]] || fail "cannot read $ini: $why" 1
fi
if [[ $have_trace -eq 1 ]]; then
    why=$(unreadable "$trace"); [[ -z "$why" ]] || fail "cannot read $trace: $why" 1
fi

if [[ "${KRV_NO_BUILD:-0}" != 1 ]]; then
    JOBS=${JOBS:-8} krv_build_step "$BUILD" win32 KRV.CameraMod "$exe_name" || exit 1
fi
plugin="$BUILD/src/KRV.CameraMod.asi"
exe="$BUILD/tests/hosts/$exe_name.exe"
[[ -f "$plugin" ]] || { echo "no plug-in at $plugin" >&2; exit 3; }
[[ -f "$exe" ]] || { echo "no host at $exe" >&2; exit 3; }

work=$(mktemp -d "${TMPDIR:-/tmp}/krv-host.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$plugin" "$work/KRV.CameraMod.asi"
if [[ $have_ini -eq 1 ]]; then
    cp "$ini" "$work/KRV.CameraMod.ini" 2>/dev/null || fail "cannot read $ini" 1
fi
if [[ $have_trace -eq 1 ]]; then
    cp "$trace" "$work/trace.csv" 2>/dev/null || fail "cannot read $trace" 1
    # The host reads the copy; its messages name the file given.
    host_args+=(--trace trace.csv --trace-name "$trace")
fi
host_args+=(--tool "$tool")

rc=0
(cd "$work" && "$ROOT/tools/wine-run" "$exe" "${host_args[@]}") >"$work/out.txt" 2>"$work/err.txt" || rc=$?
tr -d '\r' <"$work/out.txt" >"$work/out.lf"
if [[ $checks -eq 1 ]]; then
    pattern='^(box|hooks|redirect|check|bench): |^frame,|^[0-9]+,'
else
    pattern='^(box|hooks|redirect|bench): |^frame,|^[0-9]+,'
fi
# Output that cannot be written (a full disc, a closed pipe) is an error, not a short report.
grep -E "$pattern" "$work/out.lf" >"$work/shown.txt" || true
if ! { cat "$work/shown.txt"; } 2>/dev/null; then
    echo "$tool: cannot write the output to standard output" >&2
    exit 1
fi
[[ $checks -eq 1 ]] || grep -E '^check: FAIL' "$work/out.lf" >&2 || true
if [[ $rc -ne 0 ]]; then
    tr -d '\r' <"$work/err.txt" | grep -v '^$' | head -20 >&2 || true
    echo "$tool: host $kind exited with $rc" >&2
fi
exit $rc
