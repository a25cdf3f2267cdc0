#!/usr/bin/env bash
# The intake on 1, 2 and 4 workers, each run pinned to that many cores (taskset), for a sync over
# loopback and for an import of the same documents as files: the stand-in generates N invoices
# (default 4,000) and runs on cores of its own. Prints documents per second and the ratio to one
# worker (the fastest of 3 runs each); the goals: at least 1.8 at 2 workers and 3.2 at 4.
#   bench/intake.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-4000}
cores=$(nproc)
if [ "$cores" -lt 6 ]; then echo "intake.sh needs 6 cores (4 for the intake, 2 for the stand-in)" >&2; exit 2; fi
cmake --preset release >/dev/null && cmake --build build/release --target fatura-cli fatura-standin >/dev/null
dir=$(mktemp -d)
trap 'kill "$standin" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp -r standin/data "$dir/data"
taskset -c 4,5 build/release/standin/fatura-standin --listen 127.0.0.1:0 --data "$dir/data" --generate "$n" \
  >"$dir/standin.log" 2>&1 &
standin=$!
source scripts/standin-url.sh
export FATURA_SERVICE_HOST=$(standin_url "$dir/standin.log") FATURA_USERNAME=demo@fatura.test \
  FATURA_PASSWORD=12345678 FATURA_SERVICE_NAMESPACE= FATURA_SERVICE_URL= FATURA_WSDL_LOCATION= \
  XDG_CONFIG_HOME="$dir/config"
seconds() { local s; s=$(date +%s.%N); "$@" >"$dir/out"; echo "$(date +%s.%N) - $s" | bc -l; }
# The fastest of ROUNDS runs (default 3), each into a new archive: the machine is shared, and a run
# the others slowed says nothing of the intake.   best ARCHIVE COMMAND... (ARCHIVE is removed first)
rounds=${ROUNDS:-3}
best() {
  local archive=$1 t b=""
  shift
  for _ in $(seq "$rounds"); do
    rm -f "$archive" "$archive-wal" "$archive-shm"
    t=$(seconds "${@/@ARCHIVE@/$archive}")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    # Every document listed or found was added: a run that stored fewer timed less than it says.
    if ! tail -1 "$dir/out" | grep -Eq '^([0-9]+) (listed|documents): \1 added'; then
      echo "intake.sh: not every document was stored: $(tail -1 "$dir/out")" >&2
      exit 1
    fi
  done
  echo "$b"
}
cli=build/release/cli/fatura-cli
declare -A syncs imports
for w in 1 2 4; do
  pin=$(seq -s, 0 $((w - 1)))
  syncs[$w]=$(FATURA_INTAKE_WORKERS=$w best "$dir/synced-$w.sqlite" taskset -c "$pin" "$cli" sync --archive \
    @ARCHIVE@ --from 2000-01-01T00:00:00 --to 2100-01-01T00:00:00)
  if [ "$w" = 1 ]; then
    mkdir "$dir/folder"
    # The same documents as files, exactly as archived.
    "$cli" search --archive "$dir/synced-1.sqlite" --json |
      python3 -c 'import json, sys; [print(json.loads(l)["number"]) for l in sys.stdin]' |
      xargs -P 8 -I{} "$cli" archived --archive "$dir/synced-1.sqlite" {} -o "$dir/folder/{}.xml"
  fi
  imports[$w]=$(FATURA_INTAKE_WORKERS=$w best "$dir/imported-$w.sqlite" taskset -c "$pin" "$cli" import --archive \
    @ARCHIVE@ "$dir/folder")
done
docs=$(ls "$dir/folder" | wc -l)
for kind in sync import; do
  for w in 1 2 4; do
    if [ "$kind" = sync ]; then t=${syncs[$w]}; base=${syncs[1]}; else t=${imports[$w]}; base=${imports[1]}; fi
    printf '%-6s %d worker(s): %6.2f s  %6.0f documents/s  %.2fx\n' "$kind" "$w" "$t" "$(echo "$docs / $t" | bc -l)" \
      "$(echo "$base / $t" | bc -l)"
  done
done
echo "documents: $docs"
