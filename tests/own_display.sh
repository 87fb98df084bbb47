#!/usr/bin/env bash
# Runs one test in a session of its own, on a virtual X server of its own (1920x1080x24): nothing a test
# does to its display (a window left open, a grab, a crash of the server) or to its process group (a signal
# sent to it) reaches a test running beside it.
set -euo pipefail
work=$(mktemp -d /tmp/mossglen-display.XXXXXX)
server=
test=
cleanup() {
  # Whatever the test left running in its session goes with it.
  if [ -n "$test" ]; then
    kill -KILL -- "-$test" 2> /dev/null || true
  fi
  if [ -n "$server" ]; then
    kill "$server" 2> /dev/null || true
    wait "$server" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
# The server picks a free display itself and writes its number once it accepts clients.
setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3> "$work/display" 2> "$work/server.log" &
server=$!
for _ in $(seq 1 500); do
  [ -s "$work/display" ] && break
  kill -0 "$server" 2> /dev/null || { cat "$work/server.log" >&2; echo "The test's X server did not start" >&2; exit 1; }
  sleep 0.02
done
[ -s "$work/display" ] || { echo "The test's X server did not start within 10 s" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' < "$work/display")"
# A background job is not a group leader, so setsid makes it the leader of a new session without forking.
setsid "$@" &
test=$!
status=0
wait "$test" || status=$?
exit "$status"
