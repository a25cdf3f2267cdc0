#!/usr/bin/env bash
# The archive window and fatura-cli search over a million invoices, on SQLite and on PostgreSQL (a
# server of its own, as bench/archive.sh starts one): each archive filled in the database itself
# (arsiv_million --fill), then arsiv_million measures the window offscreen and fatura-cli search is
# timed as a user runs it, a process each time, p50 and p99.
#   bench/million.sh [INVOICES] [sqlite|postgres]   (default: a million, both engines)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
cmake --preset release >/dev/null
cmake --build build/release --target arsiv_million fatura-cli >/dev/null
source bench/postgres-server.sh
start_postgres -c shared_buffers=256MB
"$pg_bin/createdb" -h 127.0.0.1 -p "$port" -U fatura million
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
locations=()
[ "${2:-both}" != postgres ] && locations+=("$dir/million.sqlite")
[ "${2:-both}" != sqlite ] && locations+=("$url/million")
for location in "${locations[@]}"; do
  build/release/bench/arsiv_million --fill "$count" "$location"
  XDG_CONFIG_HOME="$dir/config" QT_QPA_PLATFORM=offscreen \
    build/release/bench/arsiv_million "$location" demo@fatura.test 2>/dev/null
  build/release/bench/arsiv_million --search "$location" demo@fatura.test
  FATURA_USERNAME=demo@fatura.test XDG_CONFIG_HOME="$dir/config" python3 - "$location" <<'PY'
import subprocess, sys, time
location = sys.argv[1]
queries = [["isik"], ["ozgur", "sirket", "42"], ["M000054321"], ["--from", "2019-03-01", "--to", "2019-04-30"],
           ["--min", "5000", "--max", "5100"], ["cicek", "--from", "2018-01-01", "--min", "1000"], []]
times = []
for round in range(15):
    for q in queries:
        start = time.perf_counter()
        subprocess.run(["build/release/cli/fatura-cli", "search", "--archive", location, "--limit", "200"] + q,
                       stdout=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - start) * 1000)
times.sort()
print("  fatura-cli search, a process each (%d runs): p50 %.1f ms   p99 %.1f ms" %
      (len(times), times[len(times) // 2], times[min(len(times) - 1, len(times) * 99 // 100)]))
PY
done
