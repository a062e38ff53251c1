#!/usr/bin/env bash
# Sets up the machine, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup-debian.sh

BUILD_DIR=${CQ_APP_BUILD_DIR:-build/release}
GENERATOR=()
if command -v ninja >/dev/null 2>&1; then GENERATOR=(-G Ninja); fi

cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCQ_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

APP="$BUILD_DIR/Qt/TolvenardQuill"
if [[ ! -x "$APP" ]]; then
  echo "The application was not built: see the build output above." >&2
  exit 1
fi
exec "$APP" "$@"
