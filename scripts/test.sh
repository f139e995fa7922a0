#!/usr/bin/env bash
# Sets up the machine, checks the house style of every source (scripts/format.sh --check),
# builds everything and runs every test: the device build under qemu-arm, then the pure parser
# libraries natively with AddressSanitizer and UBSan (clang, build/native, which also builds
# the libFuzzer targets over the same libraries), then the thread tests natively with
# ThreadSanitizer (build/tsan, label tsan), then each libFuzzer target for a few seconds
# (scripts/fuzz.sh runs them longer by hand). Each stage's wall time and CPU time are printed
# as it ends, and all of them with the total at the end (a CI log carries the figures).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Twice as many tests as cores run at once: several tests spend most of their time waiting for
# the link's own time-outs (tens of seconds at almost no CPU), and every test waits for what it
# expects with limits meant for a machine busier than its cores.
test_jobs=$((jobs * 2))

started=$SECONDS
stage_start=$SECONDS
stage_report=()
# cpu_now: CPU seconds (user and system) of every command this script has waited for. `times`
# runs in this shell itself, its lines going through a file: a subshell counts only its own.
times_file=$(mktemp)
cpu_now=0
read_cpu() {
  times >"$times_file"
  cpu_now=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
    "$times_file")
}
stage_cpu=0
stage() {
  local now=$SECONDS line
  read_cpu
  line=$(printf '%-26s %4d s  (CPU %5d s)' "$1" $((now - stage_start)) $((cpu_now - stage_cpu)))
  echo "== stage: $line"
  stage_report+=("$line")
  stage_start=$now
  stage_cpu=$cpu_now
}
report() {
  read_cpu
  echo "== stage times (wall, and CPU time of user and system):"
  printf '   %s\n' "${stage_report[@]}"
  printf '   %-26s %4d s  (CPU %5d s)\n' total $((SECONDS - started)) "$cpu_now"
  rm -f "$times_file"
}
trap report EXIT

# CTest starts the tests with the highest cost first, the cost being the seconds each took in
# the build's last run (Testing/Temporary/CTestCostData.txt). A fresh build has none and would
# start them in the order they were added, the longest ones last, after everything else: its
# first run takes the costs of a 2-core run committed in cmake/test_costs/<build>.txt
# (CTest's own format; copy a run's file there to renew it).
seed_test_costs() {
  local data="$root/build/$1/Testing/Temporary/CTestCostData.txt"
  if [ ! -e "$data" ] && [ -e "$root/cmake/test_costs/$1.txt" ]; then
    mkdir -p "$(dirname "$data")"
    cp "$root/cmake/test_costs/$1.txt" "$data"
  fi
}

"$root/scripts/setup.sh"
stage set-up
"$root/scripts/format.sh" --check
stage "format check"
"$root/scripts/build.sh"
stage "device build"
seed_test_costs device
(cd "$root/build/device" && ctest --output-on-failure -j "$test_jobs")
stage "device tests"

# clang: its libraries also serve the libFuzzer targets, which it builds too (fuzz/).
cmake -S "$root" -B "$root/build/native" -G Ninja -DVEZ_NATIVE_PURE=ON -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$root/build/native" --target all vez_tests
seed_test_costs native
(cd "$root/build/native" && ctest --output-on-failure -j "$test_jobs" --no-tests=ignore)
stage "native build and tests"

cmake -S "$root" -B "$root/build/tsan" -G Ninja -DVEZ_NATIVE_TSAN=ON >/dev/null
cmake --build "$root/build/tsan" --target vez_tsan_tests
seed_test_costs tsan
(cd "$root/build/tsan" && ctest --output-on-failure -j "$test_jobs" -L '^tsan$')
stage "tsan build and tests"

FUZZ_SECONDS=${FUZZ_SECONDS:-3} "$root/scripts/fuzz.sh"
stage "fuzz runs"
