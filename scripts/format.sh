#!/usr/bin/env bash
# Applies the house style (.clang-format) to the C and C++ files given, or to every tracked one.
# With --check as the first argument it changes nothing: it names every file the style would
# change and fails if there is one (the test script runs it so).
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
if [ $# -eq 0 ]; then
  # Generated tables are left as their generator writes them.
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v '_table\.cpp$')
else
  files=("$@")
fi
if [ "$check" -eq 0 ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# clang-format names each file it would change in its warnings; files go to it in batches.
mapfile -t changed < <(printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "$(nproc)" clang-format --dry-run 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#changed[@]} -eq 0 ]; then
  exit 0
fi
printf 'format: %s is not in the house style\n' "${changed[@]}"
echo "format: run scripts/format.sh and commit the result" >&2
exit 1
