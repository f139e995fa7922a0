#!/usr/bin/env bash
# Runs a program (the arguments) under taskset with CPUs this process may use that leave out
# CPUs 0 and 1, the cores the service's tasks ask for by number; where it may use none but those
# two, with CPU 1 alone (which still leaves out 0). With a single CPU there is no such set: the
# run is skipped (status 77).
set -euo pipefail
read -ra allowed < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
if [ "${#allowed[@]}" -lt 2 ]; then
  echo "skipped: this process may use CPU ${allowed[*]} alone; leaving out a CPU the service's tasks ask for needs two"
  exit 77
fi
cpus=()
for cpu in "${allowed[@]}"; do
  if [ "$cpu" -gt 1 ]; then cpus+=("$cpu"); fi
done
if [ "${#cpus[@]}" -eq 0 ]; then cpus=(1); fi
mask=$(
  IFS=,
  echo "${cpus[*]}"
)
echo "running on CPUs $mask of ${allowed[*]}"
exec taskset -c "$mask" "$@"
