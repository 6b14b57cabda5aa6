#!/usr/bin/env bash
# Builds the library in Release and (with clang) in Debug with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole test
# suite in both; runs the threaded tests once more under ThreadSanitizer, and the LP, OPB and MPS
# readers under libFuzzer (scripts/fuzz.sh).
#
# The steps run as chains, each step as soon as the one it needs has passed
# (run_steps, scripts/test_groups.sh), so that no chain waits for another:
#   - the Release build, then the Release tests and the layer check of the
#     calls between its objects (the includes are checked before anything
#     is built);
#   - the sanitizer build, then the sanitizer tests;
#   - the ThreadSanitizer build of the threaded tests, then their run;
# the three builds start at once.  The Release chain is the longest (its
# build, then its longest entry, the PDHG run on pilot87, alone some five
# minutes on one core), so it runs at the normal priority and the others
# under `nice`: they take the processors the Release chain leaves idle,
# and the whole run is not held up by a Release build that shares the
# processors with two more.  The fuzzers' build and run follow
# the ThreadSanitizer build, the shortest, so that they end while the test
# runs go on instead of after them.  Each
# test run starts its longest tests first: ctest orders tests by the times
# a tree recorded, and a tree that has recorded none (a fresh clone) takes
# those of the Release run when it has ended, else those of
# scripts/long_tests.txt.
# Each step writes a log of its own under build/logs/.  A step is reported
# as soon as it ends, with its own time, its counts of tests passed, failed
# and skipped (or of build steps, or of fuzzed readers), and with the list
# of what failed; while steps run, each reports how far it has come once a
# minute (KSM_PROGRESS_SECONDS).  The script fails when any step failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The includes are checked before anything is built, the calls once the
# library's objects are there.
scripts/check_layers.sh --includes
jobs=$(nproc)
logs=build/logs
mkdir -p $logs

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The sanitizer builds carry the line tables and function names of the
# debug information (-g1), which is what a report needs to name its frames
# and lines; the rest of it (local variables, types) is for a debugger and
# takes a good part of their compile time.  The AddressSanitizer build is
# compiled by clang: it compiles the tests' code in half the time GCC takes
# under the sanitizers, and a second compiler's warnings and checks (its
# UndefinedBehaviorSanitizer checks more kinds of call and value) come with
# it; the Release and ThreadSanitizer builds are GCC's.
CC=clang CXX=clang++ cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKSM_SANITIZE=ON \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
# Optimised, with the line tables.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKSM_SANITIZE_THREAD=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null

# The sanitizer chains' builds run at a lower priority than the Release
# chain (see above), their test runs at a priority between: a test run
# under `nice` still gets a share of the processors the Release tests use,
# so that its entries stay well within their time limits.  The fuzzers run
# for a set time, and so at the normal priority.
sanitized_build() {
  nice -n 10 "$@"
}
sanitized_tests() {
  nice -n 5 "$@"
}

build_release() {
  cmake --build build/release -j "$jobs"
}
tests_release() {
  seed_test_times build/release release
  ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600
}
build_asan() {
  sanitized_build cmake --build build/asan -j "$jobs"
}
# The entries that ran longest in each test run of a loaded 16-core
# machine (scripts/long_tests.txt: tree, seconds, name), for a tree with no
# times of its own: ctest starts the entries it has times for first,
# longest first, and the others after them in their order, so only the long
# ones need a place there.  Names that no longer exist are ignored.
# Gives tree $1 recorded times when it has none of its own: those of the
# Release run when it has ended (not for the Release tree itself), else the
# long entries of the tree's own run ($2: release, asan or tsan).
seed_test_times() {
  local dir=$1/Testing/Temporary
  mkdir -p "$dir"
  [ -s "$dir/CTestCostData.txt" ] && return 0
  if [ "$1" != build/release ] && [ -s build/release/Testing/Temporary/CTestCostData.txt ]; then
    cp build/release/Testing/Temporary/CTestCostData.txt "$dir/"
    return 0
  fi
  # ctest's format: name, runs, seconds; then a line "---".
  awk -v run="$2" '$1 == run { print $3, 1, $2 } END { print "---" }' \
    scripts/long_tests.txt >"$dir/CTestCostData.txt"
}
# The sanitizer runs leave out the entries labelled "optimised_only": the
# larger models of suites that solve every model, which the Release run
# solves and the sanitizer runs replace by the small ones of the same
# suites (tests/CMakeLists.txt).
tests_asan() {
  seed_test_times build/asan asan
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    sanitized_tests ctest --test-dir build/asan -LE optimised_only -j "$jobs" --output-on-failure --timeout 600
}
# The ThreadSanitizer build compiles the threaded tests only.
build_tsan() {
  sanitized_build cmake --build build/tsan -j "$jobs" --target threaded_tests
}
# The threaded tests; the first report fails the run.  tests/tsan.supp
# lists the reports known to be false, each with its reason.
threaded_tsan() {
  seed_test_times build/tsan tsan
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    sanitized_tests ctest --test-dir build/tsan -L threaded -LE optimised_only -j "$jobs" --output-on-failure --timeout 600
}
fuzz() {
  scripts/fuzz.sh
}

layer_calls() {
  scripts/check_layers.sh --calls build/release
}

source scripts/test_groups.sh
if ! run_steps build_asan build_tsan build_release tests_asan:build_asan \
  threaded_tsan:build_tsan tests_release:build_release layer_calls:build_release \
  fuzz:build_tsan; then
  echo "== stopped: a step failed; the logs are in $logs/" >&2
  exit 1
fi
echo "== all steps passed"
