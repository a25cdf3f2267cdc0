#!/usr/bin/env bash
# The archive benchmark on both engines: starts a PostgreSQL server of its own (initdb into a scratch
# folder, a free loopback port; as root the server runs as the postgres user), then archive_bench
# with sync of 1,000 and 10,000 invoices (over 1 and 4 connections), of 2,000 invoices from a service
# 40 ms away (over 1, 4 and 8 connections) and search over 100,000.
#   bench/archive.sh [archive_bench options...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null && cmake --build build/release --target archive_bench >/dev/null
source bench/postgres-server.sh
start_postgres
"$pg_bin/createdb" -h 127.0.0.1 -p "$port" -U fatura sync
"$pg_bin/createdb" -h 127.0.0.1 -p "$port" -U fatura search
if [ $# -gt 0 ]; then
  build/release/bench/archive_bench --postgres "$url/sync" --search-postgres "$url/search" "$@"
  exit
fi
build/release/bench/archive_bench --invoices 1000 --postgres "$url/sync" --search-rows 0
build/release/bench/archive_bench --invoices 10000 --connections 1,4 --postgres "$url/sync" --search-rows 0
build/release/bench/archive_bench --invoices 2000 --latency-ms 40 --connections 1,4,8 --rounds 1 --postgres "$url/sync" --search-rows 0
build/release/bench/archive_bench --invoices 0 --search-rows 100000 --search-postgres "$url/search"
