#!/usr/bin/env bash
# scripts/check_layers.sh on a tree of its own: two layers (low below high,
# and peer beside high), their objects compiled into a stand-in build
# directory.  The check fails on an include or a call from low up into
# high and on a call across from peer into high, and passes once the
# planted line is gone; a call through a hook and a template of low's
# header instantiated in both folders pass.
# Usage: check_layers_test.sh CXX
set -euo pipefail
cxx=${1:-c++}
script=$(cd "$(dirname "$0")/../../scripts" && pwd)/check_layers.sh
tree=$(mktemp -d /tmp/ksm_check_layers_XXXXXX)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/low" "$tree/src/high" "$tree/src/peer"
objects=$tree/build/CMakeFiles/kestrum_obj.dir/src
failures=0

cat >"$tree/ARCHITECTURE.md" <<'EOF'
<!-- layer table: read by scripts/check_layers.sh, lowest layer first -->
| layer | folders |
| ----- | ------- |
| 0 | low |
| 1 | high, peer |
<!-- end of layer table -->
EOF

# low: a hook that high fills, and a template of its header.
cat >"$tree/src/low/low.h" <<'EOF'
#pragma once
extern int (*low_hook)();
int low_value();
template <typename T> T low_twice(T v) { return v + v; }
EOF
cat >"$tree/src/high/high.h" <<'EOF'
#pragma once
int high_value();
EOF
write_low() {
  cat >"$tree/src/low/low.cpp" <<EOF
#include "low/low.h"
$1
int (*low_hook)() = nullptr;
int low_value() { return low_hook != nullptr ? low_hook() : $2; }
EOF
}
cat >"$tree/src/high/high.cpp" <<'EOF'
#include "high/high.h"
#include "low/low.h"
int high_value() { return low_twice(low_value()); }
static int high_hook() { return 3; }
void high_install() { low_hook = high_hook; }
EOF
write_peer() {
  cat >"$tree/src/peer/peer.cpp" <<EOF
#include "low/low.h"
$1
int peer_value() { return $2; }
EOF
}

compile() {
  local source
  for source in low/low.cpp low/low_use.cpp high/high.cpp peer/peer.cpp; do
    [ -f "$tree/src/$source" ] || continue
    mkdir -p "$(dirname "$objects/$source")"
    "$cxx" -O0 -c -I "$tree/src" "$tree/src/$source" -o "$objects/$source.o"
  done
}

# expect pass|fail MODE WHAT [TEXT]: runs the check in MODE and, for a
# failure, looks for TEXT in its report.
expect() {
  local want=$1 mode=$2 what=$3 text=${4:-} out status=0
  out=$(bash "$script" --root "$tree" ${mode:+"$mode"} "$tree/build" 2>&1) || status=$?
  if [ "$want" = pass ] && [ "$status" -ne 0 ]; then
    echo "FAILED: $what: the check failed"; echo "$out"; failures=$((failures + 1))
  elif [ "$want" = fail ] && [ "$status" -eq 0 ]; then
    echo "FAILED: $what: the check passed"; failures=$((failures + 1))
  elif [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
    echo "FAILED: $what: no \"$text\" in the report"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

# Clean: high calls down and fills low's hook, peer calls down.
write_low "" 1
write_peer "" "low_value()"
compile
expect pass --includes "no include up"
expect pass --calls "calls down and through a hook"
expect pass "" "both checks"

# low declares high's routine again and calls it: no include, one call up.
write_low "int high_value();" "high_value()"
compile
expect pass --includes "a declaration written again is no include"
expect fail --calls "a call up" "src/low/low.cpp: low (layer 0) uses high_value() of src/high/high.cpp (high, layer 1)"
expect fail "" "a call up, both checks"
write_low "" 1
compile
expect pass --calls "the call up taken out"

# low includes high's header.
write_low '#include "high/high.h"' 1
expect fail --includes "an include up" "src/low/low.cpp:2: low (layer 0) includes high/high.h (layer 1)"
write_low "" 1

# peer calls high, beside it in the same layer.
write_peer "int high_value();" "high_value()"
compile
expect fail --calls "a call across" "peer (layer 1) uses high_value() of src/high/high.cpp (high, layer 1)"

# A template of low's header that high instantiates, reached from another
# object of low that does not instantiate it itself: with no copy in low,
# high's weak copy is the only definition, a call up.
write_peer "" "low_value()"
cat >"$tree/src/low/low_use.cpp" <<'EOF'
#include "low/low.h"
extern template int low_twice<int>(int);
int low_twice_of(int v) { return low_twice(v); }
EOF
compile
expect fail --calls "a template instantiated only above" "src/low/low_use.cpp: low (layer 0) uses int low_twice<int>(int) of src/high/high.cpp"
# Instantiated in low as well: its weak copy in high does not count.
write_low "template int low_twice<int>(int);" 1
compile
expect pass --calls "a template instantiated in its own layer"
rm "$tree/src/low/low_use.cpp" "$objects/low/low_use.cpp.o"

# An object whose source is gone is left out.
write_low "int high_value();" "high_value()"
compile
rm "$tree/src/low/low.cpp"
expect pass --calls "an object without its source"

# No objects: the calls check cannot run.
rm -rf "$tree/build"
expect fail --calls "no objects" "no objects of the library"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
