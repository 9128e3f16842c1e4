#!/usr/bin/env bash
# live_tuning.sh PLUGIN LIVE_HOST.exe a|b CASE: the real plug-in in a live-tuning host under Wine,
# in a fresh working directory, with the settings file saved while the host runs.
#   inplace, rename  LiveTuning=1: the file is saved at frame 200 (in place in several writes, or
#                    by a rename), deleted at 300 and replaced by garbage at 400 (the other way);
#                    the matrices equal the native replay switched with --ini-at at 200 and 400,
#                    and differ from the one without the switches; all the while the host writes
#                    a log file of its own in the same folder
#   locked           LiveTuning=1: the file saved at frame 200 and then held by another program
#                    without sharing for 600 ms (a scanner, a sync tool): the save is read once
#                    it can be, never taken for a file of defaults
#   held             the same, held for 6.5 s (longer than the plug-in's first wait): the save
#                    is read within a second of being let go, with one line in the log
#   off, nofile      LiveTuning=0, or no file at all: a save at frame 200 is ignored (the
#                    matrices equal the replay without a switch) and no plug-in thread is left
#   saves            a thousand saves while the camera routine runs: no torn record, no crash
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
plugin=$1 exe=$2 host=$3 case=$4
data=$root/tests/data/live
traces=$root/tests/data/traces
native=${KRV_NATIVE_BUILD:-$root/build/native}/tools/replay/replay
work=$(mktemp -d "${TMPDIR:-/tmp}/krv-live.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$plugin" "$work/KRV.CameraMod.asi"
cp "$exe" "$work/"
cp "$data/tuned.ini" "$data/garbage.ini" "$work/"
trace=$traces/${host}_chicane.csv
cp "$trace" "$work/trace.csv"

start="" live=1 events=() switches=()
case "$case" in
    inplace)
        start=$data/start.ini
        events=(--neighbour 1 --at 200:write:tuned.ini --at 300:delete --at 400:rename:garbage.ini)
        switches=(--ini-at 200:"$data/tuned.ini" --ini-at 400:"$data/garbage.ini") ;;
    rename)
        start=$data/start.ini
        events=(--neighbour 1 --at 200:rename:tuned.ini --at 300:delete --at 400:write:garbage.ini)
        switches=(--ini-at 200:"$data/tuned.ini" --ini-at 400:"$data/garbage.ini") ;;
    locked)
        start=$data/start.ini
        events=(--at 200:lockedwrite:tuned.ini)
        switches=(--ini-at 200:"$data/tuned.ini") ;;
    held)
        start=$data/start.ini
        events=(--at 200:heldwrite:tuned.ini)
        switches=(--ini-at 200:"$data/tuned.ini") ;;
    off) start=$data/off.ini live=0 events=(--at 200:rename:tuned.ini) ;;
    nofile) live=0 events=(--at 200:rename:tuned.ini) ;;
    saves) start=$data/start.ini ;;
    *) echo "unknown case $case"; exit 2 ;;
esac
[[ -n "$start" ]] && cp "$start" "$work/KRV.CameraMod.ini"

args=(--live "$live")
if [[ "$case" == saves ]]; then args+=(--saves 1000); else args+=(--trace trace.csv "${events[@]}"); fi
rc=0
(cd "$work" && "$root/tools/wine-run" "./$(basename "$exe")" "${args[@]}" </dev/null) \
    >"$work/out.crlf" || rc=$?
tr -d '\r' <"$work/out.crlf" >"$work/out.txt"
grep '^live: ' "$work/out.txt" || true
[[ $rc -eq 0 ]] || { echo "FAIL: host exited with $rc"; exit 1; }
grep -qx 'live: failures=0' "$work/out.txt" || { echo "FAIL: host checks"; exit 1; }
threads=$([[ $live -eq 1 ]] && echo 1 || echo 0)
if [[ $(grep -c "^live: plugin-threads=$threads\$" "$work/out.txt") -ne 2 ]]; then
    echo "FAIL: want $threads plug-in thread(s) alive at the start and at the end"; exit 1
fi
# A save held past the first wait is one log line; a shorter hold, none.
held_lines=$(cat "$work/KRV.CameraMod.log" 2>/dev/null | tr -d '\r' | grep -c '^live tuning: .* is held by another program; the save is read once it is let go$' || true)
want_held=$([[ "$case" == held ]] && echo 1 || echo 0)
if [[ "$held_lines" -ne "$want_held" ]]; then
    echo "FAIL: want $want_held held-save line(s) in the log, got $held_lines:"
    cat "$work/KRV.CameraMod.log" 2>/dev/null || true
    exit 1
fi
worst=$(sed -n 's/.*worst-save-to-publish-ms=\([0-9]*\).*/\1/p; s/.*last-save-in-use-ms=\([0-9]*\).*/\1/p' "$work/out.txt")
[[ $live -eq 1 ]] && echo "figure: live-tuning host-$host $case save-to-effect-ms=$worst"
[[ "$case" == saves ]] && exit 0

[[ -x "$native" ]] || { echo "FAIL: no native replay at $native (build the native tree first)"; exit 1; }
grep -E '^frame,|^[0-9]+,' "$work/out.txt" >"$work/wine.csv"
ini=()
[[ -n "$start" ]] && ini=(--ini "$start")
"$native" --host "$host" "${ini[@]}" "${switches[@]}" "$trace" >"$work/native.csv"
python3 "$root/tests/e2e/compare_csv.py" "$work/native.csv" "$work/wine.csv"
if [[ ${#switches[@]} -gt 0 ]]; then
    # The switches changed the camera: without them the replay does not match.
    "$native" --host "$host" "${ini[@]}" "$trace" >"$work/unswitched.csv"
    if python3 "$root/tests/e2e/compare_csv.py" "$work/unswitched.csv" "$work/wine.csv" >/dev/null; then
        echo "FAIL: the saves made no difference to the camera"; exit 1
    fi
fi
