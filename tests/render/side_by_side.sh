#!/usr/bin/env bash
# side_by_side.sh [LANES] [ROUNDS]: desktops started side by side in the one prefix, as the
# render tests start them, each in a display of its own with a process that makes a Direct3D 9
# object twice. Every one must get them: while another process of the prefix sets up or lets go
# of its Direct3D, one asking for its object could find no output and get none.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KRV_WIN32_BUILD:-$root/build/win32}
lanes=${1:-8} rounds=${2:-8}
exe=$build/tests/render/render_first_d3d9.exe
[[ -f "$exe" ]] || { echo "FAIL: not built: $exe"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/tools/render/display.sh"

lane() {  # lane number: its rounds one after the other
    local r d
    for r in $(seq "$rounds"); do
        d="$work/$1-$r"
        mkdir "$d"
        if ! start_display "$d"; then
            echo "error: the virtual display did not start" >"$d/out.txt"
            continue
        fi
        (cd "$(dirname "$exe")" && in_desktop "$d" 120 "krv-first-$$-$1-$r" "$(basename "$exe")") \
            2>/dev/null | tr -d '\r' >"$d/out.txt" || true
        stop_display
    done
}
for l in $(seq "$lanes"); do lane "$l" & done
wait

total=0 retried=0 failed=0 most=1
for f in "$work"/*/out.txt; do
    total=$((total + 1))
    if [[ $(grep -cE '^tries: [0-9]+$' "$f") -eq 2 ]]; then
        grep -qvx 'tries: 1' "$f" && retried=$((retried + 1))
        for t in $(sed -n 's/^tries: //p' "$f"); do ((t > most)) && most=$t; done
        continue
    fi
    failed=$((failed + 1))
    echo "FAIL: $(basename "$(dirname "$f")"): $(head -c 200 "$f" | tr '\n' ' ')"
done
echo "figure: side-by-side desktops: $total processes, $retried needed another try for a Direct3D 9 object (at most $most tries), $failed failed"
[[ $failed -eq 0 && $total -eq $((lanes * rounds)) ]]
