#!/usr/bin/env bash
# ./run dist: builds the plug-in and writes dist/: the plug-in, its settings file, README.txt, the
# preview program and the tuner page, the same five in dist/KRV.CameraMod-<version>.zip, and
# SHA256SUMS over all six. Prints the archive's path and the checksums.
# tools/dist.sh --settings writes only dist/KRV.CameraMod.ini, which needs no build.
#
# The same source and toolchain give the same bytes: the binaries carry no time or build folder
# (cmake/krv.cmake), and the archive holds the files in a fixed order with fixed times and modes.
# SOURCE_DATE_EPOCH, when set, gives the archive's file times; otherwise they are 1980-01-01.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# CRLF line ends, for the players' editors.
mkdir -p dist
sed 's/$/\r/' dist-src/KRV.CameraMod.ini >dist/KRV.CameraMod.ini
[[ "${1:-}" == "--settings" ]] && exit 0
build=${KRV_WIN32_BUILD_DIR:-build/win32}
source tools/steps.sh
krv_build_step "$build" win32 KRV.CameraMod preview || exit 1
wasm=${KRV_WASM_BUILD_DIR:-build/wasm}
krv_build_step "$wasm" wasm tuner_page || exit 1
version=$(sed -n 's/^#define KRV_VERSION_STRING "\(.*\)"$/\1/p' "$build/generated/krv_version.h")
[[ -n "$version" ]] || { echo "dist: no version in $build/generated/krv_version.h" >&2; exit 1; }
cp "$build/src/KRV.CameraMod.asi" dist/KRV.CameraMod.asi
cp "$build/tools/preview/KRV.CameraMod.Preview.exe" dist/
cp "$wasm/tools/tuner/KRV.CameraMod.Tuner.html" dist/
sed -e "s/@KRV_VERSION@/$version/g" -e 's/$/\r/' dist-src/README.txt >dist/README.txt

# Archives of earlier versions would otherwise linger beside this one.
rm -f dist/KRV.CameraMod-*.zip dist/SHA256SUMS
archive=KRV.CameraMod-$version.zip
files=(KRV.CameraMod.Preview.exe KRV.CameraMod.Tuner.html KRV.CameraMod.asi KRV.CameraMod.ini README.txt)
python3 - "dist/$archive" "${files[@]/#/dist/}" <<'PY'
import os, sys, time, zipfile

archive, paths = sys.argv[1], sorted(sys.argv[2:], key=os.path.basename)
epoch = os.environ.get("SOURCE_DATE_EPOCH")
# A zip entry's time has no zone and cannot be earlier than 1980.
when = max(time.gmtime(int(epoch))[:6], (1980, 1, 1, 0, 0, 0)) if epoch else (1980, 1, 1, 0, 0, 0)
with zipfile.ZipFile(archive + ".tmp", "w") as z:
    for path in paths:
        entry = zipfile.ZipInfo(os.path.basename(path), date_time=when)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.create_system = 3  # Unix, so that the mode below is what unzip gives on Linux
        entry.external_attr = 0o100644 << 16
        with open(path, "rb") as f:
            z.writestr(entry, f.read(), compresslevel=9)
os.replace(archive + ".tmp", archive)
PY
(cd dist && LC_ALL=C sha256sum -- "${files[@]}" "$archive" >SHA256SUMS)

echo "$ROOT/dist/$archive"
cat dist/SHA256SUMS
