#!/usr/bin/env bash
# Speed and memory figures; each section prints its medians and ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== asset handler: every embedded file served once"
build/bin/orvantide-bench-handler
echo "== start-up and memory against a bare WebKitGTK window"
# A returning user's start (the data directory exists) and the very first
# start (WebKit creates its storage databases before the page can read them).
/usr/bin/python3 bench/startup/run.py --runs 7 --profile returning
/usr/bin/python3 bench/startup/run.py --runs 7 --profile first
echo "== conversion pipeline: 20-page PDF"
build/bin/orvantide-bench-convert
echo "== local service: pollers and an end-to-end conversion"
build/bin/orvantide-bench-server
echo "== library page: 5,000 items, first render and search keystrokes in the web view"
bash bench/library/run.sh
bash bench/readalong/run.sh
