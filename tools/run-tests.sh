#!/usr/bin/env bash
# Sets up the machine, builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them all through ctest; then runs the
# push channel's tests under ThreadSanitizer.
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

# The tests whose subjects run threads once more under ThreadSanitizer, in a
# build of their own (the tool cannot be combined with AddressSanitizer): the
# push and request channels' suites, picked out of protocol_tests by name, and
# every test of the binaries marked THREADED in their CMakeLists (label
# "threaded"; the engine's). CQ_TSAN=0 skips it.
if [[ "${CQ_TSAN:-1}" != 0 ]]; then
  TSAN_DIR=${CQ_TSAN_BUILD_DIR:-build/tsan}
  cmake -S . -B "$TSAN_DIR" "${GENERATOR[@]}" \
    -DCMAKE_BUILD_TYPE=Debug -DCQ_BUILD_TESTS=ON -DCQ_TSAN=ON -DCQ_WERROR=ON
  mapfile -t threaded < <(grep -v '^$' "$TSAN_DIR/threaded-test-targets.txt" || true)
  cmake --build "$TSAN_DIR" --parallel "$JOBS" --target protocol_tests "${threaded[@]}"
  ctest --test-dir "$TSAN_DIR" --output-on-failure --parallel "$JOBS" --timeout 300 --no-tests=error \
    -R '^(NotificationReceiverTest|PushFramingTest|AsioRPCTransport(Test)?|BaseConnection|RequestFraming|SenderReceiver[A-Za-z]*)\.'
  if ((${#threaded[@]} > 0)); then
    ctest --test-dir "$TSAN_DIR" --output-on-failure --parallel "$JOBS" --timeout 300 --no-tests=error -L '^threaded$'
  fi
fi
