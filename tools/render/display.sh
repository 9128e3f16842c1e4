# Sourced: a virtual X display of one's own, for a Wine desktop to draw in.
# start_display DIR: starts the X server (KRV_XVFB, default Xvfb), which picks a free display
# and writes its number to DIR/display (its messages to DIR/xvfb.log); false when it did not
# start within ten seconds. stop_display ends it; in_desktop runs a program on it.
display_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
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
# in_desktop DIR LIMIT NAME PROGRAM [ARGS]: PROGRAM under Wine in a desktop of its own (NAME,
# 800x600, with Wine's explorer as its window manager) on DIR's display, ended after LIMIT s.
in_desktop() {
    local dir=$1 limit=$2 name=$3
    shift 3
    KRV_DISPLAY=":$(tr -d '\n' <"$dir/display")" timeout -k 5 "$limit" \
        "$display_root/tools/wine-run" explorer "/desktop=$name,800x600" "$@"
}
stop_display() {
    [[ -n "$display_pid" ]] || return 0
    kill "$display_pid" 2>/dev/null || true
    wait "$display_pid" 2>/dev/null || true
    display_pid=""
}
