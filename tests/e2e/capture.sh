#!/usr/bin/env bash
# capture.sh CASE HOST: the real plug-in in the simulated host with CaptureTrace=1, and what it
# leaves behind, read back by the native replay.
#   roundtrip: the capture of a lap replays natively to the very matrices the host got back.
#   failures:  a folder that does not exist, a full disk, a disk that fills mid-lap and the size
#              cap (CaptureMaxMB=1 and 1.5): one log line each, the game's frames all done as
#              without capture; the count in the log is the file's rows, which end with a whole
#              line. A second game capturing in the same folder: its failure is in the log.
#   queue:     the writer held for longer than the queue lasts: frames dropped and counted,
#              never waited for; what was written still replays. Held to the game's end: the
#              frames dropped after the last row are noted at the end of the file.
#   killed:    the game killed mid-lap: the file holds whole lines up to the kill; a copy cut
#              mid-line is read with the cut line skipped and a message.
#   refused:   CaptureFile naming the INI, the CompareFile or the log (by other spellings, a
#              hard link, a symbolic link), a drive without a folder (C:lap.csv), a device (COM1, AUX, NUL, nul.csv, /dev/full) or a pipe nobody reads: one
#              log line each, the INI and the CompareFile as they were, and the game ends as
#              without capture.
#   names:     CaptureFile in UTF-8 and in ANSI, and past MAX_PATH: the file the player meant,
#              and the log beside the INI.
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
# With fsize=KB set, the game's files can grow to KB kilobytes only: a disk that fills up.
run() {
    local dir=$1 ini=$2 trace=$3
    shift 3
    mkdir -p "$dir"
    cp "$build/src/KRV.CameraMod.asi" "$build/tests/hosts/host_$host.exe" "$dir/"
    cp "$trace" "$dir/trace.csv"
    printf '%b' "$ini" >"$dir/KRV.CameraMod.ini"
    local rc=0
    (
        if [[ -n "${fsize:-}" ]]; then
            # The Wine server, which writes the prefix's registry, is started without the limit.
            WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} wineserver -p5
            trap '' XFSZ
            ulimit -f "$fsize"
        fi
        cd "$dir" && "$root/tools/wine-run" "host_$host.exe" --trace trace.csv "$@"
    ) 2>"$dir/err.txt" |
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
        fsize=60 run "$work/full" '[Main]\nCaptureTrace=1\n' "$lap"
        python3 "$here/capture_check.py" long "$lap" 12 >"$work/long.csv"
        run "$work/cap" '[Main]\nCaptureTrace=1\nCaptureMaxMB=1\n' "$work/long.csv"
        "$native" "$work/cap/KRV.CameraMod.capture.csv" >/dev/null 2>"$work/cap/replay.err"
        python3 "$here/capture_check.py" long "$lap" 20 >"$work/long20.csv"
        run "$work/cap15" '[Main]\nCaptureTrace=1\nCaptureMaxMB=1.5\n' "$work/long20.csv"
        # A second game capturing in the same folder while the first runs: its capture file is
        # taken, and the log it shares with the first says so.
        # The first runs its whole lap paced (about 9 s) and the second starts once the first
        # has its files open, so a slow machine cannot make the two take turns.
        run "$work/two" '[Main]\nCaptureTrace=1\n' "$lap" --pace &
        first=$!
        for _ in $(seq 600); do
            grep -qs '^capture: writing ' "$work/two/KRV.CameraMod.log" && break
            sleep 0.1
        done
        (cd "$work/two" && "$root/tools/wine-run" "host_$host.exe" --trace trace.csv) 2>/dev/null |
            tr -d '\r' >"$work/two/second.txt"
        wait "$first"
        check failures "$host" "$work"
        ;;
    queue)
        python3 "$here/capture_check.py" long "$lap" 4 >"$work/long.csv"
        run "$work/q" '[Main]\nCaptureTrace=1\n' "$work/long.csv" --hold-plugin-threads 1500
        "$native" "$work/q/KRV.CameraMod.capture.csv" >"$work/q/replay.csv" 2>"$work/q/replay.err"
        check queue "$work/q" "$work/long.csv" 1500
        run "$work/end" '[Main]\nCaptureTrace=1\n' "$work/long.csv" --hold-plugin-threads 1000000
        check queue_end "$work/end" "$work/long.csv"
        ;;
    killed)
        run "$work/k" '[Main]\nCaptureTrace=1\n' "$lap" --kill-at 300
        head -c -7 "$work/k/KRV.CameraMod.capture.csv" >"$work/k/cut.csv"
        "$native" "$work/k/cut.csv" >"$work/k/replay.csv" 2>"$work/k/replay.err"
        check killed "$work/k" "$lap" 300
        ;;
    refused)
        # name|CaptureFile|what the log says of it
        cases=(
            "ini|KRV.CameraMod.ini|is the settings file"
            "ini_case|krv.cameramod.INI|is the settings file"
            "ini_dots|sub\\..\\.\\KRV.CameraMod.ini|is the settings file"
            "ini_full|@DIR@\\KRV.CameraMod.ini|is the settings file"
            "ini_hardlink|hard.csv|is the settings file"
            "ini_symlink|soft.csv|is the settings file"
            "log|KRV.CameraMod.log|is the log"
            "log_case|krv.cameramod.LOG|is the log"
            "compare|b.ini|is the CompareFile"
            "compare_case|B.INI|is the CompareFile"
            "compare_dots|sub\\..\\b.ini|is the CompareFile"
            "compare_hardlink|hardb.csv|is the CompareFile"
            "drive|C:lap.csv|or lap.csv for the INI's folder"
            "com1|COM1|is a device, not a file on a disk"
            "aux|sub\\AUX|is a device, not a file on a disk"
            "nul|nul.csv|is a device, not a file on a disk"
            "devfull|Z:\\dev\\full|is not a file on a disk"
            "pipe|pipe.csv|is not a file on a disk")
        : >"$work/cases.txt"
        for c in "${cases[@]}"; do
            IFS='|' read -r name target why <<<"$c"
            dir=$work/$name
            mkdir -p "$dir/sub"
            windir=$("$root/tools/wine-run" winepath -w "$dir" 2>/dev/null | tr -d '\r')
            target=${target/@DIR@/$windir}
            printf '[Main]\nCaptureTrace=1\nCaptureFile=%s\nCompareFile=b.ini\n[Roll]\nMaxRollDeg=9\n' \
                "$target" >"$dir/KRV.CameraMod.ini"
            cp "$dir/KRV.CameraMod.ini" "$dir/ini.orig"
            printf '[Roll]\nMaxRollDeg=4\n' >"$dir/b.ini"
            ln "$dir/b.ini" "$dir/hardb.csv"
            ln "$dir/KRV.CameraMod.ini" "$dir/hard.csv"
            ln -s KRV.CameraMod.ini "$dir/soft.csv"
            # A pipe held open by a reader that never reads: a writer fills it and then waits.
            mkfifo "$dir/pipe.csv"
            exec 3<>"$dir/pipe.csv"
            rc=0
            cp "$build/src/KRV.CameraMod.asi" "$build/tests/hosts/host_$host.exe" "$lap" "$dir/"
            (cd "$dir" && timeout 60 "$root/tools/wine-run" "host_$host.exe" --trace "$(basename "$lap")") \
                2>"$dir/err.txt" | tr -d '\r' >"$dir/out.txt" || rc=$?
            exec 3>&-
            [[ $rc -eq 0 ]] || { echo "FAIL: $name: the game did not end by itself (exit $rc)"; exit 1; }
            printf '%s|%s\n' "$name" "$why" >>"$work/cases.txt"
        done
        check refused "$work"
        ;;
    names)
        # Names as players write them: UTF-8 (läp-ü.csv) and ANSI (l\xE4p.csv) in the INI, and a
        # target past MAX_PATH: each file where the player meant it, with the log beside the INI.
        run "$work/utf8" '[Main]\nCaptureTrace=1\nCaptureFile=läp-ü.csv\n' "$lap"
        run "$work/ansi" '[Main]\nCaptureTrace=1\nCaptureFile=l\xe4p.csv\n' "$lap"
        deep=$(printf 'd%.0s' {1..200})/$(printf 'e%.0s' {1..100})
        mkdir -p "$work/long/$deep"
        run "$work/long" "[Main]\\nCaptureTrace=1\\nCaptureFile=${deep//\//\\\\}\\\\lap.csv\\n" "$lap"
        check names "$work" "$deep"
        ;;
    *) echo "usage: capture.sh roundtrip|failures|queue|killed|refused|names a|b" >&2; exit 2 ;;
esac
