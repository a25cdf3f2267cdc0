#!/usr/bin/env bash
# Reconciles a month of 10,000 archived invoices against an e-Defter journal of 20,000 lines (both made
# in a scratch folder), release build: the time against the goal (2 s).   bench/reconcile.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null && cmake --build build/release --target reconcile_bench >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
build/release/bench/reconcile_bench "$dir/archive.sqlite" "$dir" --invoices "${1:-10000}"
