#!/usr/bin/env bash
# replay_wine.sh HOST TRACE [INI]: the trace through the real plug-in in the simulated host and
# through the native replay of the core give the same matrices, frame for frame.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
host=$1 trace=$2 ini=${3:-}
native=${KRV_NATIVE_BUILD:-$root/build/native}/tools/replay/replay
[[ -x "$native" ]] || { echo "FAIL: no native replay at $native (build the native tree first)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
iniargs=()
[[ -n "$ini" ]] && iniargs=(--ini "$ini")
"$native" --host "$host" "${iniargs[@]}" "$trace" >"$work/native.csv"
"$root/tools/replay-wine.sh" --host "$host" "${iniargs[@]}" "$trace" >"$work/wine.csv"
python3 "$here/compare_csv.py" "$work/native.csv" "$work/wine.csv"
