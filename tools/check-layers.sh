#!/usr/bin/env bash
# Checks every kernel source against the floors of cmake/layers.txt: a
# source may include its own folder and the folders its row names, nothing
# above or beside them, and never a Qt header. Prints each offending line and
# fails when there is one.
# Usage: tools/check-layers.sh [source root] [layer table]
set -euo pipefail
ROOT=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
TABLE=${2:-"$ROOT/cmake/layers.txt"}
KERNEL="$ROOT/corequill-kernel"

[[ -f "$TABLE" ]] || { echo "check-layers: no layer table at $TABLE" >&2; exit 2; }
[[ -d "$KERNEL" ]] || { echo "check-layers: no kernel at $KERNEL" >&2; exit 2; }

mapfile -t sources < <(cd "$KERNEL" && find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)

cd "$KERNEL"
awk -v table="$TABLE" '
function folderOf(path,    best, f) {
    best = ""
    for (f in allowed)
        if (index(path, f "/") == 1 && length(f) > length(best))
            best = f
    return best
}
BEGIN {
    while ((getline line < table) > 0) {
        sub(/#.*/, "", line)
        if (line !~ /:/)
            continue
        name = line; sub(/:.*/, "", name); gsub(/[ \t]/, "", name)
        rest = line; sub(/^[^:]*:/, "", rest)
        allowed[name] = " " name " " rest " "
        gsub(/[ \t]+/, " ", allowed[name])
    }
    close(table)
    failures = 0
}
FNR == 1 {
    own = folderOf(FILENAME)
    if (own == "") {
        print "corequill-kernel/" FILENAME ": not in any folder of the layer table"
        failures++
    }
}
/^[ \t]*#[ \t]*include[ \t]*<Q[A-Za-z]/ {
    print "corequill-kernel/" FILENAME ":" FNR ": Qt in the kernel: " $0
    failures++
    next
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
    path = $0
    sub(/^[^"]*"/, "", path); sub(/".*/, "", path)
    target = folderOf(path)
    if (own != "" && target != "" && index(allowed[own], " " target " ") == 0) {
        print "corequill-kernel/" FILENAME ":" FNR ": " own " may not include " target ": " $0
        failures++
    }
}
END {
    if (failures > 0) {
        print "check-layers: " failures " offending line(s)"
        exit 1
    }
}' "${sources[@]}"
echo "check-layers: ${#sources[@]} kernel sources within their floors"
