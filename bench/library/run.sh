#!/usr/bin/env bash
# Library page speed in the real web view (see run.mjs); needs the test build.
set -euo pipefail
cd "$(dirname "$0")/../.."
NO_AT_BRIDGE=1 exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" node bench/library/run.mjs
