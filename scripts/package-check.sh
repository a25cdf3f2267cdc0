#!/usr/bin/env bash
# Builds the Debian package (CPack) and checks it as a user's system would see it: its files, lintian,
# the menu entries, the man pages, and the programs run from an unpacked copy moved elsewhere (no
# build path inside). As root in CI it also installs the package with dpkg and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset package >/dev/null
cmake --build --preset package
rm -f build/package/fatura_*.deb
(cd build/package && cpack -G DEB >/dev/null)
deb=$(ls build/package/fatura_*.deb)
echo "package: $deb"

fail() { echo "package-check: $*" >&2; exit 1; }

listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in usr/bin/fatura usr/bin/fatura-cli usr/bin/fatura-arsiv usr/bin/fatura-standin \
         usr/libexec/fatura/fatura-render \
         usr/share/applications/fatura.desktop usr/share/applications/fatura-arsiv.desktop \
         usr/share/icons/hicolor/scalable/apps/fatura.svg usr/share/icons/hicolor/48x48/apps/fatura.png \
         usr/share/man/man1/fatura.1.gz usr/share/man/man1/fatura-cli.1.gz \
         usr/share/man/man1/fatura-arsiv.1.gz usr/share/man/man1/fatura-standin.1.gz \
         usr/share/bash-completion/completions/fatura-cli usr/share/fatura/default_invoice.xsl \
         usr/share/fatura/standin/accounts usr/share/fatura/standin/invoices/446338.xml \
         usr/share/doc/fatura/copyright usr/share/doc/fatura/changelog.Debian.gz \
         usr/lib/systemd/user/fatura-sync.service usr/lib/systemd/user/fatura-sync.timer \
         usr/lib/systemd/system/fatura-sync-server.service usr/lib/systemd/system/fatura-sync-server.timer; do
  grep -qx "./$f" <<<"$listing" || fail "$f is not in the package"
done
echo "contents: as expected"

# Warnings accepted (README): initial-upload-closes-no-bugs.
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb" 2>&1 | grep -v "root privileges" || true
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb" >/dev/null 2>&1 || fail "lintian"
echo "lintian: clean"

desktop-file-validate packaging/fatura.desktop packaging/fatura-arsiv.desktop || fail "desktop files"
echo "desktop files: valid"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch/root"
for page in "$scratch"/root/usr/share/man/man1/*.1.gz; do
  zcat "$page" | groff -k -ww -man -Tutf8 >/dev/null 2>"$scratch/groff.err"
  [ ! -s "$scratch/groff.err" ] || { cat "$scratch/groff.err" >&2; fail "$(basename "$page") renders with warnings"; }
  MANWIDTH=80 man -l "$page" >/dev/null 2>&1 || fail "man -l $(basename "$page")"
done
echo "man pages: render without warnings"

# Relocatable: the unpacked tree moved elsewhere still finds its data.
mv "$scratch/root/usr" "$scratch/moved"
"$scratch/moved/bin/fatura-cli" --version | grep -qx "fatura-cli 0.1.0" || fail "fatura-cli --version"
coproc STANDIN { exec "$scratch/moved/bin/fatura-standin" --listen 127.0.0.1:0 2>/dev/null; }
read -r -t 20 first <&"${STANDIN[0]}" || true
kill "$STANDIN_PID" 2>/dev/null || true
wait "$STANDIN_PID" 2>/dev/null || true
[[ $first == *"5 invoices"* ]] || fail "the moved fatura-standin did not find its data: $first"
# The window's PDF, made through the renderer beside it (libexec/fatura), with its page footers.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
"$scratch/moved/bin/fatura-arsiv" --pdf "$scratch/moved/share/fatura/standin/invoices/446338.xml" \
  -o "$scratch/446338.pdf" || fail "the moved fatura-arsiv --pdf"
pdftotext "$scratch/446338.pdf" - | grep -q "Sayfa 1 / 1" || fail "the moved fatura-arsiv's PDF has no page footer"
echo "moved install: fatura-cli --version, fatura-standin with its data and fatura-arsiv --pdf work"

if [ "$(id -u)" -eq 0 ] && [ "${CI:-}" = "true" ]; then
  dpkg -i "$deb" >/dev/null
  /usr/bin/fatura-cli --version | grep -qx "fatura-cli 0.1.0" || fail "installed fatura-cli"
  man -w fatura-cli >/dev/null || fail "man fatura-cli"
  dpkg -r fatura >/dev/null
  echo "dpkg -i and -r: fine"
fi
