# Sourced by the benchmarks that need a PostgreSQL server of their own: initdb into a scratch folder,
# a free loopback port, scram-sha-256 with a password of this run's (PGPASSWORD); as root the server
# runs as the postgres user. Sets dir (the scratch folder, removed at exit), port, url
# (postgresql://fatura@127.0.0.1:PORT) and pg_bin; extra postgres settings as arguments ("-c x=y").
#   start_postgres [POSTGRES OPTIONS...]
start_postgres() {
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
  dir=$(mktemp -d)
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  as_pg=()
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$dir"; as_pg=(runuser -u postgres --); fi
  export PGPASSWORD="bench-$$"
  echo "$PGPASSWORD" > "$dir/pw" && chmod 644 "$dir/pw"
  (cd / && "${as_pg[@]}" "$pg_bin/initdb" -D "$dir/data" -U fatura --pwfile="$dir/pw" -A scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null)
  (cd / && "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -o "-p $port -k $dir -c listen_addresses=127.0.0.1 $*" start >/dev/null)
  trap '(cd / && "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null); rm -rf "$dir"' EXIT
  url="postgresql://fatura@127.0.0.1:$port"
}
