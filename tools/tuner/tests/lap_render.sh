#!/usr/bin/env bash
# A lap captured in the Direct3D 9 render host under Wine (the real plug-in, CaptureTrace=1),
# opened in the tuner page in Chromium: the page's roll, frame for frame, is the roll of what the
# game drew (frames.csv), and its module replays the capture to the game's matrices, to the bit.
# With "keys", ToggleKey=F8 is pressed in the lap twice (xdotool): the capture's key marks make
# the page show the game's own view where the game drew it.
#   lap_render.sh ROOT PAGE WIN32_BUILD HOST [keys]
set -euo pipefail
root=$1 page=$2 win32=$3 host=$4 keys=${5:-}
PY=${KRV_PYTHON:-/usr/bin/python3}
[[ -x "$PY" ]] || PY=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$PY" "$root/tools/demo/demo.py" drive "$host" "$work/lap.csv"
head -n 481 "$work/lap.csv" >"$work/short.csv"
printf '[Main]\nCaptureTrace=1\n' >"$work/capture.ini"
during=() pace=()
if [[ "$keys" == keys ]]; then
    command -v xdotool >/dev/null || { echo "FAIL: xdotool is not installed (Debian package xdotool)"; exit 1; }
    printf 'ToggleKey=F8\n' >>"$work/capture.ini"
    # At the lap's own pace: F8 in the first corner, again before its end.
    cat >"$work/keys.sh" <<'KEYS'
frame() { echo $(($(wc -l <"$KRV_RENDER_WORK/frames_host.csv") - 1)); }
for _ in $(seq 400); do [[ -f "$KRV_RENDER_WORK/frames_host.csv" ]] && break; sleep 0.05; done
sleep 0.3
xdotool mousemove 320 260 click 1
for at in 150 320; do
    until [[ $(frame) -ge $at ]]; do sleep 0.02; done
    xdotool keydown F8; sleep 0.1; xdotool keyup F8; echo "pressed F8 at frame $(frame)"
done
KEYS
    during=(env "KRV_RENDER_DURING=bash $work/keys.sh >$work/keys.txt 2>&1")
    pace=(--pace 15)
fi
"${during[@]}" env KRV_NO_BUILD=1 KRV_WIN32_BUILD="$win32" KRV_RENDER_TIMEOUT=${KRV_RENDER_TIMEOUT:-200} \
    "$root/tools/render.sh" --host "$host" --every 10 "${pace[@]}" --out "$work/cap" --trace "$work/short.csv" \
    --ini "$work/capture.ini" >"$work/render.txt" ||
    { cat "$work/render.txt"; echo "FAIL: the render host did not run"; exit 1; }
if [[ "$keys" == keys ]]; then
    cat "$work/keys.txt"
    marks=$(grep -c '^# key:' "$work/cap/KRV.CameraMod.capture.csv" || true)
    [[ "$marks" == 2 ]] || { echo "FAIL: the capture holds $marks key lines, not 2"; exit 1; }
    echo "ok: the capture marks both presses of F8"
fi
node "$(dirname "$0")/lap_page.js" "$page" "$work/cap/KRV.CameraMod.capture.csv" "$work/cap/frames.csv" "$host"
