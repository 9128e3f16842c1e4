#!/usr/bin/env bash
# ./run soak: the load and fault campaign, with its figures.
#  1. hammer: RUNS fresh processes per host (default 50), each enabling the hooks while 8
#     threads call both hooked routines in tight loops; counts runs, crashes, calls, and calls
#     after the enable that missed their detour;
#  2. race: a thread raising ticks while the camera thread consumes them, ROUNDS rounds
#     (default 3000000), natively under ThreadSanitizer and through the plug-in in host B;
#     counts raises, consumptions and lost raises;
#  3. soak: FRAMES camera updates (default 1000000) through the plug-in in host A and host B;
#     counts non-finite matrices, and reads the process's memory before and after;
#  4. freeze: the kit's holds against a second copy of the kit, another library's freezer of
#     the common kind and a slow one, FREEZE_RUNS processes (default 100) of 40 rounds each;
#     counts hangs and threads left suspended.
# Environment: SOAK_RUNS, SOAK_ROUNDS, SOAK_FRAMES, SOAK_FREEZE_RUNS; KRV_WIN32_BUILD, KRV_NATIVE_BUILD name
# other build trees. Exit code 0 when every figure is as it must be.
# ./run soak --setups N [--lanes L] [--first SEED] runs the set-up explorer instead
# (tools/soak-setups.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
[[ "${1:-}" == --setups ]] && exec tools/soak-setups.sh "$@"
RUNS=${SOAK_RUNS:-50}
ROUNDS=${SOAK_ROUNDS:-3000000}
FRAMES=${SOAK_FRAMES:-1000000}
FREEZE_RUNS=${SOAK_FREEZE_RUNS:-100}
WIN32=${KRV_WIN32_BUILD:-$ROOT/build/win32}
NATIVE=${KRV_NATIVE_BUILD:-$ROOT/build/native}
JOBS=${JOBS:-8}

source tools/steps.sh
krv_build_step "$WIN32" win32 KRV.CameraMod stress_host_a stress_host_b freeze_race || exit 1
krv_build_step "$NATIVE" native stress_tick_race_tsan || exit 1
PLUGIN=$WIN32/src/KRV.CameraMod.asi
run_host() { bash "$ROOT/tests/stress/run_stress.sh" "$PLUGIN" "$WIN32/tests/stress/stress_host_$1.exe" "${@:2}"; }
field() { sed -n "s/.*[ (]$1=\([0-9]*\).*/\1/p" <<<"$2" | head -1; }
ok=1

echo "== hammer: enable the hooks while 8 threads call both routines, $RUNS processes per host"
printf '%-5s %5s %8s %7s %12s %20s %14s %12s\n' host runs crashes failed calls calls-after-enable missed-camera missed-tick
for h in a b; do
    runs=0 crashes=0 failed=0 calls=0 after=0 mcam=0 mtick=0
    for ((i = 0; i < RUNS; ++i)); do
        rc=0
        out=$(run_host "$h" --hammer 8 200 2>&1) || rc=$?
        runs=$((runs + 1))
        if [[ $rc -eq 99 || "$out" == *"crash"* || $rc -gt 128 ]]; then
            crashes=$((crashes + 1))
        fi
        if [[ $rc -ne 0 ]]; then
            failed=$((failed + 1))
            echo "  run $i of host $h: rc=$rc: $(tr '\n' ' ' <<<"$out")" >&2
        fi
        line=$(grep '^stress: hammer' <<<"$out" || true)
        calls=$((calls + ${line:+$(field calls "$line")}+0))
        after=$((after + ${line:+$(field calls-after-enable "$line")}+0))
        mcam=$((mcam + ${line:+$(field missed-camera "$line")}+0))
        mtick=$((mtick + ${line:+$(field missed-tick "$line")}+0))
    done
    printf '%-5s %5d %8d %7d %12d %20d %14d %12d\n' "$h" "$runs" "$crashes" "$failed" "$calls" "$after" "$mcam" "$mtick"
    ((crashes == 0 && failed == 0 && mcam == 0 && mtick == 0)) || ok=0
done

echo "== race: ticks raised on one thread, consumed on the camera thread, $ROUNDS rounds"
rc=0
out=$(TSAN_OPTIONS=halt_on_error=1 "$NATIVE/tests/stress/stress_tick_race_tsan" "$ROUNDS" 2>&1) || rc=$?
echo "native, ThreadSanitizer: $(grep '^tick-race' <<<"$out" || echo "$out") (exit $rc)"
((rc == 0)) || ok=0
rc=0
out=$(run_host b --race "$ROUNDS" 2>&1) || rc=$?
echo "plug-in in host B:       $(grep '^stress: race' <<<"$out" | sed 's/^stress: race //' || echo "$out") (exit $rc)"
((rc == 0)) || ok=0

echo "== soak: $FRAMES camera updates through the plug-in"
for h in a b; do
    rc=0
    start=$(date +%s)
    out=$(run_host "$h" --soak "$FRAMES" 2>&1) || rc=$?
    echo "host $h ($(( $(date +%s) - start ))s, exit $rc):"
    sed 's/^stress: /  /' <<<"$out"
    ((rc == 0)) || ok=0
done

echo "== freeze: the kit's holds against other freezers, $FREEZE_RUNS processes of 40 rounds each"
for mode in kits foreign slow; do
    rc=0
    out=$("$ROOT/tools/wine-run" "$WIN32/tests/stress/freeze_race.exe" --drive "$mode" "$FREEZE_RUNS" 40 15000 2>&1) || rc=$?
    echo "$(grep '^freeze race' <<<"$out" || echo "$out") (exit $rc)"
    ((rc == 0)) || ok=0
done

if ((ok)); then
    echo "soak: all figures as they must be"
else
    echo "soak: FAILED (see above)"
    exit 1
fi
