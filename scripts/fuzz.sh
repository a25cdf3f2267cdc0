#!/usr/bin/env bash
# Runs every fuzz target in turn for SECONDS each (default 10: a regression run), starting from its
# committed corpus in fuzz/corpus; what a run finds new stays in a scratch directory. Prints, per
# target, executions, coverage and findings, and fails when any target finds a crash, a leak, a
# time-out or a memory blow-up (the input is kept under build/fuzz/findings/).
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]      e.g. bash scripts/fuzz.sh 600 for a long run
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_response fuzz_multipart fuzz_xml fuzz_wsdl fuzz_datetime fuzz_standin fuzz_invoice fuzz_list_text
                                   fuzz_render fuzz_page fuzz_schematron fuzz_mime)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

findings=build/fuzz/findings
mkdir -p "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"  # the multipart target's attachment files, and the stand-in's accounts
failed=0
for target in "${targets[@]}"; do
  dict=()
  case "$target" in fuzz_datetime | fuzz_list_text | fuzz_mime) ;; *) dict=(-dict=fuzz/xml.dict) ;; esac
  mkdir -p "$scratch/$target"
  log="$scratch/$target.log"
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/fuzz/$target" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$scratch/$target" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || echo "cov: ?")
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "$target: FOUND something after $execs executions ($cov); input and report:"
    ls "$findings"/"$target"-* 2>/dev/null || true
    grep -E 'ERROR|SUMMARY|runtime error|Timeout|out-of-memory' "$log" | head -n 10
  else
    echo "$target: $seconds s, $execs executions, $cov, nothing found"
  fi
done
exit "$failed"
