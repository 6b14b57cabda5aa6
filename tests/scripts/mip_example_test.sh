#!/usr/bin/env bash
# Runs the MIP example host (examples/mip.c) on a MIPLIB model of the shared
# test data and checks what it prints: the status optimal, a solution count
# of at least one, ObjVal at the known optimum of optima.tsv (to a relative
# 1e-6), ObjBound not above it, at least one incumbent line from its
# callback, and a nonzero value listed.  p0033 has an integral objective of
# 3089, so the default MIPGap of 1e-4 already forces the optimum.
#
#   mip_example_test.sh KSM_MIP DEFAULT_DATA_DIR
#
# The data folder is KSM_TEST_DATA_DIR when set, else DEFAULT_DATA_DIR.
# Without the model the test is skipped (exit 77), or fails when
# KSM_REQUIRE_TEST_DATA is 1.
set -euo pipefail
host=$1
data=${KSM_TEST_DATA_DIR:-$2}
model=p0033
file=$data/miplib/$model.mps.gz
optima=$data/miplib/optima.tsv

if [ ! -f "$file" ] || [ ! -f "$optima" ]; then
  if [ "${KSM_REQUIRE_TEST_DATA:-0}" = 1 ]; then
    echo "FAIL: $file or $optima is missing" >&2
    exit 1
  fi
  echo "skipped: no $file"
  exit 77
fi
optimum=$(awk -v m="$model" '$1 == m { print $2 }' "$optima")
[ -n "$optimum" ] || { echo "FAIL: $model is not in $optima" >&2; exit 1; }

out=$("$host" "$file" 60)
echo "$out"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
value() {
  sed -n "s/^$1: \([^ ]*\).*/\1/p" <<<"$out"
}
[ "$(value Status)" = 2 ] || fail "Status is not 2"
solcount=$(value SolCount)
[ -n "$solcount" ] && [ "$solcount" -ge 1 ] || fail "SolCount is not at least 1"
grep -q '^Incumbent 1: objective ' <<<"$out" || fail "the callback printed no incumbent"
grep -q '^  [^ ]* = ' <<<"$out" || fail "no nonzero value is listed"
awk -v obj="$(value ObjVal)" -v bound="$(value ObjBound)" -v opt="$optimum" 'BEGIN {
  scale = opt < 0 ? -opt : opt; if (scale < 1) scale = 1
  d = obj - opt; if (d < 0) d = -d
  if (obj == "" || d > 1e-6 * scale) { print "FAIL: ObjVal " obj " is not the optimum " opt; exit 1 }
  if (bound == "" || bound > obj + 1e-6 * scale) { print "FAIL: ObjBound " bound " is above ObjVal"; exit 1 }
}' >&2
echo "ObjVal is the optimum $optimum"
