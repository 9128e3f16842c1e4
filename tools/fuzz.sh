#!/usr/bin/env bash
# ./run fuzz [SECONDS]: builds the libFuzzer targets of fuzz/ (clang, ASan + UBSan) in
# build/fuzz and runs every target for SECONDS (default 60), all at once, each starting from its
# committed corpus. Prints per target: executions, crashes (sanitizer reports, deadly signals,
# out-of-memory), hangs, invariant breaks, and where the inputs that found them are kept.
# A finding does not stop a target: libFuzzer's fork mode records it and goes on.
# KRV_FUZZ_MERGE=1 merges what the run reached back into fuzz/corpus/<target>/ (as cov-*).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
SECONDS_EACH=${1:-60}
[[ "$SECONDS_EACH" =~ ^[0-9]+$ ]] || { echo "usage: ./run fuzz [SECONDS]" >&2; exit 2; }
BUILD=build/fuzz
# Every campaign keeps its own folder, so that one run never deletes another's findings.
WORK=$BUILD/campaign-$(date -u +%Y%m%d-%H%M%S)-$$
JOBS=${JOBS:-$(nproc)}

source tools/steps.sh
targets=()
for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    targets+=("$name")
done
JOBS=$(( JOBS < 8 ? JOBS : 8 )) krv_build_step "$BUILD" fuzz "${targets[@]/#/fuzz_}" || exit 1

mkdir -p "$WORK"
echo "== fuzzing ${#targets[@]} targets for ${SECONDS_EACH}s each (in parallel), in $WORK"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$WORK/$t/corpus" "$WORK/$t/findings"
    # The committed corpus seeds the run; what the run adds stays in the build tree.
    cp fuzz/corpus/"$t"/* "$WORK/$t/corpus/" 2>/dev/null || true
    (
        cd "$WORK/$t"
        "$ROOT/$BUILD/fuzz/fuzz_$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
            -timeout=10 -rss_limit_mb=2048 -max_total_time="$SECONDS_EACH" \
            -artifact_prefix=findings/ corpus >log.txt 2>&1 || true
    ) &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
# The settings target's scratch files, named by process: only those whose process has ended (a
# campaign of another tree may still be using its own).
for f in /dev/shm/krv-fuzz-settings-*.ini /tmp/krv-fuzz-settings-*.ini; do
    [[ -e "$f" ]] || continue
    pid=${f##*-}
    kill -0 "${pid%.ini}" 2>/dev/null || rm -f "$f"
done

# Each kept input is replayed once to tell an invariant break from a sanitizer's finding.
printf '%-16s %14s %8s %6s %17s %8s\n' target executions crashes hangs "invariant breaks" corpus
total_findings=0
declare -A examples
for t in "${targets[@]}"; do
    dir=$WORK/$t
    execs=$(grep -oE '^#[0-9]+' "$dir/log.txt" | tail -1 | tr -d '#')
    crashes=0 hangs=0 breaks=0
    for f in "$dir"/findings/*; do
        [[ -e "$f" ]] || continue
        case $(basename "$f") in
            timeout-*) hangs=$((hangs + 1)); continue ;;
        esac
        msg=$("$ROOT/$BUILD/fuzz/fuzz_$t" "$f" 2>&1 | grep -m1 -E 'invariant break|ERROR: |runtime error' || true)
        if [[ "$msg" == *"invariant break"* ]]; then
            breaks=$((breaks + 1))
        else
            crashes=$((crashes + 1))
        fi
        key=$(sed -E 's/0x[0-9a-f]+|[0-9.e+-]+//g' <<<"$msg")
        [[ -n "${examples[$t|$key]:-}" ]] || examples[$t|$key]="$f: $msg"
    done
    corpus=$(find "$dir/corpus" -type f | wc -l)
    printf '%-16s %14s %8d %6d %17d %8d\n' "$t" "${execs:-0}" "$crashes" "$hangs" "$breaks" "$corpus"
    total_findings=$((total_findings + crashes + hangs + breaks))
done
if [[ "${KRV_FUZZ_MERGE:-0}" == 1 ]]; then
    for t in "${targets[@]}"; do
        rm -rf "$WORK/$t/merged" && mkdir -p "$WORK/$t/merged"
        "$ROOT/$BUILD/fuzz/fuzz_$t" -merge=1 "$WORK/$t/merged" "fuzz/corpus/$t" "$WORK/$t/corpus" \
            >/dev/null 2>&1 || true
        added=0
        for f in "$WORK/$t/merged"/*; do
            [[ -e "$f" ]] || continue
            h=$(sha1sum <"$f" | cut -c1-12)
            cmp -s "$f" "fuzz/corpus/$t/cov-$h" 2>/dev/null && continue
            if ! find "fuzz/corpus/$t" -type f -exec cmp -s "$f" {} \; -print -quit | grep -q .; then
                cp "$f" "fuzz/corpus/$t/cov-$h"
                added=$((added + 1))
            fi
        done
        echo "merged into fuzz/corpus/$t: $added new inputs"
    done
fi
if ((total_findings > 0)); then
    echo "== findings (one input per kind; replay with $BUILD/fuzz/fuzz_TARGET INPUT)"
    for k in "${!examples[@]}"; do echo "${examples[$k]}"; done | sort
    exit 1
fi
echo "fuzz: no findings"
