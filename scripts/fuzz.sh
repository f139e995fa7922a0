#!/usr/bin/env bash
# Builds the libFuzzer targets natively with clang (their own configuration in build/fuzz)
# and runs each target the build lists in build/fuzz/targets.txt for FUZZ_SECONDS seconds (300
# by default; the test script runs them for a few). New inputs go to build/fuzz/work/<target>,
# findings to build/fuzz/findings; the committed seeds in fuzz/corpus/<target> are read, never
# written. FUZZ_TARGETS picks some.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds=${FUZZ_SECONDS:-300}

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build"

targets=${FUZZ_TARGETS:-$(cat "$build/targets.txt")}
mkdir -p "$build/findings"
for target in $targets; do
  work="$build/work/$target"
  mkdir -p "$work"
  echo "fuzz_$target: ${seconds} s"
  # The targets drop the product's console messages (fuzz/fuzz_quiet.cpp); libFuzzer's lines
  # and any sanitizer report go to the log file, shown when the target fails.
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" "$work" "$root/fuzz/corpus/$target" >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log"
    echo "fuzz_$target found a failure: $build/findings" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/$target.log" | tr '\n' ' '
  echo
done
