#!/usr/bin/env bash
# ./run demo: the real plug-in inside simulated host A and host B under Wine, on a built-in
# drive (straights, corners of several radii and speeds, a chicane, a pause, and for host B a
# jump). Prints one line per second per host and writes out/demo.svg; then renders the same lap
# in the Direct3D 9 render host for both (./run render) and ends with where the filmstrips and
# animations are. Host A's strip is copied to docs/strip-host-a.png, the picture the README shows.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}
NATIVE=${KRV_NATIVE_BUILD:-$ROOT/build/native}
WIN32=${KRV_WIN32_BUILD:-$ROOT/build/win32}

echo "== building" >&2
[[ -f "$NATIVE/build.ninja" ]] || cmake --preset native -B "$NATIVE" >&2
[[ -f "$WIN32/build.ninja" ]] || cmake --preset win32 -B "$WIN32" >&2
cmake --build "$NATIVE" --target replay -j "$JOBS" >&2
cmake --build "$WIN32" --target KRV.CameraMod host_a host_b krv_render -j "$JOBS" >&2

mkdir -p out
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
groups=()
for h in a b; do
    python3 tools/demo/demo.py drive "$h" "$work/drive_$h.csv"
    "$NATIVE/tools/replay/replay" --host "$h" "$work/drive_$h.csv" >"$work/native_$h.csv"
    KRV_WIN32_BUILD="$WIN32" KRV_NO_BUILD=1 tools/replay-wine.sh --host "$h" "$work/drive_$h.csv" >"$work/wine_$h.csv"
    groups+=("$h" "$work/native_$h.csv" "$work/wine_$h.csv")
done
rc=0
python3 tools/demo/demo.py report out/demo.svg "${groups[@]}" || rc=$?

if [[ -x tools/dist.sh ]]; then
    if tools/dist.sh >&2; then
        echo "dist/ (the plug-in, its settings file, README.txt, the preview program, the release archive and SHA256SUMS): $ROOT/dist"
    else
        echo "dist/ could not be built (see tools/dist.sh above)"
        rc=1
    fi
else
    echo "dist/ is not built yet (tools/dist.sh missing)"
fi

# The lap in a real Direct3D 9 game loop, as a player sees it.
pictures=()
for h in a b; do
    echo "== rendering host ${h^^}" >&2
    if line=$(KRV_WIN32_BUILD="$WIN32" KRV_NO_BUILD=1 tools/render.sh --host "$h" \
        --out "build/render/$h" 2>"$work/render_$h.err" | grep -E '^render: '); then
        echo "host ${h^^} $line"
        pictures+=("host ${h^^}: strip $ROOT/build/render/$h/strip.png, animation $ROOT/build/render/$h/lap.mp4")
    else
        cat "$work/render_$h.err" >&2
        pictures+=("host ${h^^}: not rendered (see above)")
        rc=1
    fi
done
if [[ -f build/render/a/strip.png ]]; then
    mkdir -p docs
    cp build/render/a/strip.png docs/strip-host-a.png
fi
printf '%s\n' "${pictures[@]}"
exit $rc
