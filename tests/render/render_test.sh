#!/usr/bin/env bash
# render_test.sh pixels|disabled|loaders|proxy|proxy_ini|proxy_ini_cyrillic|plain|errors|capture HOST: renders through ./run render's script (this build's
# plug-in and render host, under Wine in a virtual display) and checks what it wrote.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
case_=$1 host=$2
PY=${KRV_PYTHON:-/usr/bin/python3}
[[ -x "$PY" ]] || PY=python3
export KRV_NO_BUILD=1 KRV_RENDER_TIMEOUT=${KRV_RENDER_TIMEOUT:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$PY" "$root/tools/demo/demo.py" drive "$host" "$work/lap.csv"
# A short lap (a straight and the first corner) where the whole lap is not needed.
head -n 481 "$work/lap.csv" >"$work/short.csv"
LOAD_AT=30

render() {  # name, then ./run render's options
    local name=$1
    shift
    local rc=0
    "$root/tools/render.sh" --host "$host" --every 10 --out "$work/$name" "$@" >"$work/$name.txt" || rc=$?
    [[ $rc -eq 0 ]] || { cat "$work/$name.txt"; echo "FAIL: ./run render $* exited with $rc"; exit 1; }
}

case "$case_" in
    pixels)
        native=${KRV_NATIVE_BUILD:-$root/build/native}/tools/replay/replay
        [[ -x "$native" ]] || { echo "FAIL: no native replay at $native"; exit 1; }
        "$native" --host "$host" "$work/lap.csv" >"$work/native.csv"
        render lap
        "$PY" "$here/check_render.py" pixels "$host" "$work/lap" "$work/lap.csv" "$work/native.csv" "$work/lap.txt"
        ;;
    disabled)
        render off --trace "$work/short.csv" --ini "$root/tests/data/e2e/enabled_0.ini"
        "$PY" "$here/check_render.py" disabled "$host" "$work/off" "$work/short.csv" "$work/off.txt"
        ;;
    loaders)
        render dll --trace "$work/short.csv" --loader dll
        render exe --trace "$work/short.csv" --loader exe
        "$root/tools/replay-wine.sh" --host "$host" "$work/short.csv" >"$work/replay.csv"
        "$PY" "$here/check_render.py" loaders "$host" "$work/short.csv" "$work/dll" "$work/dll.txt" \
            "$work/exe" "$work/exe.txt" "$work/replay.csv" "$LOAD_AT"
        ;;
    proxy)
        # Through a proxy d3d9.dll with the plug-in in scripts/: the same frames as the direct load.
        render dll --trace "$work/short.csv" --loader dll
        render proxy --trace "$work/short.csv" --loader proxy
        "$PY" "$here/check_render.py" proxy "$host" "$work/dll" "$work/dll.txt" "$work/proxy" "$work/proxy.txt"
        ;;
    proxy_ini)
        # Through the proxy from scripts/ (each plug-in loaded in its own folder), with another
        # plug-in that works a while in its DllMain loaded after ours, and the INI beside the
        # exe turning the mod off: nothing hooked, every frame the game's own camera.
        build=${KRV_WIN32_BUILD:-$root/build/win32}
        render off --trace "$work/short.csv" --loader proxy --ini "$root/tests/data/e2e/enabled_0.ini" \
            --also-asi "$build/tests/hosts/SlowStart.asi"
        "$PY" "$here/check_render.py" disabled "$host" "$work/off" "$work/short.csv" "$work/off.txt"
        ;;
    proxy_ini_cyrillic)
        # The same in a game folder whose name the ANSI code page cannot spell: the INI beside
        # the exe is found (with the wide calls) and read (through the folder's short name).
        build=${KRV_WIN32_BUILD:-$root/build/win32}
        render off --trace "$work/short.csv" --loader proxy --ini "$root/tests/data/e2e/enabled_0.ini" \
            --also-asi "$build/tests/hosts/SlowStart.asi" --game-folder "Папка игры"
        "$PY" "$here/check_render.py" disabled "$host" "$work/off" "$work/short.csv" "$work/off.txt"
        # And the capture and the log are written beside that INI.
        printf '[Main]\nCaptureTrace=1\n' >"$work/capture.ini"
        render cap --trace "$work/short.csv" --loader proxy --ini "$work/capture.ini" --game-folder "Папка игры"
        for f in KRV.CameraMod.capture.csv KRV.CameraMod.log; do
            [[ -s "$work/cap/$f" ]] || { cat "$work/cap.txt"; echo "FAIL: no $f beside the INI"; exit 1; }
        done
        grep -q '^capture: writing .*Папка игры' "$work/cap/KRV.CameraMod.log" ||
            { cat "$work/cap/KRV.CameraMod.log"; echo "FAIL: the log does not name the folder"; exit 1; }
        echo "ok: in a folder the code page cannot spell, Enabled=0 honoured and the capture written"
        ;;
    plain)
        # A Direct3D 9 program that is neither game, started through the proxy loader: the
        # plug-in records its one box, patches nothing, and the program runs to its end.
        build=${KRV_WIN32_BUILD:-$root/build/win32}
        mkdir "$work/plain" "$work/plain/scripts"
        cp "$build/tests/render/render_plain_d3d9.exe" "$build/tests/render/proxy/d3d9.dll" "$work/plain/"
        cp "$build/src/KRV.CameraMod.asi" "$work/plain/scripts/"
        source "$root/tools/render/display.sh"
        start_display "$work" || { echo "FAIL: the virtual display did not start"; exit 1; }
        rc=0
        (cd "$work/plain" && WINEDLLOVERRIDES="mscoree,mshtml=;d3d9=n,b" \
            in_desktop "$work" 120 "krv-plain-$$-$RANDOM" render_plain_d3d9.exe) \
            >"$work/plain.out" 2>/dev/null || rc=$?
        stop_display
        tr -d '\r' <"$work/plain.out" >"$work/plain.txt"
        printf 'box: 1 KRV - Camera Mod | This .exe is not supported.\nloaded: 1 failed: 0\ncode: as-in-file\nframes: 60\nend\n' >"$work/plain.want"
        if [[ $rc -ne 0 ]] || ! diff -u "$work/plain.want" "$work/plain.txt"; then
            echo "FAIL: the plain Direct3D 9 program through the proxy loader (exit $rc) printed:"
            cat "$work/plain.txt"
            exit 1
        fi
        echo "ok: plain Direct3D 9 program ran to its end, one box recorded, its code unchanged"
        ;;
    errors)
        # No X server, or a host that stops with an error: one line, a non-zero exit, no hang.
        expect_error() {  # what the line must say, then the command
            local want=$1 rc=0
            shift
            timeout 60 "$@" >"$work/err.out" 2>"$work/err.txt" || rc=$?
            if [[ $rc -eq 0 || $rc -eq 124 ]]; then echo "FAIL: $* exited with $rc"; exit 1; fi
            if [[ $(grep -c . "$work/err.txt") -ne 1 ]] || ! grep -q "^render: .*$want" "$work/err.txt"; then
                echo "FAIL: $* printed:"; cat "$work/err.txt"; exit 1
            fi
            echo "ok: $(cat "$work/err.txt") (exit $rc)"
        }
        KRV_XVFB=/nonexistent/Xvfb expect_error "Xvfb is not installed" \
            "$root/tools/render.sh" --host "$host" --out "$work/none"
        # An X server that names a display nobody serves: the game cannot open its window.
        printf '#!/bin/sh\necho 987 >&3\nexec sleep 60\n' >"$work/fake-x"
        chmod +x "$work/fake-x"
        KRV_XVFB="$work/fake-x" expect_error "cannot create a window" \
            "$root/tools/render.sh" --host "$host" --trace "$work/short.csv" --out "$work/nox"
        printf 't,tick\n1,2,3\n' >"$work/bad.csv"
        expect_error "bad.csv: line 1, column 3 (eye_x)" "$root/tools/render.sh" --host "$host" --trace "$work/bad.csv" \
            --out "$work/bad"
        ;;
    capture)
        # The lap captured in the Direct3D game, read back and replayed natively with the same
        # settings: the matrices the game got, to the bit.
        native=${KRV_NATIVE_BUILD:-$root/build/native}/tools/replay/replay
        [[ -x "$native" ]] || { echo "FAIL: no native replay at $native"; exit 1; }
        printf '[Main]\nCaptureTrace=1\n' >"$work/capture.ini"
        render cap --trace "$work/short.csv" --ini "$work/capture.ini"
        "$native" "$work/cap/KRV.CameraMod.capture.csv" >"$work/replayed.csv"
        "$PY" - "$work/cap/frames.csv" "$work/replayed.csv" <<'PY'
import csv, struct, sys
f32 = lambda v: struct.pack("<f", float(v))
shown = list(csv.DictReader(open(sys.argv[1])))
replayed = list(csv.DictReader(open(sys.argv[2])))
if len(shown) != len(replayed) or not shown:
    sys.exit(f"FAIL: {len(replayed)} frames replayed of the {len(shown)} shown")
diff = sum(1 for a, b in zip(shown, replayed)
           if any(f32(a[f"m{k}"]) != f32(b[f"m{k}"]) for k in range(16)))
if diff:
    sys.exit(f"FAIL: {diff} frames' matrices differ between the game and the replay")
print(f"ok: {len(shown)} frames captured in the render host replay to its matrices (difference 0)")
PY
        ;;
    *) echo "usage: render_test.sh pixels|disabled|loaders|proxy|proxy_ini|proxy_ini_cyrillic|plain|errors|capture a|b" >&2; exit 2 ;;
esac
