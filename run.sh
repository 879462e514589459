#!/usr/bin/env bash
# Installs what is missing, builds the program into build/ (Release) and
# starts Quorvane from this folder, so timestamped files land here.
# The sample URL points at the echo server on 127.0.0.1:18080; when nothing
# listens there yet, build/quorvane-echo is started, and it stays until its
# own window and every other window started by ./run.sh meanwhile are closed.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh
ensure_packages
# Only what this script starts; ./test.sh builds the tests.
build_release quorvane quorvane-echo quorvane_samples

ECHO_PORT=18080
# Each ./run.sh holds a shared lock on this file for as long as its window is
# open (the program inherits the descriptor). A run that started the echo
# server stops it only once it can take the lock alone, so a window started
# by another ./run.sh never loses the server under its feet. The kernel drops
# the lock of a run that dies, whatever kills it.
exec 9>>build/run.lock
flock -s 9

echo_pid=""
# bash's /dev/tcp: a connection that succeeds means the port is taken, by an
# echo server of an earlier run or by anything else; either is left alone.
if ! (exec 3<>"/dev/tcp/127.0.0.1/$ECHO_PORT") 2>/dev/null; then
    # Without the lock descriptor: the server must not hold the lock itself.
    build/quorvane-echo "$ECHO_PORT" 9>&- &
    echo_pid=$!
    # Interrupted, the server goes too. The server's own end (143, by the
    # kill) must not become the script's: under set -e a failing last command
    # of an && list ends the trap, and the script, with that code.
    trap 'kill "$echo_pid" 2>/dev/null && wait "$echo_pid" 2>/dev/null || true' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
fi

status=0
build/quorvane || status=$?

if [ -n "$echo_pid" ] && kill -0 "$echo_pid" 2>/dev/null && ! flock -xn 9; then
    echo "The echo server on port $ECHO_PORT stays until the other Quorvane windows" \
        "started by ./run.sh are closed."
    flock -x 9
fi
exit "$status"
