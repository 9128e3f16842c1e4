# Sourced by ./run and the tool scripts: set-up and build steps print one line each, with their
# time, on stderr; what the step's commands print goes to a log under build/logs. A step that
# fails shows the log's last lines and its path.

KRV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KRV_LOG_DIR=${KRV_LOG_DIR:-$KRV_ROOT/build/logs}
KRV_LOG_TAIL=${KRV_LOG_TAIL:-30}

# krv_step LABEL LOG COMMAND...: runs COMMAND with its output in build/logs/LOG.log; the status
# is COMMAND's.
krv_step() {
    local label=$1 log="$KRV_LOG_DIR/$2.log" start rc=0
    shift 2
    mkdir -p "$KRV_LOG_DIR"
    start=$(date +%s%N)
    printf '%s ... ' "$label" >&2
    "$@" >"$log" 2>&1 </dev/null || rc=$?
    local tenths=$((($(date +%s%N) - start) / 100000000))
    local took="$((tenths / 10)).$((tenths % 10)) s"
    if [[ $rc -eq 0 ]]; then
        echo "$took" >&2
    else
        {
            echo "failed after $took (exit $rc); the last lines of its log:"
            tail -n "$KRV_LOG_TAIL" "$log" | sed 's/^/    /'
            echo "full log: $log"
        } >&2
    fi
    return $rc
}

# krv_build_step DIR PRESET [TARGET...]: configures DIR from PRESET when it has no build files
# yet, then builds the targets (all without any), one line each.
krv_build_step() {
    local dir=$1 preset=$2 name
    shift 2
    name=$(basename "$dir")
    if [[ ! -f "$dir/build.ninja" ]]; then
        [[ "$dir" == /* ]] || dir="$PWD/$dir"
        krv_step "configuring $name" "configure-$name" \
            cmake -S "$KRV_ROOT" --preset "$preset" -B "$dir" || return
    fi
    local targets=()
    [[ $# -gt 0 ]] && targets=(--target "$@")
    krv_step "building $name${*:+ ($*)}" "build-$name" \
        cmake --build "$dir" "${targets[@]}" -j "${JOBS:-$(nproc)}"
}

# krv_wine_usable: whether this machine can run Wine's 32-bit side at all. Some kernels run 64-bit
# user code only (a virtual machine's host may turn IA-32 emulation off): every 32-bit program's
# exec then fails with "Exec format error". When not, prints Wine's own last line.
krv_wine_usable() {
    local out
    out=$(wine --version 2>&1) && return 0
    printf '%s\n' "${out##*$'\n'}"
    return 1
}
