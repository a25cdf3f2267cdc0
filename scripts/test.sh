#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
