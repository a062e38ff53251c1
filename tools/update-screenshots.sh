#!/usr/bin/env bash
# update-screenshots.sh: remakes the README's two pictures from the
# application as it is. It builds and runs the two end-to-end tests that take
# them (offscreen, against the development server in process) with their
# screenshots going to a folder of their own, then copies two of them into
# docs/:
#   docs/main-window.png  the demo account's documents after a document it
#                         sent was signed (EndToEndTest)
#   docs/editor.png       the editor with a signature, a date and a check box
#                         placed, before sending (SigningFlowEndToEndTest)
# It uses the test tree of tools/run-tests.sh (CQ_TEST_BUILD_DIR, default
# build/tests), configured the same way if it is not there yet; CQ_JOBS sets
# how many compilers run at once (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${CQ_TEST_BUILD_DIR:-build/tests}
JOBS=${CQ_JOBS:-$(nproc)}
GENERATOR=()
if command -v ninja >/dev/null 2>&1; then GENERATOR=(-G Ninja); fi
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=Debug -DCQ_BUILD_TESTS=ON -DCQ_WERROR=ON \
    -DCQ_UNITY_LIBRARIES=ON -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCQ_SANITIZE=ON
fi
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target EndToEndTest SigningFlowEndToEndTest

shots=$(mktemp -d "${TMPDIR:-/tmp}/cq-screenshots.XXXXXX")
trap 'rm -rf "$shots"' EXIT
CQ_TEST_OUTPUT_DIR="$shots" ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error \
  -R '^(EndToEndTest|SigningFlowEndToEndTest)$'

mkdir -p docs
install -m 0644 "$shots/main-window-documents.png" docs/main-window.png
install -m 0644 "$shots/signing-author-menu.png" docs/editor.png
echo "Updated docs/main-window.png and docs/editor.png"
