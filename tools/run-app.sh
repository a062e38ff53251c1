#!/usr/bin/env bash
# run-app.sh [--real-servers] [ARG...]
# Sets up the machine, builds the application and the development server,
# and starts the application against the development server
# (tools/with-devserver.sh), which prints the demo account. With
# --real-servers, or when CQ_SERVER_PROFILE already names a profile, the
# server is not started: the application's settings (or that profile) decide
# the servers. Other arguments go to the application. CQ_JOBS sets how many
# compilers run at once (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

real_servers=0
if [[ ${1:-} == --real-servers ]]; then
  real_servers=1
  shift
fi

./tools/setup-debian.sh

BUILD_DIR=${CQ_APP_BUILD_DIR:-build/release}
JOBS=${CQ_JOBS:-$(nproc)}
GENERATOR=()
if command -v ninja >/dev/null 2>&1; then GENERATOR=(-G Ninja); fi

cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCQ_BUILD_TESTS=OFF \
  -DCQ_BUILD_DEVSERVER=ON
cmake --build "$BUILD_DIR" --parallel "$JOBS"

APP="$BUILD_DIR/Qt/TolvenardQuill"
if [[ ! -x "$APP" ]]; then
  echo "The application was not built: see the build output above." >&2
  exit 1
fi

if ((real_servers)); then
  unset CQ_SERVER_PROFILE
  exec "$APP" "$@"
fi
if [[ -n ${CQ_SERVER_PROFILE:-} ]]; then
  exec "$APP" "$@"
fi
export CQ_APP_BUILD_DIR="$BUILD_DIR"
exec ./tools/with-devserver.sh "$APP" "$@"
