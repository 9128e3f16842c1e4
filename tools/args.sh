# Sourced by the tool scripts: what every ./run command does with its arguments and messages.

# ./run changes to the project's folder; relative files are the caller's (KRV_CALLER_DIR).
caller=${KRV_CALLER_DIR:-$PWD}
from_caller() { if [[ -z "$1" || "$1" == /* ]]; then printf '%s' "$1"; else printf '%s/%s' "$caller" "$1"; fi; }

# The text for a message: bytes that are not printable ASCII as \xHH.
printable() {
    local LC_ALL=C s=$1 out="" c i
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        if [[ "$c" == [[:print:]] ]]; then out+=$c; else out+=$(printf '\\x%02X' "'$c"); fi
    done
    printf '%s' "$out"
}
