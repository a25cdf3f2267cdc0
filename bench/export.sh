#!/usr/bin/env bash
# Exports an archive of 100,000 invoices (made in a scratch folder) to XLSX and CSV, each in a process
# of its own: time and peak resident memory against the goals (10 s, 300 MB).   bench/export.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null && cmake --build build/release --target export_bench >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
build/release/bench/export_bench "$dir/archive.sqlite" "${1:-100000}"
