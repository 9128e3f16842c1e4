#!/usr/bin/env bash
# ./run replay --wine --host a|b [--ini FILE] TRACE.csv
# The trace through the real plug-in inside simulated host A or B under Wine. Prints the output
# CSV: frame and m0..m15 (the matrix handed back to the host); the other columns stay empty,
# since only the matrix can be seen from outside the plug-in.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage() { echo "usage: ./run replay --wine --host a|b [--ini FILE] TRACE.csv" >&2; exit 2; }

host="" ini="" trace=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --host) [[ $# -ge 2 ]] || usage; host=$2; shift 2 ;;
        --ini) [[ $# -ge 2 ]] || usage; ini=$2; shift 2 ;;
        -*) usage ;;
        *) [[ -z "$trace" ]] || usage; trace=$1; shift ;;
    esac
done
[[ "$host" == a || "$host" == b ]] || usage
[[ -n "$trace" ]] || usage

args=("$host" --trace "$trace")
[[ -n "$ini" ]] && args+=(--ini "$ini")
out=$("$ROOT/tools/host.sh" "${args[@]}")
# The plug-in must have installed itself, or the matrices are just the host's own.
if ! grep -qx 'box: none' <<<"$out" || ! grep -qx 'hooks: camera=yes tick=yes' <<<"$out"; then
    grep -E '^(box|hooks):' <<<"$out" >&2 || true
    echo "replay --wine: the plug-in did not install itself in host $host" >&2
fi
grep -E '^frame,|^[0-9]+,' <<<"$out"
