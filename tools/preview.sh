#!/usr/bin/env bash
# ./run preview [--trace FILE [--host a|b]] [--ini FILE] [--out DIR] [--compare OTHER.ini]: what a
# settings file does to the camera, on scripted drives (or a captured lap) through the native
# core. Without --ini it previews
# dist/KRV.CameraMod.ini when there is one; without --out it writes to build/preview/.
# The optimised build (build/tools); the sanitizer build in build/native is the tests'.
# Relative files are taken from the folder the command was run in (KRV_CALLER_DIR, set by
# ./run). KRV_NO_BUILD=1 skips building; KRV_TOOLS_BUILD names another build tree (the tests').
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/tools/args.sh"
source "$ROOT/tools/steps.sh"
cd "$ROOT"
build="${KRV_TOOLS_BUILD:-$ROOT/build/tools}"
if [[ "${KRV_NO_BUILD:-0}" != 1 ]]; then
    krv_build_step "$build" tools preview || exit 1
fi

# The shipped settings file needs no build: a fresh clone can preview it at once.
[[ -f dist/KRV.CameraMod.ini ]] || tools/dist.sh --settings

args=()
have_ini=no have_out=no
while [[ $# -gt 0 ]]; do
    case "$1" in
        --ini|--out|--compare|--trace)
            [[ $1 == --ini ]] && have_ini=yes
            [[ $1 == --out ]] && have_out=yes
            if [[ $# -ge 2 && "$2" != --* ]]; then
                value=$(from_caller "$2")
                # The program names the files it cannot write; a folder it is given must exist.
                [[ $1 == --out ]] && { mkdir -p "$value" 2>/dev/null || true; }
                args+=("$1" "$value")
                shift 2
            else
                # No value: the program says so (nothing is put after it that it could take).
                exec "$build/tools/preview/preview" "$1"
            fi ;;
        *) args+=("$1"); shift ;;
    esac
done
if [[ $have_ini == no && -f dist/KRV.CameraMod.ini ]]; then
    args+=(--ini dist/KRV.CameraMod.ini)
fi
if [[ $have_out == no ]]; then
    mkdir -p build/preview
    args+=(--out build/preview)
fi
exec "$build/tools/preview/preview" "${args[@]}"
