#!/usr/bin/env bash
# with-devserver.sh COMMAND [ARG...]
# Starts the development server (devserver/quill-devserver of the build:
# $CQ_DEVSERVER, else build/release or $CQ_APP_BUILD_DIR), waits up to 30 s
# for its ready line, prints the demo account, runs COMMAND with
# CQ_SERVER_PROFILE naming the server's profile, and stops the server by its
# PID when COMMAND ends, however it ends. $CQ_DEVSERVER_STATE: the state
# folder (default: the server's own). Exits with COMMAND's status; 1 when the
# server did not come up.
set -uo pipefail

if (($# == 0)); then
  echo "usage: with-devserver.sh COMMAND [ARG...]" >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${CQ_APP_BUILD_DIR:-build/release}
[[ $build == /* ]] || build=$root/$build
server=${CQ_DEVSERVER:-$build/devserver/quill-devserver}
if [[ ! -x $server ]]; then
  echo "with-devserver.sh: no development server at $server (build it first)" >&2
  exit 1
fi
args=()
if [[ -n ${CQ_DEVSERVER_STATE:-} ]]; then args+=(--state "$CQ_DEVSERVER_STATE"); fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/cq-devserver.XXXXXX") || exit 1
pid=
stop_server() {
  if [[ -n $pid ]]; then
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
  fi
  rm -rf "$tmp"
}
trap stop_server EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkfifo -m 0600 "$tmp/ready" || exit 1
"$server" "${args[@]}" >"$tmp/ready" &
pid=$!
# The server's side of the fifo is opened before it starts, so this open
# returns at once, and a server that ends before its ready line gives EOF.
exec {ready}<"$tmp/ready"
line=
if ! IFS= read -r -t 30 -u "$ready" line || [[ $line != "quill-devserver ready "* ]]; then
  exec {ready}<&-
  echo "with-devserver.sh: the development server ended or did not report ready within 30 s" >&2
  exit 1
fi
exec {ready}<&-

# "quill-devserver ready pid=N login=L password=P profile=PATH" (the path last:
# it may hold spaces).
field() {
  local rest=" ${line#quill-devserver ready}"
  rest=${rest#*" $1="}
  [[ $1 == profile ]] && { printf '%s' "$rest"; return; }
  printf '%s' "${rest%% *}"
}
profile=$(field profile)
echo "Development server ready (pid $(field pid))"
echo "Demo account: $(field login)  password: $(field password)"

CQ_SERVER_PROFILE=$profile "$@"
status=$?
exit "$status"
