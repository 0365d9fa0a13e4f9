#!/usr/bin/env bash
# Read-along page speed in the real web view (see run.mjs); needs the test build.
set -euo pipefail
cd "$(dirname "$0")/../.."
echo "== read-along page: a 20,000-word chapter, marking while playing and the chapter's first paint in the web view"
NO_AT_BRIDGE=1 exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" node bench/readalong/run.mjs
