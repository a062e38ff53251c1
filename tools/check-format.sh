#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what .clang-format makes of it.
# Usage: tools/check-format.sh [clang-format binary]
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${1:-clang-format}
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp' '*.hpp' '*.cc')
if ((${#files[@]} == 0)); then
  echo "check-format: no C++ files"
  exit 0
fi
"$CLANG_FORMAT" --dry-run --Werror "${files[@]}"
echo "check-format: ${#files[@]} files formatted"
