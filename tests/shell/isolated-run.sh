#!/usr/bin/env bash
# Runs one test program with a HOME, XDG folders and a temporary folder of its
# own (removed afterwards) and no session bus, so that the application shell
# it tests writes nothing of the user's. With --keyring the program runs
# under a session bus of its own with an unlocked keyring (gnome-keyring's
# Secret Service), which ends with the bus. The daemon makes its login
# keyring, the default collection, only when given a password: a random one,
# as nobody opens that keyring again. With --shard K/N a Qt Test program runs
# every N-th of its test functions, from the K-th on (1 <= K <= N), so that a
# long program can run as N tests side by side.
#   isolated-run.sh [--keyring] [--shard K/N] PROGRAM [ARGS...]
set -uo pipefail

keyring=0
shard=
while (($#)); do
  case $1 in
    --keyring) keyring=1; shift ;;
    --shard) shard=$2; shift 2 ;;
    *) break ;;
  esac
done

root=$(mktemp -d "${TMPDIR:-/tmp}/cq-home.XXXXXX") || exit 2
trap 'rm -rf "$root"' EXIT
for d in home config data cache state runtime tmp; do mkdir -m 0700 "$root/$d"; done
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime" \
  TMPDIR="$root/tmp" CQ_ISOLATED_HOME="$root/home"
unset DBUS_SESSION_BUS_ADDRESS

if [[ -n $shard ]]; then
  k=${shard%/*} n=${shard#*/}
  functions=$("$1" -functions) || exit 2
  picked=()
  i=0
  while read -r name; do
    ((i++ % n == k - 1)) && picked+=("${name%()}")
  done <<<"$functions"
  # With no function named, a Qt Test program would run them all.
  if ((${#picked[@]} == 0)); then
    echo "isolated-run: shard $shard of $1 holds no test function" >&2
    exit 2
  fi
  set -- "$@" "${picked[@]}"
fi

if ((keyring)); then
  dbus-run-session -- sh -c \
    'head -c 18 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 3; exec "$@"' \
    sh "$@"
else
  "$@"
fi
exit $?
