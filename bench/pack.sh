#!/usr/bin/env bash
# The month's pack of 1,000 archived invoices (N with an argument): PDFs per second with the pack's
# parallel lanes against one lane, which prints one invoice at a time as the window's Kaydet does.
#   bench/pack.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null && cmake --build build/release --target export_bench fatura-arsiv >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
n=${1:-1000}
build/release/bench/export_bench "$dir/archive.sqlite" "$n" --fill-only
export FATURA_USERNAME=bench@fatura.test XDG_CONFIG_HOME="$dir" QTWEBENGINE_DISABLE_SANDBOX=1
run() {
  local start end
  start=$(date +%s.%N)
  "$@" build/release/arsiv/fatura-arsiv --pack -o "$dir/pack.zip" --archive "$dir/archive.sqlite" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }' 
}
# A figure is of the count it says: the pack holds a PDF of every invoice, or the benchmark fails.
count() {
  local pdfs
  pdfs=$(unzip -Z1 "$dir/pack.zip" | grep -c '^pdf/.*\.pdf$' || true)
  if [ "$pdfs" -ne "$n" ]; then
    echo "FAILED: the pack holds $pdfs PDFs, not $n" >&2
    exit 1
  fi
}
one=$(run env FATURA_PACK_LANES=1)
count
lanes=$(run env)
count
awk -v n="$n" -v one="$one" -v lanes="$lanes" 'BEGIN {
  printf "pack of %d invoices: one lane %.1f s (%.1f PDFs/s), parallel lanes %.1f s (%.1f PDFs/s), ratio %.2f\n",
         n, one, n / one, lanes, n / lanes, one / lanes }' 
