#!/usr/bin/env bash
# Formatting and lint: clang-format for all C++, Prettier and ESLint for the
# interface, its scripts and the end-to-end tests, clang-tidy on the shell.
# `scripts/lint.sh --fix` rewrites what the formatters can mend.
set -uo pipefail
cd "$(dirname "$0")/.."
fix=${1:-}
status=0
check() {
  local name=$1; shift
  if "$@"; then echo "$name: ok"; else echo "$name: FAILED"; status=1; fi
}

mapfile -t cxx < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' '*.inc' | grep -v -e '_rgba\.inc$' -e '^shell/assets/tests/fixture')
if [ "$fix" = --fix ]; then
  clang-format -i "${cxx[@]}"
  npx prettier --log-level warn --write .
  npx eslint --fix .
  exit 0
fi

check "clang-format" clang-format --dry-run --Werror "${cxx[@]}"
check "prettier" npx prettier --log-level warn --check .
check "eslint" npx eslint --max-warnings 0 .
# The shell's own sources; the compile database comes from the build.
mapfile -t shell_src < <(git ls-files 'shell/src/*.cpp')
check "clang-tidy" clang-tidy -p build --quiet --warnings-as-errors='*' "${shell_src[@]}"
exit $status
