#!/usr/bin/env bash
# Builds the library in Release and in Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite in both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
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

# The LP and OPB readers under libFuzzer, about a minute each.
scripts/fuzz.sh
