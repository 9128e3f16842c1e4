#!/usr/bin/env bash
# Runs one case of host_cases.txt: the host's box:, hooks: and redirect: lines must be exactly
# as the table says, and the host's own checks (tick registers and flags, camera arguments and
# result, x87 control word and MXCSR, no crash, no second box) must all have passed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
name=$1

line=$(grep -E "^$name *\|" "$here/host_cases.txt") || { echo "no case $name"; exit 2; }
IFS='|' read -r _ kind ini flags box hooks redirect <<<"$line"
# shellcheck source=tests/e2e/case_lines.sh
source "$here/case_lines.sh"
kind=$(trim "$kind"); ini=$(trim "$ini"); flags=$(trim "$flags")
box=$(trim "$box"); hooks=$(trim "$hooks"); redirect=$(trim "$redirect")

want=$(want_lines "$box" "$hooks" "$redirect")

args=("$kind" --checks)
[[ "$ini" != "-" ]] && args+=(--ini "$root/tests/data/e2e/$ini")
# shellcheck disable=SC2206
[[ -n "$flags" ]] && args+=($flags)
out=$("$root/tools/host.sh" "${args[@]}") || { echo "$out"; echo "FAIL: host exited non-zero"; exit 1; }
got=$(grep -E '^(box|hooks|redirect): ' <<<"$out")
rc=0
if [[ "$got" != "$want" ]]; then
    echo "FAIL: want"; echo "$want"; echo "got"; echo "$got"; rc=1
fi
grep -qx 'check: failures=0' <<<"$out" || { echo "FAIL: host checks"; rc=1; }
# Checks the host reports outside its count (a worker still running, a load error).
! grep -q '^check: FAIL' <<<"$out" || { echo "FAIL: host check failed"; rc=1; }
if [[ "$flags" == *--unload* ]]; then
    # The plug-in pins itself: FreeLibrary leaves it mapped, and the hooked calls went on.
    grep -qx 'check: unload module-still-mapped=yes' <<<"$out" || { echo "FAIL: module unmapped"; rc=1; }
fi
if [[ "$hooks" == yes ]]; then
    # Every camera call of the loop reached the host routine through the plug-in.
    grep -qE '^check: frames=([0-9]+) .* camera-via-plugin=\1$' <<<"$out" ||
        { echo "FAIL: camera calls did not all pass through the plug-in"; rc=1; }
fi
[[ $rc -eq 0 ]] || echo "$out"
exit $rc
