#!/usr/bin/env bash
# run_stress.sh PLUGIN STRESS_HOST.exe ARGS...: runs a stress host under Wine in a fresh
# working directory holding the plug-in (and no settings file: the defaults), and passes on
# its output and exit code.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
plugin=$1 exe=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/krv-stress.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$plugin" "$work/KRV.CameraMod.asi"
cp "$exe" "$work/"
cd "$work"
rc=0
"$here/tools/wine-run" "./$(basename "$exe")" "$@" </dev/null || rc=$?
exit $rc
