#!/usr/bin/env bash
# capture.sh CASE HOST: the real plug-in in the simulated host with CaptureTrace=1, and what it
# leaves behind, read back by the native replay.
#   roundtrip: the capture of a lap replays natively to the very matrices the host got back.
#   failures:  a folder that does not exist, a full disk and the size cap: one log line each,
#              the game's frames all done as without capture.
#   queue:     the writer held for longer than the queue lasts: frames dropped and counted,
#              never waited for; what was written still replays.
#   killed:    the game killed mid-lap: the file holds whole lines up to the kill; a copy cut
#              mid-line is read with the cut line skipped and a message.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
case_=$1 host=$2
build=${KRV_WIN32_BUILD:-$root/build/win32}
native=${KRV_NATIVE_BUILD:-$root/build/native}/tools/replay/replay
[[ -x "$native" ]] || { echo "FAIL: no native replay at $native"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run DIR INI-TEXT TRACE [host options]: the host in its own folder; its output in DIR/out.txt.
run() {
    local dir=$1 ini=$2 trace=$3
    shift 3
    mkdir -p "$dir"
    cp "$build/src/KRV.CameraMod.asi" "$build/tests/hosts/host_$host.exe" "$dir/"
    cp "$trace" "$dir/trace.csv"
    printf '%b' "$ini" >"$dir/KRV.CameraMod.ini"
    local rc=0
    (cd "$dir" && "$root/tools/wine-run" "host_$host.exe" --trace trace.csv "$@") 2>"$dir/err.txt" |
        tr -d '\r' >"$dir/out.txt" || rc=$?
    [[ $rc -eq 0 || " $* " == *" --kill-at "* ]] || { cat "$dir/out.txt" "$dir/err.txt"; echo "FAIL: host exited with $rc"; exit 1; }
}
check() { python3 "$here/capture_check.py" "$@"; }

lap="$root/tests/data/traces/${host}_chicane.csv"
case "$case_" in
    roundtrip)
        run "$work/r" '[Main]\nCaptureTrace=1\n' "$lap"
        "$native" "$work/r/KRV.CameraMod.capture.csv" >"$work/r/replay.csv" 2>"$work/r/replay.err"
        check roundtrip "$host" "$work/r" "$lap"
        ;;
    failures)
        run "$work/plain" '[Main]\nEnabled=1\n' "$lap"
        run "$work/nofolder" '[Main]\nCaptureTrace=1\nCaptureFile=no such folder\\\\lap.csv\n' "$lap"
        run "$work/full" '[Main]\nCaptureTrace=1\nCaptureFile=Z:\\\\dev\\\\full\n' "$lap"
        python3 "$here/capture_check.py" long "$lap" 12 >"$work/long.csv"
        run "$work/cap" '[Main]\nCaptureTrace=1\nCaptureMaxMB=1\n' "$work/long.csv"
        "$native" "$work/cap/KRV.CameraMod.capture.csv" >/dev/null 2>"$work/cap/replay.err"
        check failures "$work"
        ;;
    queue)
        python3 "$here/capture_check.py" long "$lap" 4 >"$work/long.csv"
        run "$work/q" '[Main]\nCaptureTrace=1\n' "$work/long.csv" --hold-plugin-threads 1500
        "$native" "$work/q/KRV.CameraMod.capture.csv" >"$work/q/replay.csv" 2>"$work/q/replay.err"
        check queue "$work/q" "$work/long.csv" 1500
        ;;
    killed)
        run "$work/k" '[Main]\nCaptureTrace=1\n' "$lap" --kill-at 300
        head -c -7 "$work/k/KRV.CameraMod.capture.csv" >"$work/k/cut.csv"
        "$native" "$work/k/cut.csv" >"$work/k/replay.csv" 2>"$work/k/replay.err"
        check killed "$work/k" "$lap" 300
        ;;
    *) echo "usage: capture.sh roundtrip|failures|queue|killed a|b" >&2; exit 2 ;;
esac
