#!/usr/bin/env bash
# Builds the program and opens its window. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset dev
cmake --build --preset dev --target fatura
exec build/dev/app/fatura
