#!/usr/bin/env bash
# The month's pack of 1,000 archived invoices (N with an argument), PDFs per second: the pack's
# lanes each keeping one helper page after page, against the same lanes starting a helper for every
# page (FATURA_PACK_RENDERER=apart, as the window makes one page); on every core, then pinned to two
# (taskset) as on a small machine.
#   bench/pack.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null && cmake --build build/release --target export_bench fatura-arsiv fatura-render >/dev/null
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
  # A figure is of the count it says: the pack holds a PDF of every invoice, or the benchmark fails.
  local pdfs
  pdfs=$(unzip -Z1 "$dir/pack.zip" | grep -c '^pdf/.*\.pdf$' || true)
  if [ "$pdfs" -ne "$n" ]; then
    echo "FAILED: the pack holds $pdfs PDFs, not $n" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}
report() {
  awk -v what="$1" -v n="$n" -v apart="$2" -v kept="$3" 'BEGIN {
    printf "%s: a helper for every page %.1f s (%.1f PDFs/s), a helper kept per lane %.1f s (%.1f PDFs/s), ratio %.2f\n",
           what, apart, n / apart, kept, n / kept, apart / kept }'
}
echo "pack of $n invoices"
apart=$(run env FATURA_PACK_RENDERER=apart)
kept=$(run env)
report "every core ($(nproc))" "$apart" "$kept"
if [ "$(nproc)" -ge 4 ]; then
  apart=$(run env FATURA_PACK_RENDERER=apart taskset -c 2,3)
  kept=$(run taskset -c 2,3)
  report "two pinned cores" "$apart" "$kept"
fi
