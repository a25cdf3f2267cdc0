#!/usr/bin/env bash
# The sync units as systemd reads them: systemd-analyze verify on each, its ExecStart the fatura-cli
# built here, with nothing said (an unknown key or a wrong value is only a warning to systemd, and a
# failure here).   tests/systemd_units_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user" "$work/system" "$work/run"
chmod 700 "$work/run"
for unit in fatura-sync fatura-sync-server; do
  target=$([ "$unit" = fatura-sync ] && echo user || echo system)
  sed "s|@FATURA_CLI@|$build/cli/fatura-cli|" "$source/packaging/systemd/$unit.service.in" >"$work/$target/$unit.service"
  cp "$source/packaging/systemd/$unit.timer" "$work/$target/$unit.timer"
done
check() {
  local said
  said=$("$@" 2>&1) || { echo "$said"; echo "FAILED: $*"; exit 1; }
  if [ -n "$said" ]; then echo "$said"; echo "FAILED (warnings): $*"; exit 1; fi
}
XDG_RUNTIME_DIR="$work/run" check systemd-analyze verify --user --man=no "$work/user/fatura-sync.service" \
  "$work/user/fatura-sync.timer"
check systemd-analyze verify --man=no "$work/system/fatura-sync-server.service" "$work/system/fatura-sync-server.timer"
# Off until enabled: no unit is enabled by being installed, and each timer names what enables it.
for timer in "$work/user/fatura-sync.timer" "$work/system/fatura-sync-server.timer"; do
  grep -q "^WantedBy=timers.target" "$timer"
  grep -q "enable --now $(basename "$timer")" "$timer"
done
echo "systemd units: verified"
