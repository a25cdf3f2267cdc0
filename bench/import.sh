#!/usr/bin/env bash
# Import against sync, the same documents in one run: the stand-in generates N invoices (default
# 10,000), fatura-cli syncs them into one archive; the same documents, written out as files into a
# folder, are imported into another. Prints documents per second for each and their ratio.
#   bench/import.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000}
cmake --preset release >/dev/null && cmake --build build/release --target fatura-cli fatura-standin >/dev/null
dir=$(mktemp -d)
trap 'kill "$standin" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp -r standin/data "$dir/data"
build/release/standin/fatura-standin --listen 127.0.0.1:0 --data "$dir/data" --generate "$n" >"$dir/standin.log" 2>&1 &
standin=$!
for _ in $(seq 100); do grep -q "listening on" "$dir/standin.log" && break; sleep 0.1; done
url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$dir/standin.log")
export FATURA_SERVICE_HOST=$url FATURA_USERNAME=demo@fatura.test FATURA_PASSWORD=12345678 \
  FATURA_SERVICE_NAMESPACE= FATURA_SERVICE_URL= FATURA_WSDL_LOCATION= XDG_CONFIG_HOME="$dir/config"
seconds() { local s; s=$(date +%s.%N); "$@" >/dev/null; echo "$(date +%s.%N) - $s" | bc -l; }
sync=$(seconds build/release/cli/fatura-cli sync --archive "$dir/synced.sqlite" \
  --from 2000-01-01T00:00:00 --to 2100-01-01T00:00:00)
mkdir "$dir/folder"
/usr/bin/python3 - "$dir/synced.sqlite" "$dir/folder" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
rows = db.execute("SELECT i.number, d.document FROM invoices i JOIN invoice_documents d ON d.invoice_id = i.id")
for number, document in rows:
    open(f"{sys.argv[2]}/{number}.xml", "wb").write(document)
PY
docs=$(ls "$dir/folder" | wc -l)
import=$(seconds build/release/cli/fatura-cli import --archive "$dir/imported.sqlite" "$dir/folder")
printf 'documents: %d\nsync:   %6.2f s  %7.0f documents/s\nimport: %6.2f s  %7.0f documents/s\nimport/sync rate: %.2f\n' \
  "$docs" "$sync" "$(echo "$docs / $sync" | bc -l)" "$import" "$(echo "$docs / $import" | bc -l)" \
  "$(echo "$sync / $import" | bc -l)"
