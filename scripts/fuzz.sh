#!/usr/bin/env bash
# Builds the libFuzzer targets of the LP, OPB and MPS readers with clang
# (build/fuzz) and runs each for a bounded time, starting from the seed
# corpus in fuzz/corpus/<format>/ and the kept inputs in
# fuzz/regressions/<format>/.  Fails when a target finds a crash, a leak, a
# timeout or an out-of-memory; the input that caused it is copied into
# fuzz/regressions/<format>/ so that it stays a regression test.
#
# KSM_FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${KSM_FUZZ_SECONDS:-60}
case $seconds in
  ''|*[!0-9]*) echo "KSM_FUZZ_SECONDS must be a whole number of seconds" >&2; exit 2 ;;
esac

# clang and its runtime libraries (libFuzzer, the sanitizers) from Debian,
# installed only when missing.
pkgs=(clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

dir=build/fuzz
# Optimised, with the line tables a report needs to name its frames and
# lines (-g1), not the rest of the debug information, which is for a
# debugger and takes a good part of the compile time.
CC=clang CXX=clang++ cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DKSM_FUZZ=ON -DKSM_BUILD_TESTS=OFF >/dev/null
cmake --build $dir -j "$(nproc)" --target lp_fuzz opb_fuzz mps_fuzz

# The three targets run at the same time, each on one core for the same
# time, each with its own log that is printed when all have ended.
formats=(lp opb mps)
pids=()
for format in "${formats[@]}"; do
  work=$dir/corpus/$format          # grows with what the fuzzer finds
  artifacts=$dir/artifacts/$format
  rm -rf "$artifacts"
  mkdir -p "$work" "$artifacts"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/fuzz/${format}_fuzz" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -max_len=4096 -dict="fuzz/$format.dict" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work" "fuzz/corpus/$format" "fuzz/regressions/$format" >"$dir/$format.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!formats[@]}"; do
  format=${formats[$i]}
  artifacts=$dir/artifacts/$format
  status=0
  wait "${pids[$i]}" || status=$?
  echo "== fuzzing the $format reader for $seconds s"
  cat "$dir/$format.log"
  found=0
  for f in "$artifacts"/*; do
    [ -e "$f" ] || continue
    case $(basename "$f") in slow-unit-*) continue ;; esac
    found=1
    known=""
    for k in "fuzz/regressions/$format"/*; do
      if [ -f "$k" ] && cmp -s "$f" "$k"; then known=$k; break; fi
    done
    if [ -n "$known" ]; then
      echo "   $(basename "$f") is the kept input $known"
    else
      cp "$f" "fuzz/regressions/$format/"
      echo "   kept $(basename "$f") in fuzz/regressions/$format/"
    fi
  done
  if [ $status -ne 0 ] || [ $found -ne 0 ]; then
    failed+=("$format")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== fuzzing found failures in: ${failed[*]}" >&2
  exit 1
fi
echo "== fuzzing found nothing"
