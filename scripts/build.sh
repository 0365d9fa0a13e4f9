#!/usr/bin/env bash
# Interface first (the shell embeds dist/), then every native target.
set -euo pipefail
cd "$(dirname "$0")/.."
npm run --silent build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
