#!/usr/bin/env bash
# Builds the library in Release and in Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite in both; then
# the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check_layers.sh
jobs=$(nproc)
for cfg in release asan; do
  dir=build/$cfg
  if [ $cfg = release ]; then
    cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  else
    cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKSM_SANITIZE=ON >/dev/null
  fi
  cmake --build $dir -j "$jobs"
  echo "== tests ($cfg)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir $dir -j "$jobs" --output-on-failure --timeout 600
done

# The threaded tests once more under ThreadSanitizer, optimised with debug
# information: the first report fails the run.  tests/tsan.supp lists the
# reports known to be false, each with its reason.
dir=build/tsan
cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKSM_SANITIZE_THREAD=ON >/dev/null
cmake --build $dir -j "$jobs" --target threaded_tests
echo "== threaded tests (tsan)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir $dir -L threaded -j "$jobs" --output-on-failure --timeout 600

# The LP and OPB readers under libFuzzer, about a minute each.
scripts/fuzz.sh
