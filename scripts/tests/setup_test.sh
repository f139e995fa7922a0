#!/usr/bin/env bash
# scripts/setup.sh while another package manager holds apt's and dpkg's locks, with stand-ins
# for apt-get, dpkg, dpkg-query, id, sudo and sleep in a temporary folder: the script sees only
# them and a few plain tools on its PATH, so nothing here reaches the machine's packages. The
# stand-in apt-get refuses a given number of calls of each command as apt-get does while the
# lock is held, and sleep only counts, so no case waits.
#   setup_test.sh SETUP_SH
set -uo pipefail
setup=$1
failures=0
bash_path=$(command -v bash)

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# stand_in NAME: writes the stand-in NAME, its body from standard input.
stand_in() {
  {
    echo "#!$bash_path"
    cat
  } >"$world/bin/$1"
  chmod +x "$world/bin/$1"
}

# A fresh folder: bin/ the stand-ins, tools/ the plain tools the script uses, state/ what the
# stand-ins are told and what they saw. The stand-ins' bodies expand when they run.
# shellcheck disable=SC2016
make_world() {
  world=$(mktemp -d)
  mkdir -p "$world/bin" "$world/tools" "$world/state"
  for tool in bash env grep cat cut rm mktemp; do
    ln -s "$(command -v "$tool")" "$world/tools/$tool"
  done
  # The machine is not root, so the script goes through sudo, which (as sudo's env_reset
  # does) passes on none of the caller's environment.
  stand_in id <<<'echo 1000'
  stand_in sudo <<<'exec env -i PATH="$PATH" "$@"'
  stand_in sleep <<<'echo "$1" >>"${0%/*}/../state/sleeps"'
  stand_in dpkg <<<'[ "$1" != --print-foreign-architectures ] || echo armhf'
  # Every package is installed but ccache.
  stand_in dpkg-query <<<'[ "${*: -1}" = ccache ] || printf "install ok installed"'
  stand_in apt-get <<'EOF_APT'
state=${0%/*}/../state
for word in "$@"; do
  case $word in update | install) command=$word ;; esac
done
calls=$(($(cat "$state/$command.calls" 2>/dev/null || echo 0) + 1))
echo "$calls" >"$state/$command.calls"
# The first N calls of the command are refused for a lock (-1: every call).
held=$(cat "$state/$command.held" 2>/dev/null || echo 0)
if [ "$held" -lt 0 ] || [ "$calls" -le "$held" ]; then
  if [ "$command" = update ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  else
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  fi
  exit 100
fi
if [ -f "$state/$command.fails" ]; then
  cat "$state/$command.fails" >&2
  exit 100
fi
echo "DEBIAN_FRONTEND=${DEBIAN_FRONTEND-} $*" >>"$state/done"
EOF_APT
}

run_setup() {
  PATH="$world/bin:$world/tools" "$bash_path" "$setup" >"$world/out" 2>"$world/err"
  status=$?
}

count() {
  cat "$world/state/$1" 2>/dev/null || echo 0
}

lines() {
  if [ -f "$world/state/$1" ]; then wc -l <"$world/state/$1"; else echo 0; fi
}

case_name="lock held a while, then installs"
make_world
echo 3 >"$world/state/update.held"
echo 2 >"$world/state/install.held"
run_setup
[ "$status" -eq 0 ] || fail "exit status $status, not 0: $(cat "$world/err")"
grep -q 'setup: waiting for another package manager to finish (at most 30 minutes): Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)' "$world/err" ||
  fail "no message while the package lists' lock is held: $(cat "$world/err")"
grep -q 'waiting .*Could not get lock /var/lib/dpkg/lock-frontend' "$world/err" ||
  fail "no message while dpkg's lock is held: $(cat "$world/err")"
[ "$(count update.calls)" -eq 4 ] || fail "apt-get update ran $(count update.calls) times, not 4"
[ "$(count install.calls)" -eq 3 ] || fail "apt-get install ran $(count install.calls) times, not 3"
[ "$(lines sleeps)" -eq 5 ] || fail "slept $(lines sleeps) times, not 5"
grep -qx 'DEBIAN_FRONTEND=noninteractive install -y -qq --no-install-recommends ccache' "$world/state/done" 2>/dev/null ||
  fail "the missing package was not installed non-interactively: $(cat "$world/state/done" 2>/dev/null)"
rm -rf "$world"

case_name="lock never freed"
make_world
echo -1 >"$world/state/update.held"
run_setup
[ "$status" -eq 100 ] || fail "exit status $status, not apt-get's 100"
[ "$(lines sleeps)" -eq 180 ] || fail "slept $(lines sleeps) times, not 180 (30 minutes, 10 s apart)"
grep -q "still waiting for the package manager's lock (1740 s so far)" "$world/err" || fail "no message as the wait went on"
grep -q 'still holds its lock after 30 minutes' "$world/err" || fail "giving up not said: $(tail -3 "$world/err")"
grep -q '^E: Unable to lock directory /var/lib/apt/lists/' "$world/err" || fail "apt-get's own error not shown"
[ "$(count install.calls)" -eq 0 ] || fail "apt-get install ran without the package lists"
rm -rf "$world"

case_name="another failure is not waited for"
make_world
echo "E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease" >"$world/state/update.fails"
run_setup
[ "$status" -eq 100 ] || fail "exit status $status, not apt-get's 100"
[ "$(lines sleeps)" -eq 0 ] || fail "slept $(lines sleeps) times for a failure that is not a lock"
grep -q '^E: Failed to fetch' "$world/err" || fail "apt-get's error not shown"
if grep -q 'setup: waiting' "$world/err"; then fail "said it waits for a lock"; fi
rm -rf "$world"

if [ "$failures" -ne 0 ]; then
  echo "setup_test: $failures failed checks" >&2
  exit 1
fi
echo "setup_test: all cases passed"
