#!/usr/bin/env bash
# Opens the program; without a display it runs on a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting the program on a virtual X server (xvfb-run)" >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- build/bin/orvantide
fi
exec build/bin/orvantide
