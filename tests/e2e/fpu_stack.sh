#!/usr/bin/env bash
# fpu_stack.sh HOST TRACE: the host calls the camera routine with its stack misaligned (esp mod
# 16 of 0, 4, 8 at entry, against the usual 12) and with the x87 set to single precision. The
# host itself checks after every call that the control word and MXCSR are as it left them; the
# matrices must be those of the plain run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
host=$1 trace=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {  # name, host options...
    local name=$1
    shift
    "$root/tools/host.sh" "$host" --checks --trace "$trace" "$@" >"$work/$name.out" ||
        { cat "$work/$name.out"; echo "FAIL: $name: host exited non-zero"; exit 1; }
    grep -qx 'check: failures=0' "$work/$name.out" || { cat "$work/$name.out"; echo "FAIL: $name"; exit 1; }
    grep -E '^frame,|^[0-9]+,' "$work/$name.out" >"$work/$name.csv"
}
run plain
for v in "--misalign 0" "--misalign 4" "--misalign 8" "--fpu-single" "--fpu-single --misalign 4"; do
    name=${v//[ -]/}
    # shellcheck disable=SC2086
    run "$name" $v
    echo -n "$v: "
    python3 "$here/compare_csv.py" "$work/plain.csv" "$work/$name.csv"
done
