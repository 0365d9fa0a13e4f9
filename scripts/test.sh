#!/usr/bin/env bash
# Every test: formatting and lint, native unit tests, interface unit tests, then end to end.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
summary=()

step() {
  local name=$1; shift
  echo "== $name"
  if "$@"; then summary+=("$name: ok"); else summary+=("$name: FAILED"); status=1; fi
}

step "formatting and lint" bash scripts/lint.sh
step "native unit tests" ctest --test-dir build --output-on-failure -j2
step "interface unit tests" npm test --silent
export NO_AT_BRIDGE=1
step "end-to-end tests" dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  node --test --test-concurrency=1 e2e/*.test.mjs

echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
