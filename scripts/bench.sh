#!/usr/bin/env bash
# Speed and memory figures; one run, medians and ratios printed together.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== asset handler"
build/bin/orvantide-bench-handler
echo "== start-up and memory against a bare WebKitGTK window"
/usr/bin/python3 bench/startup/run.py --runs 7
