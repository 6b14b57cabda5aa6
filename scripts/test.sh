#!/usr/bin/env bash
# Builds the library in Release and in Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite in both; runs the
# threaded tests once more under ThreadSanitizer, and the LP, OPB and MPS
# readers under libFuzzer (scripts/fuzz.sh).
#
# The steps run as chains, each step as soon as the one it needs has passed
# (run_steps, scripts/test_groups.sh), so that the longest chain never
# waits for a shorter one:
#   - the sanitizer build, then the sanitizer tests: the longest chain,
#     started first and at full priority;
#   - the Release build beside it at the same priority, then the Release
#     tests and the layer check of the calls between its objects (the
#     includes are checked before anything is built);
#   - once the Release build is there, the ThreadSanitizer build of the
#     threaded tests, then their run, and the fuzzers' build and run, both
#     niced: they fill the cores the two chains leave idle.
# Each step writes a log of its own under build/logs/.  A step is reported
# as soon as it ends, with its counts of tests passed, failed and skipped
# (or of build steps, or of fuzzed readers), and with the list of what
# failed; while steps run, each reports how far it has come once a minute
# (KSM_PROGRESS_SECONDS).  The script fails when any step failed.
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
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKSM_SANITIZE=ON >/dev/null
# Optimised with debug information, so that a report names its lines.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKSM_SANITIZE_THREAD=ON >/dev/null

build_release() {
  cmake --build build/release -j "$jobs"
}
tests_release() {
  ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600
}
build_asan() {
  cmake --build build/asan -j "$jobs"
}
# The sanitizer runs start the longest tests first: ctest orders tests by
# the times it recorded.  A tree that has recorded none (a fresh clone)
# takes those of the Release run when it has ended.
seed_test_times() {
  mkdir -p "$1/Testing/Temporary"
  [ -s "$1/Testing/Temporary/CTestCostData.txt" ] && return 0
  cp build/release/Testing/Temporary/CTestCostData.txt "$1/Testing/Temporary/" 2>/dev/null || true
}
# The sanitizer runs leave out the entries labelled "optimised_only": the
# larger models of suites that solve every model, which the Release run
# solves and the sanitizer runs replace by the small ones of the same
# suites (tests/CMakeLists.txt).
tests_asan() {
  seed_test_times build/asan
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan -LE optimised_only -j "$jobs" --output-on-failure --timeout 600
}
# The ThreadSanitizer build compiles the threaded tests only, a step
# before they run, so that the sanitizer tests do not wait for it.
build_tsan() {
  nice -n 10 cmake --build build/tsan -j "$jobs" --target threaded_tests
}
# The threaded tests; the first report fails the run.  tests/tsan.supp
# lists the reports known to be false, each with its reason.
threaded_tsan() {
  seed_test_times build/tsan
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir build/tsan -L threaded -LE optimised_only -j "$jobs" --output-on-failure --timeout 600
}
fuzz() {
  nice -n 10 scripts/fuzz.sh
}

layer_calls() {
  scripts/check_layers.sh --calls build/release
}

source scripts/test_groups.sh
if ! run_steps build_asan build_release tests_asan:build_asan tests_release:build_release \
  layer_calls:build_release build_tsan:build_release threaded_tsan:build_tsan fuzz:build_release; then
  echo "== stopped: a step failed; the logs are in $logs/" >&2
  exit 1
fi
echo "== all steps passed"
