#!/usr/bin/env bash
# ./run soak --setups N [--lanes L] [--first SEED]: the set-up explorer over N player set-ups
# (seeds FIRST .. FIRST+N-1, default from 1), L at a time (default 4), each in a folder of its
# own; prints each disagreement with its set-up, the set-ups tried by kind and the count of
# disagreements, known and new. Exit code 0 when none is new; 77 on a machine that cannot run
# the simulated hosts (32-bit Windows code under Wine).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
N="" LANES=4 FIRST=1
while [[ $# -gt 0 ]]; do
    case "$1" in
        --setups) N=${2:?--setups needs a count}; shift 2 ;;
        --lanes) LANES=${2:?--lanes needs a count}; shift 2 ;;
        --first) FIRST=${2:?--first needs a seed}; shift 2 ;;
        *) echo "usage: ./run soak --setups N [--lanes L] [--first SEED]" >&2; exit 2 ;;
    esac
done
[[ "$N" =~ ^[1-9][0-9]*$ && "$LANES" =~ ^[1-9][0-9]*$ && "$FIRST" =~ ^[0-9]+$ ]] || {
    echo "./run soak --setups: N, L and SEED are whole numbers (N and L from 1)" >&2
    exit 2
}
export KRV_WIN32_BUILD=${KRV_WIN32_BUILD:-$ROOT/build/win32}
export KRV_NATIVE_BUILD=${KRV_NATIVE_BUILD:-$ROOT/build/native}
# shellcheck source=tools/steps.sh
source tools/steps.sh
krv_build_step "$KRV_WIN32_BUILD" win32 KRV.CameraMod krv_hosts krv_freezer || exit 1
krv_build_step "$KRV_NATIVE_BUILD" native replay || exit 1
echo "== set-ups: $N player set-ups from seed $FIRST, $LANES lanes"
exec python3 tests/explorer/explore.py --seeds "$FIRST-$((FIRST + N - 1))" --lanes "$LANES"
