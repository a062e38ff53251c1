#!/usr/bin/env bash
# The layer check fails on a copy of the sources with one planted include that
# runs up a floor of the kernel, with a Qt include in the kernel, with a
# shell service that includes a feature, and with a feature that includes
# another the table does not allow; the unchanged copy passes, also when the
# check is given its root as a path relative to where it runs.
# Usage: check-layers-test.sh <source root>
set -euo pipefail
ROOT=$1
CHECK="$ROOT/tools/check-layers.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

fresh_copy() {
  rm -rf "$WORK/tree"
  mkdir -p "$WORK/tree/cmake"
  cp -r "$ROOT/corequill-kernel" "$ROOT/Qt" "$WORK/tree/"
  cp "$ROOT/cmake/layers.txt" "$WORK/tree/cmake/"
}

# expect <pass|fail> <text the output must hold> <case> [root]: runs the
# check from $WORK on the copy, named by [root] (default: its absolute path).
expect() {
  local want=$1 text=$2 name=$3 root=${4:-$WORK/tree} output status=0
  output=$(cd "$WORK" && "$CHECK" "$root" 2>&1) || status=$?
  if [[ $want == pass && $status -ne 0 ]] || [[ $want == fail && $status -ne 1 ]]; then
    echo "FAIL ($name): exit $status, expected $want"; echo "$output"; exit 1
  fi
  if ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL ($name): output lacks '$text'"; echo "$output"; exit 1
  fi
  echo "ok: $name"
}

fresh_copy
expect pass "within their floors" "unchanged tree"

fresh_copy
sed -i '0,/^#include/s//#include "records\/Color.h"\n#include/' "$WORK/tree/corequill-kernel/foundation/Object.h"
expect fail "foundation may not include records" "foundation includes records"

fresh_copy
sed -i '0,/^#include/s//#include <QString>\n#include/' "$WORK/tree/corequill-kernel/storage/Storage.h"
expect fail "Qt in the kernel" "Qt include in storage"

fresh_copy
mkdir -p "$WORK/tree/corequill-kernel/stray"
echo '#pragma once' >"$WORK/tree/corequill-kernel/stray/Stray.h"
expect fail "not in any folder of the layer table" "folder outside the table"

fresh_copy
sed -i '0,/^#include/s//#include "Lists\/DocumentsController.h"\n#include/' "$WORK/tree/Qt/Services/PoolTasks.h"
expect fail "Services may not include Lists" "shell service includes a feature"

fresh_copy
sed -i '0,/^#include/s//#include "Editor\/TLDocumentController.h"\n#include/' "$WORK/tree/Qt/Lists/DocumentsController.cpp"
expect fail "Lists may not include Editor" "feature includes another feature"

fresh_copy
mkdir -p "$WORK/tree/Qt/Stray"
echo '#pragma once' >"$WORK/tree/Qt/Stray/Stray.h"
expect fail "Qt/Stray/Stray.h: not in any folder of the layer table" "shell folder outside the table"

fresh_copy
expect pass "within their floors" "relative root" tree
