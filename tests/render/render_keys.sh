#!/usr/bin/env bash
# render_keys.sh toggle|compare|focus|live|unknown HOST: the player's keys in the render host, pressed
# as a player presses them (X key events from xdotool to the game's window, while the game runs
# at about its own pace), and what the game drew checked against the native replay.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
case_=$1 host=$2
PY=${KRV_PYTHON:-/usr/bin/python3}
[[ -x "$PY" ]] || PY=python3
export KRV_NO_BUILD=1 KRV_RENDER_TIMEOUT=${KRV_RENDER_TIMEOUT:-200}
command -v xdotool >/dev/null || { echo "FAIL: xdotool is not installed (Debian package xdotool)"; exit 1; }
native=${KRV_NATIVE_BUILD:-$root/build/native}/tools/replay/replay
[[ -x "$native" ]] || { echo "FAIL: no native replay at $native"; exit 1; }
work=$(mktemp -d)
[[ -n "${KRV_KEEP:-}" ]] || trap 'rm -rf "$work"' EXIT; echo "work: $work"
"$PY" "$root/tools/demo/demo.py" drive "$host" "$work/lap.csv"
head -n 481 "$work/lap.csv" >"$work/short.csv"

# What runs beside the game: a click on its window brings it to the front (the render host
# opens it without activating it), then the presses. Every press holds the key 0.1 s.
cat >"$work/keys.sh" <<'KEYS'
frame() { echo $(($(wc -l <"$KRV_RENDER_WORK/frames_host.csv") - 1)); }
press() { xdotool keydown "$1"; sleep 0.1; xdotool keyup "$1"; echo "pressed $1 at frame $(frame)"; }
echo "start $(date +%s.%N)"
for _ in $(seq 400); do [[ -f "$KRV_RENDER_WORK/frames_host.csv" ]] && break; sleep 0.05; done
sleep 0.3
xdotool mousemove 320 260 click 1
[[ -n "${BEFORE:-}" ]] && eval "$BEFORE"
sleep 1
for k in $PRESSES; do
    case "$k" in
        wait) sleep 2 ;;
        at:*) until [[ $(frame) -ge ${k#at:} ]]; do sleep 0.02; done ;;  # the lap's own pace
        save) cp "$SAVED" "$KRV_RENDER_WORK/KRV.CameraMod.ini.new"
              mv "$KRV_RENDER_WORK/KRV.CameraMod.ini.new" "$KRV_RENDER_WORK/KRV.CameraMod.ini"
              echo "saved at frame $(frame)"; sleep 0.5 ;;
        *) press "$k" ;;
    esac
done
[[ -n "${AFTER:-}" ]] && eval "$AFTER"
KEYS

render() {  # name, the INI, then what to press ("wait": 2 s; "at:N": once the lap is at frame N)
    local name=$1 ini=$2
    shift 2
    PRESSES="$*" KRV_RENDER_DURING="bash $work/keys.sh >$work/$name.keys.txt 2>&1" \
        "$root/tools/render.sh" --host "$host" --every 10 --pace 15 --trace "$work/short.csv" \
        --ini "$ini" --out "$work/$name" >"$work/$name.txt" 2>&1 && return
    local rc=$?
    # With LiveTuning the worker watches the file for good: the one check that cannot pass.
    if [[ -n "${LIVE:-}" && -s "$work/$name/frames.csv" ]] &&
        [[ "$(grep '^check: FAIL' "$work/$name.txt")" == "check: FAIL worker-still-running" ]]; then
        return
    fi
    cat "$work/$name.txt"
    echo "FAIL: ./run render exited with $rc"
    exit 1
}
replay() {  # out, then the replay's options
    local out=$1
    shift
    "$native" --host "$host" "$@" "$work/short.csv" >"$out"
}
no_log() {  # name
    if [[ -s "$work/$1/KRV.CameraMod.log" ]]; then
        echo "FAIL: a log with nothing to report:"; cat "$work/$1/KRV.CameraMod.log"; exit 1
    fi
}

case "$case_" in
    toggle)
        # Captured too: the capture marks the two frames where the key switched.
        printf '[Main]\nToggleKey=F8\nCaptureTrace=1\n' >"$work/a.ini"
        replay "$work/own.csv" --ini "$work/a.ini"
        render toggle "$work/a.ini" at:60 F8 at:160 F8
        "$PY" "$here/check_keys.py" toggle "$host" "$work/toggle/frames.csv" "$work/short.csv" "$work/own.csv"
        if grep -q '^keys:' "$work/toggle/KRV.CameraMod.log"; then
            echo "FAIL: the log has a keys: line:"; cat "$work/toggle/KRV.CameraMod.log"; exit 1
        fi
        marks=$(grep '^# key:' "$work/toggle/KRV.CameraMod.capture.csv" | tr -d '\r' | paste -sd'|')
        want="# key: the game's view, the INI's settings|# key: the plug-in's view, the INI's settings"
        [[ "$marks" == "$want" ]] || { echo "FAIL: the capture's key lines: $marks"; exit 1; }
        echo "ok: the capture marks both switches"
        # Replayed natively, the capture makes the same switches: the frames the game showed.
        "$native" --ini "$work/a.ini" "$work/toggle/KRV.CameraMod.capture.csv" >"$work/replayed.csv"
        "$PY" "$here/check_keys.py" same "$work/toggle/frames.csv" "$work/replayed.csv"
        ;;
    compare)
        # The second file beside the INI, named relative to it; pressed in the corner, where its
        # figures differ from the first frame on. Captured too, for the replay.
        printf '[Main]\nCompareKey=Scroll Lock\nCompareFile=wet.ini\nCaptureTrace=1\n[Roll]\nMaxRollDeg=8\n' >"$work/a.ini"
        printf '[Roll]\nMaxRollDeg=3\nLatGStart=0.2\nCmdResponse=9\n[Horizon]\nBase=0.7\n' >"$work/wet.ini"
        replay "$work/own.csv" --ini "$work/a.ini"
        BEFORE="cp '$work/wet.ini' \"\$KRV_RENDER_WORK/\"" render compare "$work/a.ini" at:300 Scroll_Lock
        seen=$("$PY" "$here/check_keys.py" switch "$work/compare/frames.csv" "$work/own.csv")
        pressed=$(sed -n 's/^pressed Scroll_Lock at frame //p' "$work/compare.keys.txt")
        # From the frame of the switch on: the second file's figures, motion carried on, as the
        # replay of the same lap with that file taken up at that frame (a roll held at its rate
        # limit shows a new setting only some frames after it is taken up).
        at=""
        for ((f = seen; f >= seen - 40 && f >= 0; f--)); do
            replay "$work/switched.csv" --ini "$work/a.ini" --ini-at "$f:$work/wet.ini"
            if "$PY" "$here/check_keys.py" same "$work/compare/frames.csv" "$work/switched.csv" >/dev/null; then
                at=$f
                break
            fi
        done
        [[ -n "$at" ]] || { echo "FAIL: no replay taking up wet.ini at frames $((seen - 40))-$seen gives the frames shown"; exit 1; }
        [[ "$at" -ge $((pressed - 30)) && "$at" -le $((pressed + 1)) ]] ||
            { echo "FAIL: the switch came at frame $at, the key was let go at frame $pressed"; exit 1; }
        "$native" --ini "$work/a.ini" "$work/compare/KRV.CameraMod.capture.csv" >"$work/replayed.csv"
        "$PY" "$here/check_keys.py" same "$work/compare/frames.csv" "$work/replayed.csv"
        marks=$(grep -c '^# key: the plug-in.s view, CompareFile.s settings' "$work/compare/KRV.CameraMod.capture.csv")
        [[ "$marks" == 1 ]] || { echo "FAIL: $marks key lines in the capture"; exit 1; }
        if grep -q '^keys:' "$work/compare/KRV.CameraMod.log"; then
            echo "FAIL: the log has a keys: line:"; cat "$work/compare/KRV.CameraMod.log"; exit 1
        fi
        echo "ok: the compare key took up wet.ini at frame $at (let go at frame $pressed), and the capture replays it"
        ;;
    focus)
        # Another program's window in front (Wine's notepad, in the game's desktop): the key does
        # nothing, though X sends it.
        printf '[Main]\nToggleKey=F8\n' >"$work/a.ini"
        replay "$work/own.csv" --ini "$work/a.ini"
        BEFORE='desk=$(xdotool search --name "Wine desktop" getwindowname | sed "s/ - Wine desktop\$//");
            KRV_DISPLAY=$DISPLAY "'"$root"'/tools/wine-run" explorer "/desktop=$desk" notepad &
    
            for _ in $(seq 100); do xdotool search --name Notepad >/dev/null 2>&1 && break; sleep 0.1; done
            sleep 0.5; xdotool search --name Notepad >/dev/null || echo "no notepad"' \
            AFTER='xdotool key alt+F4; sleep 0.5; xdotool mousemove 320 260 click 1; sleep 0.5;
            echo "in front again at frame $(frame)"; press F8' render focus "$work/a.ini" at:100 F8 at:200 F8 at:250
        grep -q 'no notepad' "$work/focus.keys.txt" && { echo "FAIL: notepad did not open"; exit 1; }
        back=$(sed -n 's/^in front again at frame //p' "$work/focus.keys.txt")
        [[ -n "$back" && "$back" -lt 470 ]] || { echo "FAIL: the game was not in front again in time"; cat "$work/focus.keys.txt"; exit 1; }
        # Nothing while notepad was in front; the same key works once the game is again.
        "$PY" "$here/check_keys.py" same "$work/focus/frames.csv" "$work/own.csv" "$back"
        at=$("$PY" "$here/check_keys.py" switch "$work/focus/frames.csv" "$work/own.csv")
        echo "ok: the game's own key press after notepad closed switched at frame $at"
        ;;
    live)
        # LiveTuning beside the keys: a save while the game's view is on keeps it on (the save
        # changes only what host A does not read, so the plug-in's view is the same after it).
        printf '[Main]\nToggleKey=F8\nLiveTuning=1\n' >"$work/a.ini"
        printf '[Main]\nToggleKey=F8\nLiveTuning=1\n[Horizon]\nBase=0.7\n' >"$work/saved.ini"
        replay "$work/own.csv" --ini "$work/a.ini"
        LIVE=1 SAVED="$work/saved.ini" render live "$work/a.ini" at:60 F8 at:120 save at:240 F8
        grep -q '^saved at frame' "$work/live.keys.txt" || { echo "FAIL: no save"; exit 1; }
        pressed=$(sed -n 's/^pressed F8 at frame //p' "$work/live.keys.txt" | tail -1)
        "$PY" "$here/check_keys.py" toggle "$host" "$work/live/frames.csv" "$work/short.csv" \
            "$work/own.csv" "$((pressed - 20))"
        ;;
    unknown)
        # A name that is no key: one log line, no key, the rest as without it.
        printf '[Main]\nToggleKey=Banana\n' >"$work/a.ini"
        replay "$work/own.csv" --ini "$work/a.ini"
        render unknown "$work/a.ini" F8
        "$PY" "$here/check_keys.py" same "$work/unknown/frames.csv" "$work/own.csv"
        want='keys: ToggleKey=Banana is no key name the plug-in knows; no key'
        got=$(tr -d '\r' <"$work/unknown/KRV.CameraMod.log" 2>/dev/null || true)
        [[ "$got" == "$want" ]] || { echo "FAIL: the log says:"; echo "$got"; exit 1; }
        echo "ok: the log's one line: $got"
        # With the capture on, the same line beside the capture's own.
        printf '[Main]\nToggleKey=Banana\nCaptureTrace=1\n' >"$work/c.ini"
        render unknown_capture "$work/c.ini" F8
        "$PY" "$here/check_keys.py" same "$work/unknown_capture/frames.csv" "$work/own.csv"
        keys=$(tr -d '\r' <"$work/unknown_capture/KRV.CameraMod.log" | grep -c '^keys: ' || true)
        capture=$(tr -d '\r' <"$work/unknown_capture/KRV.CameraMod.log" | grep -c '^capture: writing ' || true)
        [[ "$keys" == 1 && "$capture" == 1 ]] ||
            { echo "FAIL: with capture on the log says:"; cat "$work/unknown_capture/KRV.CameraMod.log"; exit 1; }
        echo "ok: with capture on, one keys: line beside the capture's"
        ;;
    *) echo "usage: render_keys.sh toggle|compare|focus|live|unknown a|b" >&2; exit 2 ;;
esac
