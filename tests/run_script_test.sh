#!/usr/bin/env bash
# README's run command, as a newcomer runs it: without a display it prints the invoice and a search;
# under a display (Xvfb with openbox) it opens the windows, and closing fatura's window ends it.
# Either way it exits 0 and leaves no process and no file behind.
#   tests/run_script_test.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
scratch=$(mktemp -d)
trap 'kill $xvfb_pid $wm_pid 2>/dev/null; rm -rf "$scratch"' EXIT
xvfb_pid="" wm_pid=""
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# No process may keep a file open in the script's temporary folder, and the folder is left empty.
left_behind() {
  local found=""
  for fd in /proc/[0-9]*/fd/*; do
    case $(readlink "$fd" 2>/dev/null) in "$1"/*) found="$found ${fd#/proc/}" ;; esac
  done
  [ -n "$found" ] && echo "open:$found"
  [ -n "$(ls -A "$1")" ] && echo "files: $(ls -A "$1")"
}

run() {  # TMPDIR, then what run.sh gets
  local tmp=$1
  shift
  mkdir -p "$tmp" "$scratch/runtime"
  chmod 700 "$scratch/runtime"  # as a desktop session has it; Qt would make one in TMPDIR
  env "$@" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$tmp" FATURA_BUILD_DIR="$build" XDG_CONFIG_HOME="$scratch/config" bash scripts/run.sh
}

# Headless.
out=$(run "$scratch/headless" -u DISPLAY -u WAYLAND_DISPLAY 2>"$scratch/headless.err")
status=$?
[ $status -eq 0 ] || fail "headless: exit $status: $(cat "$scratch/headless.err")"
grep -q "446338" <<<"$out" || fail "headless: no invoice printed: $out"
sleep 0.5
left=$(left_behind "$scratch/headless")
[ -z "$left" ] || fail "headless: left behind: $left"

# With a display: the windows open; closing fatura's window ends everything.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 number <&"$displayfd" || fail "Xvfb did not start"
export DISPLAY=":$number"
openbox >/dev/null 2>&1 &
wm_pid=$!
run "$scratch/display" >"$scratch/display.out" 2>"$scratch/display.err" &
script_pid=$!
# Looked for again and again: a window that goes while xdotool reads it makes it fail once.
find_window() {
  local found=""
  for _ in $(seq 1 240); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$found" ] && break
    sleep 0.5
  done
  echo "$found"
}
window=$(find_window '^Form1$')
[ -n "$window" ] || fail "with a display: fatura's window did not open: $(cat "$scratch/display.err")"
[ -n "$(find_window '^Fatura Arşivi$')" ] || fail "the archive window did not open"
# Alt+F4 to fatura's window once it is the active one; again while it stays (the archive window, still
# settling, may take the focus back first).
for _ in $(seq 1 10); do
  kill -0 "$script_pid" 2>/dev/null || break
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ] && xdotool key --clearmodifiers alt+F4
  for _ in $(seq 1 50); do
    kill -0 "$script_pid" 2>/dev/null || break
    sleep 0.1
  done
done
kill -0 "$script_pid" 2>/dev/null && fail "closing fatura's window did not end the run command"
wait "$script_pid"
status=$?
[ $status -eq 0 ] || fail "with a display: exit $status: $(cat "$scratch/display.err")"
sleep 0.5
left=$(left_behind "$scratch/display")
[ -z "$left" ] || fail "with a display: left behind: $left"
echo "run.sh: exit 0 headless and with a display, nothing left behind"
