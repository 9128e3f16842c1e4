#!/usr/bin/env bash
# A lap captured in the Direct3D 9 render host under Wine (the real plug-in, CaptureTrace=1),
# opened in the tuner page in Chromium: the page's roll, frame for frame, is the roll of what the
# game drew (frames.csv), and its module replays the capture to the game's matrices, to the bit.
#   lap_render.sh ROOT PAGE WIN32_BUILD HOST
set -euo pipefail
root=$1 page=$2 win32=$3 host=$4
PY=${KRV_PYTHON:-/usr/bin/python3}
[[ -x "$PY" ]] || PY=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$PY" "$root/tools/demo/demo.py" drive "$host" "$work/lap.csv"
head -n 481 "$work/lap.csv" >"$work/short.csv"
printf '[Main]\nCaptureTrace=1\n' >"$work/capture.ini"
KRV_NO_BUILD=1 KRV_WIN32_BUILD="$win32" KRV_RENDER_TIMEOUT=${KRV_RENDER_TIMEOUT:-200} \
    "$root/tools/render.sh" --host "$host" --every 10 --out "$work/cap" --trace "$work/short.csv" \
    --ini "$work/capture.ini" >"$work/render.txt" ||
    { cat "$work/render.txt"; echo "FAIL: the render host did not run"; exit 1; }
node "$(dirname "$0")/lap_page.js" "$page" "$work/cap/KRV.CameraMod.capture.csv" "$work/cap/frames.csv" "$host"
