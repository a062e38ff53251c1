#!/usr/bin/env bash
# Checks every source of the kernel and of the shell against the floors of
# cmake/layers.txt: a source may include its own folder and the folders its
# row names, nothing above or beside them; a kernel source never includes a
# Qt header. Each table of the file covers the tree named in its heading
# ([corequill-kernel], [Qt]). Prints each offending line and fails when there
# is one.
# Usage: tools/check-layers.sh [source root] [layer table]
set -euo pipefail
ROOT=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
TABLE=${2:-"$ROOT/cmake/layers.txt"}

[[ -f "$TABLE" ]] || { echo "check-layers: no layer table at $TABLE" >&2; exit 2; }
# Absolute, as each tree is checked from within its own folder.
ROOT=$(cd "$ROOT" && pwd)
TABLE="$(cd "$(dirname "$TABLE")" && pwd)/$(basename "$TABLE")"
mapfile -t trees < <(sed -n 's/^\[\([^]]*\)\][[:space:]]*$/\1/p' "$TABLE")
((${#trees[@]} > 0)) || { echo "check-layers: no [tree] heading in $TABLE" >&2; exit 2; }

# check_tree <tree>: checks the sources under $ROOT/<tree> against the rows of
# its table; prints the offending lines and returns 1 when there is one.
check_tree() {
  local tree=$1 sources
  [[ -d "$ROOT/$tree" ]] || { echo "check-layers: no $tree at $ROOT/$tree" >&2; return 2; }
  mapfile -t sources < <(cd "$ROOT/$tree" && find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)
  counted+=("${#sources[@]} of $tree")
  ((${#sources[@]} > 0)) || return 0
  (cd "$ROOT/$tree" && awk -v table="$TABLE" -v tree="$tree" '
function rowOf(path,    best, f) {
    best = ""
    for (f in allowed)
        if ((path == f || index(path, f "/") == 1) && length(f) > length(best))
            best = f
    return best
}
BEGIN {
    section = ""
    while ((getline line < table) > 0) {
        if (line ~ /^\[[^]]*\][ \t]*$/) {
            section = line; sub(/^\[/, "", section); sub(/\].*/, "", section)
            continue
        }
        sub(/#.*/, "", line)
        if (section != tree || line !~ /:/)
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
    own = rowOf(FILENAME)
    if (own == "") {
        print tree "/" FILENAME ": not in any folder of the layer table"
        failures++
    }
}
tree == "corequill-kernel" && /^[ \t]*#[ \t]*include[ \t]*<Q[A-Za-z]/ {
    print tree "/" FILENAME ":" FNR ": Qt in the kernel: " $0
    failures++
    next
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
    path = $0
    sub(/^[^"]*"/, "", path); sub(/".*/, "", path)
    target = rowOf(path)
    if (own != "" && target != "" && index(allowed[own], " " target " ") == 0) {
        print tree "/" FILENAME ":" FNR ": " own " may not include " target ": " $0
        failures++
    }
}
END {
    if (failures > 0) {
        print "check-layers: " failures " offending line(s) in " tree
        exit 1
    }
}' "${sources[@]}")
}

counted=()
status=0
for tree in "${trees[@]}"; do
  check_tree "$tree" || { code=$?; ((code > status)) && status=$code; }
done
((status == 0)) || exit "$status"
summary=$(printf '%s, ' "${counted[@]}")
echo "check-layers: sources within their floors: ${summary%, }"
