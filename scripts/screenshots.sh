#!/usr/bin/env bash
# Takes the archive window's screenshots for the README under a real window manager: Xvfb with
# openbox, driven by xdotool, against the stand-in service. Writes docs/arsiv-*.png. Needs xvfb, openbox, xdotool and imagemagick, and libreoffice-calc-nogui for the export and dunst for a
# notification (not in deps.sh: only for the documentation).   scripts/screenshots.sh [BUILD_DIR]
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

# An office: fifty taxpayers of invented names, a month of their invoices from files, the board and
# one taxpayer's list opened from it.
python3 - "$work/office" <<'PY'
import datetime, os, sys, random
out = sys.argv[1]
month = (datetime.date.today().replace(day=1) - datetime.timedelta(days=1)).strftime("%Y-%m"); os.makedirs(out + "/in", exist_ok=True)
random.seed(7)
def vkn(stem):
    s = 0
    for i in range(9):
        t = (int(stem[i]) + 9 - i) % 10
        w = (t * 2 ** (9 - i)) % 9
        if t != 0 and w == 0: w = 9
        s += w
    return stem + str((10 - s % 10) % 10)
first = ["Anadolu", "Ege", "Marmara", "Toros", "Karadeniz", "Kapadokya", "Fırat", "Yıldız", "Defne", "Çınar"]
trade = ["Kırtasiye", "Gıda", "İnşaat", "Tekstil", "Lojistik"]
kind = ["Ltd. Şti.", "A.Ş."]
payers = []
for n in range(50):
    payers.append((vkn(str(200000000 + n * 7919)), f"{first[n % 10]} {trade[n // 10]} {kind[n % 2]}"))
with open(out + "/taxpayers.tsv", "w") as f:
    for v, t in payers: f.write(f"{v}\t{t}\n")
def party(v, name):
    return (f'<cac:Party><cac:PartyIdentification><cbc:ID schemeID="VKN">{v}</cbc:ID></cac:PartyIdentification>'
            f'<cac:PartyName><cbc:Name>{name}</cbc:Name></cac:PartyName></cac:Party>')
k = 0
for n, (v, t) in enumerate(payers):
    for j in range(random.randint(3, 25)):
        k += 1
        out_going = random.random() < 0.3
        other = (vkn(str(900000000 + j)), f"Tedarikçi {j + 1} Tic.")
        sup, cus = ((v, t), other) if out_going else (other, (v, t))
        amount = random.randint(100, 90000) / 1.0
        vat = round(amount * 0.2, 2)
        uuid = f"{k:08x}-0000-4000-8000-{n:012d}"
        day = random.randint(1, 28)
        doc = ('<?xml version="1.0" encoding="UTF-8"?><Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" '
               'xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" '
               'xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">'
               f'<cbc:UBLVersionID>2.1</cbc:UBLVersionID><cbc:CustomizationID>TR1.2</cbc:CustomizationID><cbc:ProfileID>TEMELFATURA</cbc:ProfileID><cbc:ID>GIB2026{k:09d}</cbc:ID><cbc:UUID>{uuid}</cbc:UUID>'
               f'<cbc:IssueDate>{month}-{day:02d}</cbc:IssueDate><cbc:InvoiceTypeCode>SATIS</cbc:InvoiceTypeCode>'
               '<cbc:DocumentCurrencyCode>TRY</cbc:DocumentCurrencyCode>'
               f'<cac:AccountingSupplierParty>{party(*sup)}</cac:AccountingSupplierParty>'
               f'<cac:AccountingCustomerParty>{party(*cus)}</cac:AccountingCustomerParty>'
               f'<cac:TaxTotal><cbc:TaxAmount currencyID="TRY">{vat:.2f}</cbc:TaxAmount><cac:TaxSubtotal>'
               f'<cbc:TaxAmount currencyID="TRY">{vat:.2f}</cbc:TaxAmount><cbc:Percent>20</cbc:Percent><cac:TaxCategory>'
               '<cac:TaxScheme><cbc:Name>KDV</cbc:Name><cbc:TaxTypeCode>0015</cbc:TaxTypeCode></cac:TaxScheme>'
               '</cac:TaxCategory></cac:TaxSubtotal></cac:TaxTotal><cac:LegalMonetaryTotal>'
               f'<cbc:PayableAmount currencyID="TRY">{amount + vat:.2f}</cbc:PayableAmount></cac:LegalMonetaryTotal></Invoice>')
        open(f"{out}/in/{k}.xml", "w").write(doc)
PY
while IFS=$'\t' read -r vkn title; do
  "$bin/cli/fatura-cli" --archive "$work/office.sqlite" taxpayer add "$vkn" --title "$title" >/dev/null
done <"$work/office/taxpayers.tsv"
"$bin/cli/fatura-cli" --archive "$work/office.sqlite" import "$work/office/in" >/dev/null
# The first taxpayer's folder and mailbox, and the desktop's notifications: dunst on a bus of the
# script's own.
vkn0=$(head -n 1 "$work/office/taxpayers.tsv" | cut -f1)
mkdir -p "$work/gelen" "$work/run"
"$bin/cli/fatura-cli" --archive "$work/office.sqlite" folder add "$work/gelen" --taxpayer "$vkn0" >/dev/null
printf 'gizli\n' >"$work/posta.pw"
chmod 600 "$work/posta.pw"
"$bin/cli/fatura-cli" --archive "$work/office.sqlite" mailbox add ofis-posta --taxpayer "$vkn0" \
  --url imaps://posta.ornek.example/INBOX --user muhasebe@ornek.example --password-file "$work/posta.pw" >/dev/null
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*} XDG_RUNTIME_DIR="$work/run"
pids+=("${bus##*$'\n'}")
dunst >/dev/null 2>&1 &
pids+=($!)
"$bin/arsiv/fatura-arsiv" --archive "$work/office.sqlite" >/dev/null 2>&1 &
office=$!
window_of "^Fatura Ar" >/dev/null
# The board opens on the month before this one, the month an office closes, which the documents
# are dated in.
keys "^Fatura Ar" alt+p
shot arsiv-office-board "^Fatura Ar"
keys "^Fatura Ar" Down Down Return
shot arsiv-office-list "^Fatura Ar"
# Its audit trail: the taxpayers added and the import, newest first.
keys "^Fatura Ar" alt+d d
shot arsiv-audit "^Denetim"
keys "^Denetim" Escape
# Its mailboxes and folders, and a file dropped into the folder: read by itself, and said.
keys "^Fatura Ar" alt+d m
shot arsiv-channels "hesaplar$"
keys "hesaplar$" Escape
sed 's/<cbc:UUID>[^<]*</<cbc:UUID>ffffffff-0000-4000-8000-000000000001</; s/<cbc:ID>GIB2026/<cbc:ID>GEC2026/' \
  "$work/office/in/1.xml" >"$work/gelen/gec-gelen.xml"
sleep 10
import -window root docs/arsiv-notification.png
keys "^Fatura Ar" ctrl+q
wait "$office" || true

# The accountant's desk: a month of invoices against its e-Defter journal, the problems first and one
# row's journal lines under them.
cli=("$bin/cli/fatura-cli" --archive "$work/books.sqlite")
"${cli[@]}" taxpayer add 9876543217 --title "Deneme Alıcı A.Ş." >/dev/null
"${cli[@]}" import tests/data/export/rates.xml tests/data/export/tevkifat.xml tests/data/export/credit.xml \
  tests/data/inbox/payable-wrong.xml >/dev/null
python3 - "$work/yevmiye-2026-11.xml" <<'PY'
import sys
names = {"153": "TİCARİ MALLAR", "191": "İNDİRİLECEK KDV", "320": "SATICILAR", "360": "ÖDENECEK VERGİ VE FONLAR",
         "770": "GENEL YÖNETİM GİDERLERİ"}
entries = [("KRT2026000000101", "2026-11-03", [("153", "1350.00", "D"), ("191", "226.00", "D"), ("320", "1576.00", "C")]),
           ("TMZ2026000000202", "2026-11-10", [("770", "1000.00", "D"), ("191", "200.00", "D"), ("320", "1000.00", "C"),
                                               ("360", "100.00", "C")]),
           ("ABC2026000000102", "2026-11-20", [("153", "1000.00", "D"), ("191", "200.00", "D"), ("320", "1300.00", "C")]),
           ("XYZ2026000000999", "2026-11-18", [("770", "100.00", "D"), ("191", "20.00", "D"), ("320", "120.00", "C")])]
x = ('<?xml version="1.0" encoding="UTF-8"?><edefter:defter xmlns:edefter="http://www.edefter.gov.tr" '
     'xmlns:gl-cor="http://www.xbrl.org/int/gl/cor/2006-10-25"><gl-cor:accountingEntries>')
for n, (number, date, lines) in enumerate(entries, 41):
    x += f"<gl-cor:entryHeader><gl-cor:entryNumberCounter>{n}</gl-cor:entryNumberCounter>"
    for account, amount, side in lines:
        x += (f"<gl-cor:entryDetail><gl-cor:account><gl-cor:accountMainID>{account}</gl-cor:accountMainID>"
              f"<gl-cor:accountMainDescription>{names[account]}</gl-cor:accountMainDescription></gl-cor:account>"
              f"<gl-cor:amount>{amount}</gl-cor:amount><gl-cor:debitCreditCode>{side}</gl-cor:debitCreditCode>"
              f"<gl-cor:documentType>invoice</gl-cor:documentType><gl-cor:documentNumber>{number}</gl-cor:documentNumber>"
              f"<gl-cor:documentDate>{date}</gl-cor:documentDate><gl-cor:detailComment>{number} alış faturası"
              "</gl-cor:detailComment></gl-cor:entryDetail>")
    x += "</gl-cor:entryHeader>"
open(sys.argv[1], "w").write(x + "</gl-cor:accountingEntries></edefter:defter>\n")
PY
"$bin/arsiv/fatura-arsiv" --archive "$work/books.sqlite" >/dev/null 2>&1 &
books=$!
window_of "^Fatura Ar" >/dev/null
keys "^Fatura Ar" alt+t
typein "^Fatura Ar" "01.11.2026"
keys "^Fatura Ar" alt+d f
window_of "^Defterle" >/dev/null
# The journal chooser is the third field: the taxpayer, the month, then it.
keys "^Defterle" Tab Tab Tab space
window_of "^Yevmiye" >/dev/null
typein "^Yevmiye" "$work/yevmiye-2026-11.xml"
keys "^Yevmiye" Return
sleep 2
keys "^Defterle" Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Down
shot arsiv-reconcile "^Defterle"
keys "^Defterle" Escape
keys "^Fatura Ar" ctrl+q
wait "$books" || true
