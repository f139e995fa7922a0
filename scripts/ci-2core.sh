#!/usr/bin/env bash
# Measures CI as a new 2-core machine runs it: clones the current commit fresh into a temporary
# folder and runs `.ci/run` there on two cores (taskset -c 0,1) with no compiler cache, then
# prints each stage's wall time, the total and the CPU time spent. Uncommitted changes are not
# measured. CORES=0-3 picks other cores; KEEP=1 keeps the clone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cores=${CORES:-0,1}
commit=$(git -C "$root" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/vez-ci-XXXXXX")
if [ "${KEEP:-0}" != 1 ]; then
  trap 'rm -rf "$work"' EXIT
fi
git clone --quiet --no-hardlinks "$root" "$work/src"
git -C "$work/src" checkout --quiet "$commit"
echo "commit $commit on cores $cores in $work/src (load: $(cut -d' ' -f1-3 /proc/loadavg))"
status=0
(cd "$work/src" && CI=true CCACHE_DISABLE=1 /usr/bin/time -f 'cpu: %U s user, %S s system; wall %e s' \
  taskset -c "$cores" bash .ci/run) >"$work/ci.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/ci.log"
  echo "CI failed (exit $status)"
fi
sed -n '/^== stage times/,$p' "$work/ci.log"
exit $status
