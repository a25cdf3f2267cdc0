#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run command need, when some are missing.
# As root it runs apt-get itself; otherwise it prints the exact command and stops.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libcurl4-openssl-dev libxml2-dev libmicrohttpd-dev libssl-dev libinih-dev
  libxslt1-dev libxmlsec1-dev nlohmann-json3-dev xsltproc xmlsec1
  libsqlite3-dev libpq-dev postgresql libsecret-1-dev
  qt6-webengine-dev qtkeychain-qt6-dev qt6-translations-l10n poppler-utils libqpdf-dev
  libqrencode-dev zbar-tools libxlsxwriter-dev libzip-dev libzstd-dev python3-openpyxl unzip chromium-headless-shell
  lintian scdoc desktop-file-utils groff-base man-db
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl ca-certificates
  clang libclang-rt-14-dev clang-tidy clang-format
  xvfb openbox xdotool systemd dovecot-imapd dbus
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root, then run this command again:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
