#!/usr/bin/env bash
# clock_faults.sh HOST TRACE MODE: a host clock routine that faults (av: access violation, int3:
# breakpoint, div0: division by zero, overflow: runs off the end of the stack) on every call or
# on every Nth (MODE:N), or returns 0, NaN or 1e7 (zero, nan, big). The frames are paced in real time so that the plug-in's fallback
# clock measures usable steps: the loop must run every frame and the host routine be tried at
# every update; when no reading at all is usable the roll must still build in the corner, which
# it can only do on the fallback's readings. (Mixed sources jump between time bases, and those
# steps are held, so there only the loop going on is required.)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
host=$1 trace=$2 mode=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -n 121 "$trace" >"$work/trace.csv"
rc=0
while true; do
    out="$work/$mode.out"
    if ! "$root/tools/host.sh" "$host" --checks --pace --clock-mode "$mode" --trace "$work/trace.csv" >"$out"; then
        cat "$out"; echo "FAIL: $mode: host exited non-zero"; rc=1; break
    fi
    grep -qx 'check: failures=0' "$out" || { cat "$out"; echo "FAIL: $mode: host checks"; rc=1; }
    summary=$(grep '^check: frames=' "$out")
    frames=$(sed -E 's/.*frames=([0-9]+).*/\1/' <<<"$summary")
    calls=$(sed -E 's/.*clock-calls=([0-9]+).*/\1/' <<<"$summary")
    faults=$(sed -E 's/.*clock-faults=([0-9]+).*/\1/' <<<"$summary")
    [[ $frames -eq 120 ]] || { echo "FAIL: $mode: $frames frames"; rc=1; }
    [[ $calls -ge 118 ]] || { echo "FAIL: $mode: host clock tried $calls times"; rc=1; }
    case "$mode" in
        av|int3|div0|overflow) [[ $faults -eq $calls ]] || { echo "FAIL: $mode: $faults faults of $calls"; rc=1; } ;;
        *:*) [[ $faults -gt 0 && $faults -lt $calls ]] || { echo "FAIL: $mode: $faults faults of $calls"; rc=1; } ;;
    esac
    roll=$(python3 "$here/roll.py" "$host" <(grep -E '^frame,|^[0-9]+,' "$out") --last)
    echo "$mode: $summary, final roll $roll deg"
    if [[ "$mode" != *:* ]]; then
        python3 -c "import sys; sys.exit(0 if abs(float('$roll')) > 0.5 else 1)" ||
            { echo "FAIL: $mode: no roll built"; rc=1; }
    fi
    break
done
exit $rc
