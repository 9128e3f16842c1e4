# Sourced: a virtual X display of one's own, for a Wine desktop to draw in.
# start_display DIR: starts the X server (KRV_XVFB, default Xvfb), which picks a free display
# and writes its number to DIR/display (its messages to DIR/xvfb.log); false when it did not
# start within ten seconds. stop_display ends it.
display_pid=""
start_display() {
    "${KRV_XVFB:-Xvfb}" -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
    display_pid=$!
    for _ in $(seq 100); do
        [[ -s "$1/display" ]] && return 0
        kill -0 "$display_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
stop_display() {
    [[ -n "$display_pid" ]] || return 0
    kill "$display_pid" 2>/dev/null || true
    wait "$display_pid" 2>/dev/null || true
    display_pid=""
}
