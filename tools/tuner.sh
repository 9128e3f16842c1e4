#!/usr/bin/env bash
# ./run tuner [--bench [STEPS]]: builds the tuner page (the plug-in's camera code as WebAssembly in
# one HTML file), prints its path and opens it in the desktop's browser when there is one.
# --bench: the page's figures in headless Chromium (a slider step redrawn, a 64 MB capture read).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
source tools/steps.sh
krv_build_step build/wasm wasm tuner_page || exit 1
page="$ROOT/build/wasm/tools/tuner/KRV.CameraMod.Tuner.html"
if [[ "${1:-}" == "--bench" ]]; then
    NODE_PATH="$ROOT/node_modules" exec node tools/tuner/bench.js "$ROOT" "$page" "${2:-200}"
fi
echo "$page"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] && command -v xdg-open >/dev/null; then
    xdg-open "$page" >/dev/null 2>&1 &
fi
