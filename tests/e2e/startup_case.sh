#!/usr/bin/env bash
# Runs one case of startup_cases.txt: lays out a game folder as the case says, runs the host
# from the case's folder, and checks the box:, hooks: and redirect: lines, the host's own
# checks and, with a trace, every matrix against the native replay.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KRV_WIN32_BUILD:-$root/build/win32}
name=$1

line=$(grep -E "^$name *\|" "$here/startup_cases.txt") || { echo "no case $name"; exit 2; }
IFS='|' read -r _ kind files runin flags box hooks redirect trace after <<<"$line"
# shellcheck source=tests/e2e/case_lines.sh
source "$here/case_lines.sh"
kind=$(trim "$kind"); files=$(trim "$files"); runin=$(trim "$runin"); flags=$(trim "$flags")
box=$(trim "$box"); hooks=$(trim "$hooks"); redirect=$(trim "$redirect"); trace=$(trim "$trace")
after=$(trim "$after")

want=$(want_lines "$box" "$hooks" "$redirect")

work=$(mktemp -d "${TMPDIR:-/tmp}/krv-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
exe_name="host_${kind//-/_}.exe"
mkdir -p "$work/game" "$work/other"
cp "$build/tests/hosts/$exe_name" "$work/game/"
for f in $files; do
    dest=${f%%=*} what=${f#*=}
    mkdir -p "$(dirname "$work/$dest")"
    case "$what" in
        plugin) cp "$build/src/KRV.CameraMod.asi" "$work/$dest" ;;
        slow) cp "$build/tests/hosts/SlowStart.asi" "$work/$dest" ;;
        *) cp "$root/tests/data/e2e/$what" "$work/$dest" ;;
    esac
done
# shellcheck disable=SC2206
args=($flags)
if [[ "$trace" != "-" ]]; then
    cp "$root/tests/data/traces/$trace" "$work/$runin/trace.csv"
    args+=(--trace trace.csv)
fi
rc=0
(cd "$work/$runin" && "$root/tools/wine-run" "$work/game/$exe_name" "${args[@]}") \
    >"$work/out.raw" 2>"$work/err.txt" || rc=$?
tr -d '\r' <"$work/out.raw" >"$work/out.txt"
got=$(grep -E '^(box|hooks|redirect): ' "$work/out.txt" || true)
fail=0
if [[ "$got" != "$want" ]]; then
    echo "FAIL: want"; echo "$want"; echo "got"; echo "$got"; fail=1
fi
[[ $rc -eq 0 ]] || { echo "FAIL: host exited with $rc"; fail=1; }
grep -qx 'check: failures=0' "$work/out.txt" || { echo "FAIL: host checks"; fail=1; }
! grep -q '^check: FAIL' "$work/out.txt" || { echo "FAIL: host check failed"; fail=1; }
for f in $after; do
    [[ "$f" == "-" ]] && continue
    if [[ "$f" == !* ]]; then
        [[ ! -e "$work/${f#!}" ]] || { echo "FAIL: ${f#!} was written"; fail=1; }
    else
        [[ -s "$work/$f" ]] || { echo "FAIL: no $f"; fail=1; }
    fi
done
if [[ "$trace" != "-" ]]; then
    native=${KRV_NATIVE_BUILD:-$root/build/native}/tools/replay/replay
    [[ -x "$native" ]] || { echo "FAIL: no native replay at $native"; exit 1; }
    "$native" --host "$kind" "$root/tests/data/traces/$trace" >"$work/native.csv"
    grep -E '^frame,|^[0-9]+,' "$work/out.txt" >"$work/wine.csv" || true
    python3 "$here/compare_csv.py" "$work/native.csv" "$work/wine.csv" || fail=1
fi
if [[ $fail -ne 0 ]]; then
    cat "$work/out.txt" | grep -vE '^[0-9]+,' | head -40
    tr -d '\r' <"$work/err.txt" | grep -v '^$' | head -20
    for f in "$work"/*/KRV.CameraMod.log "$work"/*/scripts/KRV.CameraMod.log; do
        [[ -f "$f" ]] && { echo "== ${f#"$work"/}"; tr -d '\r' <"$f" | tail -20; }
    done
    exit 1
fi
echo "ok: $name: $(tr '\n' ' ' <<<"$got")"
