#!/usr/bin/env bash
# ./run replay [--wine] --host a|b [--ini FILE] [--ini-at FRAME:FILE ...] TRACE.csv
# Natively: builds the replay tool in build/native (build output on stderr) and runs it.
# With --wine: the same trace through the real plug-in in the simulated host.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

args=()
wine=0
for a in "$@"; do
    if [[ "$a" == "--wine" ]]; then wine=1; else args+=("$a"); fi
done
if [[ $wine -eq 1 ]]; then
    exec "$ROOT/tools/replay-wine.sh" "${args[@]}"
fi

build="$ROOT/build/native"
if [[ ! -f "$build/build.ninja" ]]; then
    (cd "$ROOT" && cmake --preset native) >&2
fi
cmake --build "$build" --target replay >&2
exec "$build/tools/replay/replay" "${args[@]}"
