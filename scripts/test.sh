#!/usr/bin/env bash
# Builds everything with warnings as errors, checks the format and clang-tidy, and runs every test; then runs each fuzz target from its
# corpus for a few seconds, builds and checks the Debian package, and runs the whole suite again
# under the address, leak and undefined-behaviour sanitizers. Installs what is missing first. Fails when any part finds anything.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
step() {
  local name=$1
  shift
  local start=$SECONDS
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

step "build (ci preset)" bash -c 'cmake --preset ci && cmake --build --preset ci'
step "format and clang-tidy" bash scripts/lint.sh
step "tests" ctest --preset ci
step "fuzz regression runs" bash scripts/fuzz.sh 10
step "package" bash scripts/package-check.sh
step "build (asan preset)" bash -c 'cmake --preset asan && cmake --build --preset asan'
ctest --preset asan  # its summary closes the output, with the time it took
