#!/usr/bin/env bash
# ./run demo: the real plug-in inside simulated host A and host B under Wine, on a built-in
# drive (straights, corners of several radii and speeds, a chicane, a pause, and for host B a
# jump). Prints one line per second, the hosts side by side, and writes out/demo.svg; then
# renders the same lap in the Direct3D 9 render host for both (./run render) and ends with where
# the filmstrips and animations are. Build, dist and render output goes to build/logs. Host A's strip is copied to docs/strip-host-a.png, the picture the README shows.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}
NATIVE=${KRV_NATIVE_BUILD:-$ROOT/build/native}
WIN32=${KRV_WIN32_BUILD:-$ROOT/build/win32}

source tools/steps.sh
krv_build_step "$NATIVE" native replay || exit 1
krv_build_step "$WIN32" win32 KRV.CameraMod host_a host_b krv_render || exit 1
wine_ok=1
if ! why=$(krv_wine_usable); then
    wine_ok=0
    echo "This machine cannot run 32-bit x86 programs, so not Wine's 32-bit side (wine: $why):"
    echo "the plug-in was built, but only the camera's own code (the native replay) can be shown here."
fi

mkdir -p out
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
groups=()
for h in a b; do
    python3 tools/demo/demo.py drive "$h" "$work/drive_$h.csv"
    "$NATIVE/tools/replay/replay" --host "$h" "$work/drive_$h.csv" >"$work/native_$h.csv"
    if [[ $wine_ok -eq 1 ]]; then
        KRV_WIN32_BUILD="$WIN32" KRV_NO_BUILD=1 tools/replay-wine.sh --host "$h" "$work/drive_$h.csv" >"$work/wine_$h.csv"
        groups+=("$h" "$work/native_$h.csv" "$work/wine_$h.csv")
    else
        groups+=("$h" "$work/native_$h.csv" -)
    fi
done
rc=0
python3 tools/demo/demo.py report out/demo.svg "${groups[@]}" || rc=$?

if [[ -x tools/dist.sh ]]; then
    # dist/: the plug-in, its settings file, README.txt, the preview program, the release
    # archive and SHA256SUMS.
    krv_step "building the release files in $ROOT/dist" dist tools/dist.sh || rc=1
else
    echo "dist/ is not built yet (tools/dist.sh missing)"
fi

# The lap in a real Direct3D 9 game loop, as a player sees it.
pictures=()
for h in a b; do
    [[ $wine_ok -eq 1 ]] || { echo "rendering host ${h^^}: not run (needs Wine's 32-bit side)"; continue; }
    log="$KRV_LOG_DIR/render-$h.log"
    if krv_step "rendering host ${h^^}" "render-$h" env KRV_WIN32_BUILD="$WIN32" KRV_NO_BUILD=1 \
        tools/render.sh --host "$h" --out "build/render/$h" &&
        line=$(grep -E '^render: ' "$log"); then
        echo "host ${h^^} $line"
        pictures+=("$ROOT/build/render/$h/")
    else
        grep -q '^render: ' "$log" || echo "rendering host ${h^^}: no result line (full log: $log)" >&2
        rc=1
    fi
done
if [[ -f build/render/a/strip.png ]]; then
    mkdir -p docs
    cp build/render/a/strip.png docs/strip-host-a.png
fi
[[ ${#pictures[@]} -eq 0 ]] || echo "filmstrips (strip.png) and animations (lap.mp4): ${pictures[*]}"
exit $rc
