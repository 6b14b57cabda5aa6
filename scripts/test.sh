#!/usr/bin/env bash
# Builds the library in Release and in Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite in both; runs the
# threaded tests once more under ThreadSanitizer, and the LP, OPB and MPS
# readers under libFuzzer (scripts/fuzz.sh).
#
# Steps that do not wait for each other run at the same time, so that the
# cores stay busy while one step is in its tail:
#   1. the Release build, then the layer check of the calls between its
#      objects (the includes are checked before anything is built);
#   2. the Release tests, while the sanitizer build and the
#      ThreadSanitizer build of the threaded tests compile and the fuzzers
#      build and run;
#   3. the sanitizer tests, while the threaded tests run under
#      ThreadSanitizer.
# Each step writes a log of its own under build/logs/.  A step is reported
# as soon as it ends, with its counts of tests passed, failed and skipped
# (or of build steps, or of fuzzed readers), and with the list of what
# failed; a step that is still running reports how far it has come once a
# minute (KSM_PROGRESS_SECONDS).  The script fails when any step failed.
# The builds started beside a test run are niced, so that the tests keep
# their share of the machine.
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
  nice -n 10 cmake --build build/asan -j "$jobs"
}
# The sanitizer runs start the longest tests first: ctest orders tests by
# the times it recorded, and those of the Release run rank them well.
seed_test_times() {
  mkdir -p "$1/Testing/Temporary"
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

source scripts/test_groups.sh
stop() {
  echo "== stopped: a step failed; the logs are in $logs/" >&2
  exit 1
}
run_groups build_release || stop
scripts/check_layers.sh --calls build/release || stop
run_groups tests_release build_asan build_tsan fuzz || stop
run_groups tests_asan threaded_tsan || stop
echo "== all steps passed"
