#!/usr/bin/env bash
# Sets up the machine, builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them all through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup-debian.sh

BUILD_DIR=${CQ_TEST_BUILD_DIR:-build/tests}
JOBS=${CQ_JOBS:-$(nproc)}
GENERATOR=()
if command -v ninja >/dev/null 2>&1; then GENERATOR=(-G Ninja); fi

cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]}" \
  -DCMAKE_BUILD_TYPE=Debug -DCQ_BUILD_TESTS=ON -DCQ_SANITIZE=ON -DCQ_WERROR=ON
cmake --build "$BUILD_DIR" --parallel "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS" --timeout 300 --no-tests=error
