#!/usr/bin/env bash
# Takes the archive window's screenshots for the README under a real window manager: Xvfb with
# openbox, driven by xdotool, against the stand-in service. Writes docs/arsiv-*.png. Needs xvfb, openbox, xdotool and imagemagick, and libreoffice-calc-nogui for the export (not in deps.sh: only
# for the documentation).   scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/standin-url.sh
bin=${1:-build/ci}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The demo data, whose invoice 446402 was altered after it was signed.
"$bin/standin/fatura-standin" --listen 127.0.0.1:0 --data standin/data --generate 60 >"$work/out" 2>/dev/null &
pids+=($!)
url=$(standin_url "$work/out")

export DISPLAY=:97 XDG_CONFIG_HOME="$work/config" QTWEBENGINE_DISABLE_SANDBOX=1 LANG=tr_TR.UTF-8
# The save dialogs open in the Documents folder of a home of their own, not in this checkout.
export HOME="$work/home"
mkdir -p "$HOME/Documents"
Xvfb "$DISPLAY" -screen 0 1440x900x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# shot NAME TITLE: the window of that title into docs/NAME.png. Its id is looked up anew: Qt makes
# the window again when the page beside the table first shows.
shot() {
  sleep "${SETTLE:-2}"
  import -window "$(window_of "$2")" -frame "docs/$1.png"
}
window_of() { xdotool search --sync --onlyvisible --name "$1" | head -n 1; }
# Keys and text go to the window of that title, made active first, as a person's typing would.
keys() {
  xdotool windowactivate --sync "$(window_of "$1")" >/dev/null 2>&1 || true
  shift
  xdotool key --delay 80 "$@"
}
typein() {
  xdotool windowactivate --sync "$(window_of "$1")" >/dev/null 2>&1 || true
  xdotool type --delay 40 "$2"
}

# A first start: nothing set, an empty archive.
"$bin/arsiv/fatura-arsiv" --archive "$work/empty.sqlite" >/dev/null 2>&1 &
first=$!
window_of "^Fatura Ar" >/dev/null
shot arsiv-first-start "^Fatura Ar"
keys "^Fatura Ar" ctrl+comma
window_of "Ayarlar" >/dev/null
shot arsiv-settings "Ayarlar"
keys "Ayarlar" Escape
keys "^Fatura Ar" ctrl+q
wait "$first"

# Configured, synced: the default size, an altered invoice, and an error.
mkdir -p "$work/config/fatura"
printf '[service]\nhost = %s\n[account]\nuser = demo@fatura.test\n' "$url" >"$work/config/fatura/fatura.conf"
FATURA_PASSWORD=12345678 FATURA_SERVICE_HOST="$url" FATURA_USERNAME=demo@fatura.test \
  "$bin/cli/fatura-cli" --archive "$work/archive.sqlite" sync --from "$(date -d '1 year ago' +%F)" >/dev/null
FATURA_PASSWORD=12345678 "$bin/arsiv/fatura-arsiv" --archive "$work/archive.sqlite" >/dev/null 2>&1 &
pids+=($!)
window_of "^Fatura Ar" >/dev/null
# The year synced, typed into the first date (Alt+T) as a Turkish user types it.
keys "^Fatura Ar" alt+t
typein "^Fatura Ar" "$(date -d '1 year ago' +%d.%m.%Y)"
keys "^Fatura Ar" ctrl+f
typein "^Fatura Ar" "446338"
sleep 1
keys "^Fatura Ar" Down
shot arsiv-window "^Fatura Ar"
keys "^Fatura Ar" ctrl+f ctrl+a
typein "^Fatura Ar" "446402"
sleep 1
keys "^Fatura Ar" Down
shot arsiv-altered "^Fatura Ar"
keys "^Fatura Ar" ctrl+f ctrl+a BackSpace
keys "^Fatura Ar" ctrl+shift+s
window_of "Listeyi" >/dev/null
shot arsiv-export "Listeyi"
keys "Listeyi" Escape
kill "${pids[0]}"  # the service goes away; a sync then fails
keys "^Fatura Ar" F5
SETTLE=4 shot arsiv-error "^Fatura Ar"
keys "^Fatura Ar" ctrl+q

# The export as the accountant opens it (LibreOffice draws the first sheet).
if command -v soffice >/dev/null; then
  FATURA_USERNAME=demo@fatura.test "$bin/cli/fatura-cli" export --archive "$work/archive.sqlite" \
    --from "$(date -d '1 year ago' +%F)" -o "$work/liste.xlsx" >/dev/null
  # Printed as the sheet asks (A4 landscape, every column on the width); the right half holds the
  # VAT per rate, the withholding, the lira amounts and the states.
  (cd "$work" && HOME="$work" soffice --headless --convert-to pdf liste.xlsx >/dev/null 2>&1)
  pdftoppm -png -r 300 -f 1 -l 1 "$work/liste.pdf" "$work/liste"
  convert "$work"/liste-*1.png -trim +repage -crop 52%x100%+0+0 +repage "docs/export-xlsx-left.png"
  convert "$work"/liste-*1.png -trim +repage -gravity NorthEast -crop 50%x100%+0+0 +repage "docs/export-xlsx.png"
  rm -f docs/export-xlsx-left.png
fi
