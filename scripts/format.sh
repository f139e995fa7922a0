#!/usr/bin/env bash
# Applies the house style (.clang-format) to the C and C++ files given, or to every tracked one.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  # Generated tables are left as their generator writes them.
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v '_table\.cpp$')
else
  files=("$@")
fi
clang-format -i "${files[@]}"
