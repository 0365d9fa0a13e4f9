#!/usr/bin/env bash
# Starts the local service with the demo library, opens the program against
# it, and stops the service when the program closes. Without a display the
# program runs on a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."

port=8787
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT INT TERM

if curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1; then
  echo "run: a service already answers on 127.0.0.1:$port; using it" >&2
else
  build/bin/orvantide-server --demo --port "$port" &
  server_pid=$!
  for _ in $(seq 1 600); do
    curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
    kill -0 "$server_pid" 2>/dev/null || { echo "run: the local service did not start" >&2; exit 1; }
    sleep 0.1
  done
fi

status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting the program on a virtual X server (xvfb-run)" >&2
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- build/bin/orvantide || status=$?
else
  build/bin/orvantide || status=$?
fi
exit $status
