#!/usr/bin/env bash
# Sets up the machine, builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them all through ctest; then builds the
# binaries whose subjects run threads with ThreadSanitizer and runs them again.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup-debian.sh

BUILD_DIR=${CQ_TEST_BUILD_DIR:-build/tests}
JOBS=${CQ_JOBS:-$(nproc)}
GENERATOR=()
if command -v ninja >/dev/null 2>&1; then GENERATOR=(-G Ninja); fi

# A fresh clone anywhere on this machine reuses the compiler cache: paths
# under the checkout are hashed relative to it, and the build folder is left
# out of the hash.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Sources compiled with a precompiled header are cached too: the header's
# definitions and time macros are left out of the cache key.
export CCACHE_SLOPPINESS=pch_defines,time_macros

# Both trees are built for the tests alone: line tables are all that the
# sanitizers' reports need, each library is compiled as a few large
# translation units and each GoogleTest program as one
# (cmake/UnityBuild.cmake), the test sources share precompiled headers
# (tests/CMakeLists.txt), and moc reads only the headers that can declare a
# QObject (cmake/LeanMoc.cmake). The project's libraries are
# shared libraries there (cmake/LibraryType.cmake), so that each test program
# holds its own code only; the application that some tests start is linked
# from static archives of the same objects, as in its own build.
TREE_OPTIONS=(-DCMAKE_BUILD_TYPE=Debug -DCQ_BUILD_TESTS=ON -DCQ_WERROR=ON -DCQ_UNITY_LIBRARIES=ON
  -DCQ_PRECOMPILE_TEST_HEADERS=ON -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCQ_SHARED_TEST_LIBS=ON
  -DCQ_LEAN_MOC=ON)
# They are compiled by clang, which builds sanitized code in a little over
# half the time gcc takes (the whole run fits a two-core machine); the
# application's own build stays with the system compiler. CQ_TEST_CC and
# CQ_TEST_CXX name other compilers, e.g. gcc and g++.
TEST_CC=${CQ_TEST_CC:-clang-14}
TEST_CXX=${CQ_TEST_CXX:-clang++-14}
if command -v "$TEST_CC" >/dev/null 2>&1 && command -v "$TEST_CXX" >/dev/null 2>&1; then
  TREE_OPTIONS+=(-DCMAKE_C_COMPILER="$TEST_CC" -DCMAKE_CXX_COMPILER="$TEST_CXX")
fi

cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]}" "${TREE_OPTIONS[@]}" -DCQ_SANITIZE=ON
cmake --build "$BUILD_DIR" --parallel "$JOBS"
# The convergence soak (label "soak") runs with the rest at its fixed CI
# seed; CQ_SOAK=0 leaves it out. It waits on its devices most of its time,
# so it runs beside the others rather than in one of their $JOBS places: each
# other test takes one of $JOBS "cpus" slots (tests/CMakeLists.txt), the soak
# none, and ctest runs one test more than there are slots.
SOAK_FILTER=()
if [[ "${CQ_SOAK:-1}" == 0 ]]; then SOAK_FILTER=(-LE '^soak$'); fi
RESOURCE_SPEC="$(cd "$BUILD_DIR" && pwd)/cpus.json" # ctest reads it from the build folder
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %d}]}]}\n' "$JOBS" >"$RESOURCE_SPEC"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel $((JOBS + 1)) --resource-spec-file "$RESOURCE_SPEC" \
  --timeout 300 --no-tests=error "${SOAK_FILTER[@]}"

# The tests whose subjects run threads once more under ThreadSanitizer, in a
# build of their own (the tool cannot be combined with AddressSanitizer) of
# just the binaries marked THREADED in their CMakeLists (label "threaded",
# listed in threaded-test-targets.txt: the request and push channels, the
# engine and the development server). CQ_TSAN=0 skips it.
if [[ "${CQ_TSAN:-1}" != 0 ]]; then
  TSAN_DIR=${CQ_TSAN_BUILD_DIR:-build/tsan}
  cmake -S . -B "$TSAN_DIR" "${GENERATOR[@]}" "${TREE_OPTIONS[@]}" -DCQ_TSAN=ON
  mapfile -t threaded < <(grep -v '^$' "$TSAN_DIR/threaded-test-targets.txt")
  cmake --build "$TSAN_DIR" --parallel "$JOBS" --target "${threaded[@]}"
  ctest --test-dir "$TSAN_DIR" --output-on-failure --parallel "$JOBS" --timeout 300 --no-tests=error -L '^threaded$'
fi
