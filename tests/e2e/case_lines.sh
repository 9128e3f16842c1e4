# Sourced by the table-driven host cases: a table cell without its padding, and the lines a
# host prints for a case's box, hooks and redirect columns.
trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; echo "${s%"${s##*[![:space:]]}"}"; }

# want_lines BOX HOOKS REDIRECT: BOX none, A, B or G (the generic box).
want_lines() {
    local box
    case "$1" in
        none) box="box: none" ;;
        A) box='box: KRVD - Camera Mod | This .exe is not supported.\nPlease use v1.4 English krvd.exe (6.88 MB / 7,217,152 bytes).' ;;
        B) box='box: KRVTX - Camera Mod | This .exe is not supported.\nPlease use v1.3 Tessel brask.exe (5,75 MB (6.029.312 bytes).' ;;
        G) box="box: KRV - Camera Mod | This .exe is not supported." ;;
    esac
    printf '%s\nhooks: camera=%s tick=%s\nredirect: %s' "$box" "$2" "$2" "$3"
}
