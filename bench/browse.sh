#!/usr/bin/env bash
# Keyboard browsing in fatura-arsiv: the stand-in's demo invoices synced into a scratch archive, then
# arsiv_browse on it, offscreen.   bench/browse.sh [PRESSES]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/standin-url.sh
cmake --preset release >/dev/null
cmake --build build/release --target arsiv_browse fatura-standin fatura-cli fatura-render >/dev/null
bin=build/release
dir=$(mktemp -d)
"$bin/standin/fatura-standin" --listen 127.0.0.1:0 --data standin/data --generate 60 >"$dir/out" 2>/dev/null &
standin=$!
trap 'kill $standin 2>/dev/null; wait $standin 2>/dev/null; rm -rf "$dir"' EXIT
url=$(standin_url "$dir/out")
FATURA_SERVICE_HOST="$url" FATURA_USERNAME=demo@fatura.test FATURA_PASSWORD=12345678 \
  "$bin/cli/fatura-cli" --archive "$dir/archive.sqlite" sync --from "$(date -d "1 year ago" +%F)" >/dev/null
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
XDG_CONFIG_HOME="$dir/config" QT_QPA_PLATFORM=offscreen \
  "$bin/bench/arsiv_browse" "$dir/archive.sqlite" demo@fatura.test "${1:-20}" 2>/dev/null
