#!/usr/bin/env bash
# ./run preview [--ini FILE] [--out DIR] [--compare OTHER.ini]: what a settings file does to the
# camera, on scripted drives through the native core. Without --ini it previews
# dist/KRV.CameraMod.ini when there is one; without --out it writes to build/preview/.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
if [[ ! -f build/native/build.ninja ]]; then
    cmake --preset native >&2
fi
cmake --build build/native --target preview >&2

# The shipped settings file needs no build: a fresh clone can preview it at once.
[[ -f dist/KRV.CameraMod.ini ]] || tools/dist.sh --settings

args=("$@")
have_ini=no have_out=no
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
        --ini) have_ini=yes ;;
        --out) have_out=yes; [[ $((i + 1)) -lt ${#args[@]} ]] && mkdir -p "${args[i + 1]}" ;;
    esac
done
if [[ $have_ini == no && -f dist/KRV.CameraMod.ini ]]; then
    args+=(--ini dist/KRV.CameraMod.ini)
fi
if [[ $have_out == no ]]; then
    mkdir -p build/preview
    args+=(--out build/preview)
fi
exec build/native/tools/preview/preview "${args[@]}"
