#!/usr/bin/env bash
# An office at scale: 100 taxpayers × 10,000 documents on SQLite and on PostgreSQL (a server of its
# own), the month board and one taxpayer's list (arsiv_office, offscreen); then sync --all of 100
# accounts against a stand-in that answers every call after 40 ms, against the same 100 accounts
# synced one command at a time, to show what each account costs beyond its calls.
#   bench/office.sh [sqlite|postgres|sync] [EACH]   (default: all three; EACH documents a taxpayer,
#                                                  10,000; 100,000 make ten million)
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
each=${2:-10000}
cmake --preset release >/dev/null
cmake --build build/release --target arsiv_office fatura-cli fatura-standin >/dev/null
source bench/postgres-server.sh
source scripts/standin-url.sh
start_postgres -c shared_buffers=256MB -c max_wal_size=4GB
"$pg_bin/createdb" -h 127.0.0.1 -p "$port" -U fatura office
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
export XDG_CONFIG_HOME="$dir/config"
locations=()
[ "$what" = all ] || [ "$what" = sqlite ] && locations+=("$dir/office.sqlite")
[ "$what" = all ] || [ "$what" = postgres ] && locations+=("$url/office")
for location in "${locations[@]}"; do
  build/release/bench/arsiv_office --fill "$location" "$each"
  QT_QPA_PLATFORM=offscreen build/release/bench/arsiv_office "$location" "$each" 2>/dev/null
done
[ "$what" = all ] || [ "$what" = sync ] || exit 0

# sync --all: 100 accounts of 100 taxpayers, each fetching the stand-in's five invoices of a month.
cli=build/release/cli/fatura-cli
build/release/standin/fatura-standin --listen 127.0.0.1:0 --data standin/data --delay-ms 40 >"$dir/standin" 2>/dev/null &
standin=$!
trap 'kill $standin 2>/dev/null || true; (cd / && "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null); rm -rf "$dir"' EXIT
service=$(standin_url "$dir/standin")
echo 12345678 >"$dir/password"
chmod 600 "$dir/password"
vkn() { python3 -c "
s=0
n='$1'
for i in range(9):
    t=(int(n[i])+9-i)%10; w=(t*2**(9-i))%9
    if t and not w: w=9
    s+=w
print(n+str((10-s%10)%10))"; }
accounts=100
for archive in "$dir/all.sqlite" "$dir/each.sqlite"; do
  for i in $(seq 1 $accounts); do
    v=$(vkn $((400000000 + i * 7919)))
    "$cli" --archive "$archive" taxpayer add "$v" --title "Mükellef $i" >/dev/null
    "$cli" --archive "$archive" account add "hesap-$i" --taxpayer "$v" --host "$service" --user demo@fatura.test \
      --password-file "$dir/password" >/dev/null
  done
done
range=(--from 2026-12-01 --to 2026-12-31)
start=$(date +%s%N)
"$cli" --archive "$dir/all.sqlite" sync --all "${range[@]}" >"$dir/all.out"
all_ms=$(( ($(date +%s%N) - start) / 1000000 ))
tail -1 "$dir/all.out"
grep -q "^$accounts accounts: $accounts synced, 0 failed$" "$dir/all.out" || { echo "sync --all did not sync every account" >&2; exit 1; }
start=$(date +%s%N)
for i in $(seq 1 $accounts); do "$cli" --archive "$dir/each.sqlite" sync --account "hesap-$i" "${range[@]}" >/dev/null; done
each_ms=$(( ($(date +%s%N) - start) / 1000000 ))
added=$("$cli" --archive "$dir/all.sqlite" archive-info | sed -n 's/^Invoices: //p')
echo "  sync --all of $accounts accounts: $all_ms ms ($added documents); $accounts single syncs one after another: $each_ms ms"
python3 -c "
a, e, n = $all_ms, $each_ms, $accounts
print('  per account: %.0f ms in sync --all, %.0f ms as a command of its own; sync --all takes %.2f of the singles\' time' % (a / n, e / n, a / e))"
