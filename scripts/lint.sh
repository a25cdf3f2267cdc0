#!/usr/bin/env bash
# The project's habits, checked: every C++ file formatted as .clang-format says, and every product
# file clean under .clang-tidy. Needs a configured ci build (its compile_commands.json).
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
python3 scripts/layers.py --check

# arsiv/page_footer.cpp is left out: clang 14 cannot parse the qpdf headers it includes with
# libstdc++ 12 (an incomplete type inside qpdf's JSON.hh), which is no finding of ours.
files=$(git ls-files 'base/*.cpp' 'soap/*.cpp' 'service/*.cpp' 'invoice/*.cpp' 'archive/*.cpp' 'arsiv/*.cpp' \
  'cli/*.cpp' 'standin/*.cpp' 'app/*.cpp' | grep -v '^arsiv/page_footer.cpp$')
# shellcheck disable=SC2086
run-clang-tidy -p build/ci -quiet -j "$(nproc)" $files > build/ci/clang-tidy.log 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' build/ci/clang-tidy.log | grep -E '^/.*(warning|error):' | sort -u
  echo "clang-tidy found the above (whole log: build/ci/clang-tidy.log)" >&2
  exit 1
}
echo "clang-format and clang-tidy: clean"
