#!/usr/bin/env bash
# The core builds with clang as it does with g++ (emscripten is clang): every portable source and
# the math tests compile, warnings fatal; and clang's assembler reads the tick stubs' jumps through
# the trampoline pointers as the indirect jumps they are.
#   clang_core.sh ROOT NATIVE_BUILD_DIR
set -uo pipefail
root=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
flags=(-std=c++17 -fsyntax-only -Wall -Wextra -Werror -ffp-contract=off
       -I"$root/src" -I"$root/tools" -I"$root/tools/preview" -I"$build/generated")
n=0
for f in "$root"/src/{math,settings,control,capture,startup,platform}/*.cpp \
         "$root"/tools/preview/*.cpp "$root"/tools/replay/*.cpp "$root"/tools/tuner/tuner_glue.cpp \
         "$root"/tests/unit/math/*.cpp; do
    [[ "$f" == *_win.cpp ]] && continue
    n=$((n + 1))
    if ! clang++ "${flags[@]}" "$f" >"$work/out" 2>&1; then
        echo "FAIL: clang++ does not compile ${f#"$root"/}:"
        grep -m3 'error:' "$work/out" | sed 's/^/    /'
        fail=1
    fi
done
# Each stub's jump and call go through the pointer in memory (ff 25 / ff 15), not to its address.
s="$root/src/startup/tick_detour_win.S"
if ! clang --target=i686-w64-mingw32 -c "$s" -o "$work/tick.o" 2>"$work/out"; then
    echo "FAIL: clang cannot assemble the tick stubs:"; sed 's/^/    /' "$work/out"; fail=1
else
    i686-w64-mingw32-objdump -d "$work/tick.o" >"$work/dis"
    direct=$(grep -cE '\s(e9|e8)( [0-9a-f]{2}){4}\s+(jmp|call)' "$work/dis")
    indirect=$(grep -cE '(jmp|call) +\*' "$work/dis")
    if [[ "$direct" -ne 0 || "$indirect" -ne 2 ]]; then
        echo "FAIL: clang assembles the tick stubs with $direct direct and $indirect indirect jumps (want 0 and 2):"
        grep -E 'jmp|call' "$work/dis" | sed 's/^/    /'
        fail=1
    fi
fi
[[ $fail -eq 0 ]] && echo "ok: $n sources compile with clang; the tick stubs' two jumps are indirect"
exit $fail
