#!/usr/bin/env bash
# The reports of scripts/test_groups.sh on stand-in groups: a group's line
# when it ends, with the counts read from its ctest, ninja or fuzzing log,
# the list of failed tests of a failed group, and the overall result; and
# the order of steps with prerequisites: a step starts only once its
# prerequisite has passed, is not run when it failed, and the steps that do
# not need it run all the same.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
logs=$(mktemp -d /tmp/ksm_test_groups_XXXXXX)
trap 'rm -rf "$logs"' EXIT
export KSM_PROGRESS_SECONDS=100000
# shellcheck source=../../scripts/test_groups.sh
source "$root/scripts/test_groups.sh"

tests_pass() {
  echo "    1/3 Test    #1: Suite.One ................   Passed    0.01 sec"
  echo "    2/3 Test    #2: Suite.Two ................***Skipped   0.01 sec"
  echo "    3/3 Test    #3: Suite.Three ..............   Passed    0.01 sec"
}
tests_fail() {
  echo "    1/4 Test    #1: Suite.One ................   Passed    0.01 sec"
  echo "    2/4 Test    #2: Suite.Bad ................***Failed    0.02 sec"
  echo "output of the failed test, 7/9 Test #3: quoted"
  echo "    3/4 Test    #3: Suite.Slow ...............***Timeout 600.01 sec"
  echo "    4/4 Test    #4: Suite.Crash ..............***Exception: SegFault  0.03 sec"
  echo
  echo "The following tests FAILED:"
  echo "	  2 - Suite.Bad (Failed)"
  return 8
}
build_ok() {
  echo "[1/2] Building CXX object a.o"
  echo "[2/2] Linking CXX executable a"
}
fuzz() {
  echo "== fuzzing the lp reader for 60 s"
  echo "== fuzzing the opb reader for 60 s"
  echo "== fuzzing the mps reader for 60 s"
  echo "== fuzzing found failures in: opb mps"
  return 1
}

# A step that marks its end, one that fails unless that mark is there when
# it starts, and one that fails.
first_step() {
  sleep 2
  touch "$logs/first_done"
  echo "[1/1] Linking CXX executable a"
}
needs_first() {
  [ -e "$logs/first_done" ] || { echo "started before first_step ended"; return 1; }
  echo "[1/1] Linking CXX executable b"
}
breaks() {
  echo "[1/2] Building CXX object a.o"
  return 1
}
after_break() {
  touch "$logs/after_break_ran"
}

fail() {
  echo "test_groups_test: $*" >&2
  echo "--- report:" >&2
  cat "$logs/report" >&2
  exit 1
}
expect_line() {
  grep -qF -- "$1" "$logs/report" || fail "no line '$1'"
}

run_groups tests_pass build_ok >"$logs/report" || fail "passing groups reported a failure"
expect_line "== tests_pass: passed in "
expect_line ": 2 passed, 0 failed, 1 skipped of 3 tests"
expect_line ": 2/2 build steps"

if run_groups tests_fail fuzz >"$logs/report"; then fail "failing groups reported success"; fi
expect_line "== tests_fail: FAILED (status 8) in "
expect_line ": 1 passed, 3 failed, 0 skipped of 4 tests"
expect_line "   | 	  2 - Suite.Bad (Failed)"
expect_line "== fuzz: FAILED (status 1) in "
expect_line ": 1 readers passed, 2 failed (opb mps)"
# The step that needs another is listed first: it waits all the same.
run_steps needs_first:first_step first_step >"$logs/report" ||
  fail "a step with a passed prerequisite reported a failure"
expect_line "== first_step: passed in "
expect_line "== needs_first: passed in "
[ "$(grep -n '^== first_step: passed' "$logs/report" | cut -d: -f1)" -lt \
  "$(grep -n '^== needs_first: started' "$logs/report" | cut -d: -f1)" ] ||
  fail "needs_first started before first_step passed"

if run_steps breaks after_break:breaks build_ok >"$logs/report"; then
  fail "a failed prerequisite reported success"
fi
expect_line "== breaks: FAILED (status 1) in "
expect_line "== after_break: not run, since breaks did not pass"
expect_line "== build_ok: passed in "
[ ! -e "$logs/after_break_ran" ] || fail "after_break ran after its prerequisite failed"

if run_steps build_ok:nothing >"$logs/report" 2>&1; then fail "an unknown prerequisite was accepted"; fi
expect_line "its prerequisite nothing is not a step of this run"
echo "test_groups_test: all reports as expected"
