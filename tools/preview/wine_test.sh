#!/usr/bin/env bash
# The Windows preview under Wine: copied beside a KRV.CameraMod.ini into a folder of its own and
# started from elsewhere, it reads that file and writes preview.svg and preview.csv beside itself.
# With the native preview given as well, both must compute the same series.
# usage: wine_test.sh KRV.CameraMod.Preview.exe DATA_DIR [NATIVE_PREVIEW]
set -euo pipefail
exe=$1 data=$2 native=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$dir/game" "$dir/elsewhere"
cp "$exe" "$dir/game/KRV.CameraMod.Preview.exe"
cp "$data/misbehave.ini" "$dir/game/KRV.CameraMod.ini"
out=$(cd "$dir/elsewhere" && "$here/../wine-run" "$dir/game/KRV.CameraMod.Preview.exe" | tr -d '\r')
echo "$out" | head -4
rows=$(echo "$out" | grep -cE '^[a-z0-9].{29} +[AB] ' || true)
[[ $rows -eq 19 ]] || fail "expected 19 table rows, got $rows"
echo "$out" | grep -q 'KRV.CameraMod.ini' || fail "does not name the file beside it"
echo "$out" | grep -q 'roll never starts: lateral g peaks at' || fail "misbehaving file not flagged"
echo "$out" | grep -q 'Horizon.Min above Horizon.Max' || fail "horizon bounds not flagged"
for f in preview.svg preview.csv; do
    [[ -s "$dir/game/$f" ]] || fail "$f not written beside the program"
done
[[ -z "$(ls "$dir/elsewhere")" ]] || fail "wrote into the current folder"
grep -q '</svg>' "$dir/game/preview.svg" || fail "preview.svg incomplete"

if [[ -n "$native" && -x "$native" ]]; then
    "$native" --ini "$dir/game/KRV.CameraMod.ini" --out "$dir/elsewhere" >/dev/null
    cmp -s "$dir/game/preview.csv" "$dir/elsewhere/preview.csv" ||
        fail "the Windows program's series differ from the native one's"
    echo "series identical to the native build's"
fi

# A lap captured in the game, named as a player would (a file in the current folder): the lap's
# row, and the same series as the native build's.
{ echo '# KRV.CameraMod capture: host=b'; cat "$data/../traces/b_chicane.csv"; } >"$dir/elsewhere/lap.csv"
out=$(cd "$dir/elsewhere" && "$here/../wine-run" "$dir/game/KRV.CameraMod.Preview.exe" --trace lap.csv | tr -d '\r')
echo "$out" | grep -qE '^lap lap.csv +B ' || fail "no row for the captured lap"
if [[ -n "$native" && -x "$native" ]]; then
    mkdir "$dir/native"
    (cd "$dir/elsewhere" && "$native" --trace lap.csv --ini "$dir/game/KRV.CameraMod.ini" --out "$dir/native" >/dev/null)
    cmp -s "$dir/game/preview.csv" "$dir/native/preview.csv" ||
        fail "the Windows program's lap differs from the native one's"
    echo "lap series identical to the native build's"
fi
rm "$dir/elsewhere/lap.csv"

# A lap whose clock leaps to 3e38 (a game's clock gone wrong): a chart of bounded size and the
# table saying so, where a time axis drawn to that clock ran out of memory.
{ echo '# KRV.CameraMod capture: host=b'
  awk -F, -v OFS=, 'NR > 300 { $1 = "3e+38" } { print }' "$data/../traces/b_chicane.csv"; } >"$dir/elsewhere/far.csv"
out=$(cd "$dir/elsewhere" && "$here/../wine-run" "$dir/game/KRV.CameraMod.Preview.exe" --trace far.csv | tr -d '\r') ||
    fail "the lap with a clock at 3e38: exit $?"
echo "$out" | grep -q "the lap's clock is not a drive's" || fail "the clock at 3e38 not reported"
[[ $(stat -c %s "$dir/game/preview.svg") -lt 1000000 ]] || fail "the chart of the lap at 3e38 is not bounded"
rm "$dir/elsewhere/far.csv"

# The shipped INI: every key the plug-in reads is a setting to the program, none is unknown.
cp "$here/../../dist-src/KRV.CameraMod.ini" "$dir/game/KRV.CameraMod.ini"
out=$(cd "$dir/elsewhere" && "$here/../wine-run" "$dir/game/KRV.CameraMod.Preview.exe" | tr -d '\r')
! echo "$out" | grep 'note:' || fail "notes on the shipped INI"

# A bare file name is the one in the current folder (the profile reader alone would look in the
# Windows folder).
cp "$data/ratelimit0.ini" "$dir/elsewhere/mine.ini"
out=$(cd "$dir/elsewhere" && "$here/../wine-run" "$dir/game/KRV.CameraMod.Preview.exe" --ini mine.ini | tr -d '\r')
echo "$out" | grep -q 'RateLimitDeg is 0' || fail "--ini with a bare name not read from the current folder"

# A named file that is not there: an error naming it.
rc=0
out=$("$here/../wine-run" "$dir/game/KRV.CameraMod.Preview.exe" --ini 'C:\no\such\file.ini' 2>&1 | tr -d '\r') || rc=$?
echo "$out" | grep -q 'cannot read C:\\no\\such\\file.ini' || fail "missing file not reported"
[[ $rc -ne 0 ]] || fail "exit 0 for a missing named file"
echo "$out" | grep -q 'manoeuvre' && fail "a table for a missing file"

# No file beside the program: said so, the defaults are used.
rm "$dir/game/KRV.CameraMod.ini"
out=$(cd "$dir/elsewhere" && "$here/../wine-run" "$dir/game/KRV.CameraMod.Preview.exe" | tr -d '\r')
echo "$out" | grep -q 'the plug-in would run on its defaults' || fail "missing INI beside the program not reported"

echo "PASS"
