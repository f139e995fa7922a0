#!/usr/bin/env bash
# Applies the house style (.clang-format) to the C and C++ files given, or to every tracked one.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  files=("$@")
fi
clang-format -i "${files[@]}"
