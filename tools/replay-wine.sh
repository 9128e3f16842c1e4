#!/usr/bin/env bash
# ./run replay --wine --host a|b [--ini FILE] TRACE.csv
# The trace through the real plug-in inside simulated host A or B under Wine. Prints the output
# CSV: frame and m0..m15 (the matrix handed back to the host); the other columns stay empty,
# since only the matrix can be seen from outside the plug-in. The trace is read by the same
# reader, with the same messages, as the native replay's; a plug-in that cannot be loaded, or
# output that cannot be written, is an error.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/tools/args.sh"
usage() { echo "usage: ./run replay --wine --host a|b [--ini FILE] TRACE.csv" >&2; exit 2; }
fail() { echo "replay: $(printable "$1")" >&2; exit "${2:-2}"; }

host="" ini="" trace="" have_ini=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --host) [[ $# -ge 2 && "$2" != --* ]] || fail "--host needs a value (a or b)"
                host=$2; shift 2 ;;
        --ini) [[ $# -ge 2 && "$2" != --* ]] || fail "--ini needs a value (a settings file)"
               ini=$(from_caller "$2"); have_ini=1; shift 2 ;;
        -*) usage ;;
        *) [[ -z "$trace" ]] || usage; trace=$(from_caller "$1"); shift ;;
    esac
done
[[ -n "$host" && -n "$trace" ]] || usage
[[ "$host" == a || "$host" == b ]] || fail "--host must be a or b, not \"$host\""

args=("$host" --tool replay --trace "$trace")
[[ $have_ini -eq 1 ]] && args+=(--ini "$ini")
# host.sh names the files it cannot read, and fails when the plug-in cannot be loaded.
out=$("$ROOT/tools/host.sh" "${args[@]}")
# The plug-in must have installed itself, or the matrices are just the host's own.
if ! grep -qx 'box: none' <<<"$out" || ! grep -qx 'hooks: camera=yes tick=yes' <<<"$out"; then
    grep -E '^(box|hooks):' <<<"$out" >&2 || true
    echo "replay: the plug-in did not install itself in host $host" >&2
fi
csv=$(grep -E '^frame,|^[0-9]+,' <<<"$out" || true)
# Output that cannot be written (a full disc, a closed pipe) is an error, not a short CSV.
if [[ -n "$csv" ]]; then
    { printf '%s\n' "$csv"; } 2>/dev/null || fail "cannot write the output to standard output" 1
fi
