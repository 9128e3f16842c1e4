#!/usr/bin/env bash
# `./run dist` in two copies of the source, in folders of different lengths, under different
# umasks, time zones and locales and some seconds apart, must give the same bytes. The archive
# must hold exactly the five shipped files, and extracting it must give the files beside it.
# usage: dist_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/^project(KRVCameraMod VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
[[ -n "$version" ]] || fail "no version in CMakeLists.txt"
archive=KRV.CameraMod-$version.zip
shipped=(KRV.CameraMod.Preview.exe KRV.CameraMod.Tuner.html KRV.CameraMod.asi KRV.CameraMod.ini README.txt)

one=$tmp/a
two=$tmp/a-longer-folder/two/levels-deeper
for dir in "$one" "$two"; do
    mkdir -p "$dir"
    tar -C "$src" --exclude=./build --exclude=./dist --exclude=./out --exclude=./.git -cf - . |
        tar -C "$dir" -xf -
done
# The prefix the tests use, so that set-up has nothing to do in the copies.
export WINEPREFIX=${WINEPREFIX:-$src/build/wineprefix}
unset SOURCE_DATE_EPOCH KRV_WIN32_BUILD_DIR
dist() {  # dir, then environment settings for the build
    local dir=$1
    shift
    (cd "$dir" && env JOBS=2 "$@" ./run dist) >"$dir.out" 2>"$dir.err" ||
        { cat "$dir.err" >&2; fail "./run dist failed in $dir"; }
}
dist "$one" TZ=UTC LC_ALL=C
sleep 1
(umask 077 && dist "$two" TZ=Pacific/Kiritimati LC_ALL=C.UTF-8)

# Byte for byte, the same dist/.
listing=$(cd "$one/dist" && ls)
[[ "$listing" == "$(cd "$two/dist" && ls)" ]] || fail "the two dist/ folders hold different files"
expected=$(printf '%s\n' "$archive" "${shipped[@]}" SHA256SUMS | LC_ALL=C sort)
[[ "$listing" == "$expected" ]] || fail "dist/ holds: $listing"
for f in "${shipped[@]}" "$archive" SHA256SUMS; do
    cmp "$one/dist/$f" "$two/dist/$f" || fail "$f differs between the two builds"
done
for f in KRV.CameraMod.asi KRV.CameraMod.Preview.exe; do
    pe=$(od -An -tu4 -j 60 -N 4 "$one/dist/$f" | tr -d ' ')
    stamp=$(od -An -tu4 -j $((pe + 8)) -N 4 "$one/dist/$f" | tr -d ' ')
    [[ $stamp -eq 0 ]] || fail "$f: link time $stamp in its PE header"
done
echo "both builds: $archive $(sha256sum "$one/dist/$archive" | cut -d' ' -f1)"

# What ./run dist prints: the archive's path, then each file's SHA-256 as in SHA256SUMS.
cd "$one/dist"
[[ "$(head -1 "$one.out")" == "$one/dist/$archive" ]] || fail "first line: $(head -1 "$one.out")"
[[ "$(tail -n +2 "$one.out")" == "$(cat SHA256SUMS)" ]] || fail "printed sums differ from SHA256SUMS"
[[ "$(cut -d' ' -f3 SHA256SUMS | LC_ALL=C sort)" == "$(printf '%s\n' "${shipped[@]}" "$archive" |
    LC_ALL=C sort)" ]] || fail "SHA256SUMS lists: $(cut -d' ' -f3 SHA256SUMS)"
sha256sum --quiet -c SHA256SUMS || fail "SHA256SUMS does not match the files"

# The archive: exactly the five files, in a fixed order, extracting to the files beside it.
[[ "$(unzip -Z1 "$archive")" == "$(printf '%s\n' "${shipped[@]}")" ]] ||
    fail "the archive lists: $(unzip -Z1 "$archive")"
unzip -q "$archive" -d "$tmp/extracted"
for f in "${shipped[@]}"; do
    cmp "$f" "$tmp/extracted/$f" || fail "$f from the archive differs from dist/$f"
done
for f in KRV.CameraMod.ini README.txt; do
    ! grep -q $'[^\r]$\|^$' "$f" || fail "$f has lines without a Windows line end"
done
grep -q "^Version $version " README.txt || fail "README.txt does not name version $version"
! grep -q '@KRV_VERSION@' README.txt || fail "README.txt keeps a version placeholder"
echo "ok: dist/ identical in both builds, archive holds ${shipped[*]}"
