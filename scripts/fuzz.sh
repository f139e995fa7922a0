#!/usr/bin/env bash
# Builds the libFuzzer targets in the native sanitizer build (build/native, compiled by clang:
# the targets link the libraries its tests link) and runs each target the build lists in
# build/native/fuzz/targets.txt for FUZZ_SECONDS seconds (300 by default; the test script runs
# them for a few). New inputs go to build/native/fuzz/work/<target>, findings to
# build/native/fuzz/findings; the committed seeds in fuzz/corpus/<target> are read, never
# written. FUZZ_TARGETS picks some; FUZZ_JOBS of them run at once (one a core by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native="$root/build/native"
build="$native/fuzz"
seconds=${FUZZ_SECONDS:-300}

cmake -S "$root" -B "$native" -G Ninja -DVEZ_NATIVE_PURE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$native" --target fuzz_targets

targets=${FUZZ_TARGETS:-$(cat "$build/targets.txt")}
mkdir -p "$build/findings"
# One target: FUZZ_SECONDS of fuzzing, then its figures on one line, or its log's end when it
# failed. The targets drop the product's console messages (fuzz/fuzz_quiet.cpp); libFuzzer's
# lines and any sanitizer report go to the log file.
run_target() {
  local target=$1
  local work="$build/work/$target"
  mkdir -p "$work"
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" "$work" "$root/fuzz/corpus/$target" >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log"
    echo "fuzz_$target found a failure: $build/findings" >&2
    return 1
  fi
  echo "fuzz_$target: ${seconds} s: $(grep -E "^stat::number_of_executed_units|^stat::new_units_added" \
    "$build/$target.log" | tr -s ' \n' ' ')"
}
# Each target fuzzes on one core: FUZZ_JOBS of them (one a core by default) run at once, every
# one for its full time.
jobs=${FUZZ_JOBS:-$(nproc)}
running=0
failed=0
for target in $targets; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
