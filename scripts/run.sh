#!/usr/bin/env bash
# Builds the programs, starts the stand-in invoice service with its demo data on a free loopback
# port, syncs its demo invoices into a temporary archive, and opens fatura's window and the archive
# window (fatura-arsiv) against them; closing fatura's window stops everything. Without a display it
# runs `fatura-cli connect` instead, prints the invoice and then a search of the archive. Installs
# what is missing first. It ends with fatura's exit status and leaves no process and no file behind.
# FATURA_BUILD_DIR=build/ci runs the programs already built there instead of building the dev preset.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/standin-url.sh

if [ -n "${FATURA_BUILD_DIR:-}" ]; then
  bin=$FATURA_BUILD_DIR
else
  bash scripts/deps.sh
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target fatura fatura-cli fatura-standin fatura-arsiv
  bin=build/dev
fi

log=$(mktemp -d)
standin_pid=""
arsiv_pid=""
# Whatever ends the script (the window closed, a failure, Ctrl-C): the programs it started are
# stopped and waited for, and the temporary archive goes; the script's own status is kept.
cleanup() {
  local status=$?
  set +e
  for pid in $arsiv_pid $standin_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$log"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$bin/standin/fatura-standin" --listen 127.0.0.1:0 --data standin/data --generate 200 >"$log/out" 2>"$log/access.log" &
standin_pid=$!
url=$(standin_url "$log/out")
if [ -z "$url" ]; then
  echo "The stand-in service did not start:" >&2
  cat "$log/access.log" >&2
  exit 1
fi
echo "Stand-in invoice service at $url (demo account demo@fatura.test)"

# The demo account of standin/data; a real account's password is never put on a command line.
export FATURA_SERVICE_HOST="$url"
export FATURA_USERNAME="demo@fatura.test"
export FATURA_PASSWORD="12345678"
unset FATURA_SERVICE_NAMESPACE FATURA_SERVICE_URL FATURA_WSDL_LOCATION

# The demo invoices of the last year into an archive that goes when this script ends.
export FATURA_ARCHIVE="$log/archive.sqlite"
"$bin/cli/fatura-cli" sync --from "$(date -d '1 year ago' +%F)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # Chromium's sandbox cannot start for root; a normal user keeps it.
  [ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
  "$bin/arsiv/fatura-arsiv" &
  arsiv_pid=$!
  "$bin/app/fatura"
else
  echo "No display: running fatura-cli connect instead of the windows." >&2
  "$bin/cli/fatura-cli" connect
  echo
  echo "The archive's invoices of 'isik' (fatura-cli search isik):"
  "$bin/cli/fatura-cli" search isik | head -n 5
fi
