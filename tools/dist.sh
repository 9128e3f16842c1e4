#!/usr/bin/env bash
# ./run dist: builds the plug-in and writes dist/ (the plug-in, its settings file, README.txt).
# tools/dist.sh --settings writes only dist/KRV.CameraMod.ini, which needs no build.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# CRLF line ends, for the players' editors.
mkdir -p dist
sed 's/$/\r/' dist-src/KRV.CameraMod.ini >dist/KRV.CameraMod.ini
[[ "${1:-}" == "--settings" ]] && exit 0
build=${KRV_WIN32_BUILD_DIR:-build/win32}
if [[ ! -f $build/build.ninja ]]; then
    cmake --preset win32 -B "$build" >&2
fi
cmake --build "$build" --target KRV.CameraMod preview -j "${JOBS:-$(nproc)}" >&2
cp "$build/src/KRV.CameraMod.asi" dist/KRV.CameraMod.asi
cp "$build/tools/preview/KRV.CameraMod.Preview.exe" dist/
sed 's/$/\r/' dist-src/README.txt >dist/README.txt
echo "dist/ is ready in $ROOT/dist:"
ls -l dist | tail -n +2
