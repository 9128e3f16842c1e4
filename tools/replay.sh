#!/usr/bin/env bash
# ./run replay [--wine] [--host a|b] [--ini FILE] [--ini-at FRAME:FILE ...] [--compare OTHER.ini]
#              TRACE.csv (--host may be left out for a capture, natively)
# Natively: builds the replay tool in build/tools, the optimised build (build output on stderr),
# and runs it; the sanitizer build in build/native is the tests'.
# With --wine: the same trace through the real plug-in in the simulated host.
# Relative files are taken from the folder the command was run in (KRV_CALLER_DIR, set by
# ./run). KRV_NO_BUILD=1 skips building; KRV_TOOLS_BUILD names another build tree (the tests').
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/tools/args.sh"
source "$ROOT/tools/steps.sh"

args=()
wine=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --wine) wine=1; shift ;;
        --ini|--compare)
            # A missing value is the tool's to report; never take the next option as a file.
            if [[ $# -ge 2 && "$2" != --* ]]; then args+=("$1" "$(from_caller "$2")"); shift 2
            else args+=("$1"); shift; fi ;;
        --host)
            if [[ $# -ge 2 ]]; then args+=(--host "$2"); shift 2; else args+=(--host); shift; fi ;;
        --ini-at)
            # FRAME:FILE, the file taken from the caller's folder; anything else is the tool's to
            # report.
            if [[ $# -ge 2 && "$2" != --* && "$2" == *:* ]]; then
                args+=(--ini-at "${2%%:*}:$(from_caller "${2#*:}")"); shift 2
            else args+=(--ini-at); shift; fi ;;
        -*) args+=("$1"); shift ;;
        *) args+=("$(from_caller "$1")"); shift ;;
    esac
done
if [[ $wine -eq 1 ]]; then
    exec "$ROOT/tools/replay-wine.sh" "${args[@]}"
fi

build="${KRV_TOOLS_BUILD:-$ROOT/build/tools}"
if [[ "${KRV_NO_BUILD:-0}" != 1 ]]; then
    krv_build_step "$build" tools replay || exit 1
fi
exec "$build/tools/replay/replay" "${args[@]}"
