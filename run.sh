#!/usr/bin/env bash
# Installs what is missing, builds a Release build into build/ and starts Quorvane.
# The sample URL points at the echo server on 127.0.0.1:18080; when nothing
# listens there yet, build/quorvane-echo is started for as long as the window
# is open.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh
ensure_packages
build_release

ECHO_PORT=18080
# bash's /dev/tcp: a connection that succeeds means the port is taken.
if ! (exec 3<>"/dev/tcp/127.0.0.1/$ECHO_PORT") 2>/dev/null; then
    build/quorvane-echo "$ECHO_PORT" &
    echo_pid=$!
    trap 'kill "$echo_pid" 2>/dev/null || true' EXIT
    # Interrupted, leave through the EXIT trap too.
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
fi
build/quorvane
