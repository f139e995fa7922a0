#!/usr/bin/env bash
# Builds the libFuzzer targets natively with clang (their own configuration in build/fuzz)
# and runs each for FUZZ_SECONDS seconds (300 by default; the test script runs them for a
# few). New inputs go to build/fuzz/work/<target>, findings to build/fuzz/findings; the
# committed seeds in fuzz/corpus/<target> are read, never written. FUZZ_TARGETS picks some.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds=${FUZZ_SECONDS:-300}

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build"

targets=${FUZZ_TARGETS:-"ps_ring rtp_ring rtp_unpack rtp_jpeg_header es_headers descriptors ps_grouping rtp_grouping model_blob model_package rule_config scene_config face_track feat_head net_data fw_package fw_replies fsa_blob frc_flat face_detect_fr face_detect_fd face_landmark face_quality_fr face_quality_fd face_attribute face_feature face_liveness face_track_model face_compare"}
mkdir -p "$build/findings"
for target in $targets; do
  work="$build/work/$target"
  mkdir -p "$work"
  echo "fuzz_$target: ${seconds} s"
  # The targets log nothing; libFuzzer's own lines go to the log file unless it fails.
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" "$work" "$root/fuzz/corpus/$target" >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log"
    echo "fuzz_$target found a failure: $build/findings" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/$target.log" | tr '\n' ' '
  echo
done
