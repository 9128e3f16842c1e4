#!/usr/bin/env bash
# ./run host KIND [--ini FILE] [--kit-fail] [--trace FILE] [host options]
# Loads the real plug-in into the simulated executable of that kind under Wine, from a fresh
# working directory holding the plug-in and (with --ini) its settings file, and prints what the
# host saw: the box:, hooks: and redirect: lines, and with --trace the output CSV.
# More host options: --clock-mode MODE[:N], --misalign N, --fpu-single, --unload, --threads N,
# --pace, --bench; --checks also prints the host's own check: lines.
# KRV_WIN32_BUILD names another win32 build tree; KRV_NO_BUILD=1 skips building.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${KRV_WIN32_BUILD:-$ROOT/build/win32}
KINDS="a b unknown unsupported1 unsupported2 gridlane a-gridlane b-gridlane"

usage() {
    echo "usage: ./run host KIND [--ini FILE] [--kit-fail] [--trace FILE]" >&2
    echo "       KIND: $KINDS" >&2
    exit 2
}
[[ $# -ge 1 ]] || usage
kind=$1
shift
[[ " $KINDS " == *" $kind "* ]] || usage
exe_name="host_${kind//-/_}"

ini="" trace="" checks=0
host_args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --ini) [[ $# -ge 2 ]] || usage; ini=$2; shift 2 ;;
        --trace) [[ $# -ge 2 ]] || usage; trace=$2; shift 2 ;;
        --checks) checks=1; shift ;;
        --kit-fail|--fpu-single|--unload|--pace|--bench) host_args+=("$1"); shift ;;
        --clock-mode|--misalign|--threads) [[ $# -ge 2 ]] || usage; host_args+=("$1" "$2"); shift 2 ;;
        *) usage ;;
    esac
done
[[ -z "$ini" || -f "$ini" ]] || { echo "no such settings file: $ini" >&2; exit 2; }
[[ -z "$trace" || -f "$trace" ]] || { echo "no such trace: $trace" >&2; exit 2; }

if [[ "${KRV_NO_BUILD:-0}" != 1 ]]; then
    if [[ ! -f "$BUILD/build.ninja" ]]; then
        (cd "$ROOT" && cmake --preset win32) >&2
    fi
    cmake --build "$BUILD" --target KRV.CameraMod "$exe_name" -j "${JOBS:-8}" >&2
fi
plugin="$BUILD/src/KRV.CameraMod.asi"
exe="$BUILD/tests/hosts/$exe_name.exe"
[[ -f "$plugin" ]] || { echo "no plug-in at $plugin" >&2; exit 3; }
[[ -f "$exe" ]] || { echo "no host at $exe" >&2; exit 3; }

work=$(mktemp -d "${TMPDIR:-/tmp}/krv-host.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$plugin" "$work/KRV.CameraMod.asi"
[[ -n "$ini" ]] && cp "$ini" "$work/KRV.CameraMod.ini"
if [[ -n "$trace" ]]; then
    cp "$trace" "$work/trace.csv"
    host_args+=(--trace trace.csv)
fi

rc=0
(cd "$work" && "$ROOT/tools/wine-run" "$exe" "${host_args[@]}") >"$work/out.txt" 2>"$work/err.txt" || rc=$?
tr -d '\r' <"$work/out.txt" >"$work/out.lf"
if [[ $checks -eq 1 ]]; then
    grep -E '^(box|hooks|redirect|check|bench): |^frame,|^[0-9]+,' "$work/out.lf" || true
else
    grep -E '^(box|hooks|redirect|bench): |^frame,|^[0-9]+,' "$work/out.lf" || true
    grep -E '^check: FAIL' "$work/out.lf" >&2 || true
fi
if [[ $rc -ne 0 ]]; then
    grep -v '^$' "$work/err.txt" | head -20 >&2 || true
    echo "host $kind exited with $rc" >&2
fi
exit $rc
