#!/usr/bin/env bash
# Checks the layers of the library's sources in src/ (the table in
# ARCHITECTURE.md): a file may use its own folder and folders of lower
# layers, never a higher layer nor another folder of its own layer.  Two
# checks, each of which reports every offence and fails when it found one:
#
#   includes  every #include "folder/header.h" of every source (file:line);
#   calls     every symbol an object of the library uses and the object of
#             another folder that defines it (nm), so that a routine
#             declared again by hand or reached through a public entry
#             point is seen as well.  A call through a function pointer (a
#             hook table or a plugin table) names no symbol and passes.
#
# Weak definitions (inline functions, template instantiations, vtables)
# are emitted by every object that uses them, so a weak copy in a higher
# folder of what a lower header defines says nothing about who owns it: a
# symbol that has no strong definition belongs to the lowest folder that
# holds a weak copy of it.
#
# Usage: check_layers.sh [--root DIR] [--includes | --calls] [BUILD]
#   with neither option both checks run, the includes first; BUILD is the
#   build directory whose objects the calls check reads (build/release of
#   the tree by default); --root DIR checks the tree DIR (ARCHITECTURE.md
#   and src/) instead of this script's tree.
# Objects are read from BUILD/CMakeFiles/kestrum_obj.dir and
# kestrum140.dir (the sources built once per library); an object whose
# source is no longer in the tree is left out.  Subfolders count as their
# top folder (src/presolve/kernel/ is presolve).  Tests, benchmarks and
# fuzz targets are not checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=both
build=
while [ $# -gt 0 ]; do
  case $1 in
    --root) root=$(cd "$2" && pwd); shift 2 ;;
    --includes) mode=includes; shift ;;
    --calls) mode=calls; shift ;;
    -*) echo "check_layers: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
build=${build:-$root/build/release}

table=$(awk '/<!-- layer table/{on=1; next} /<!-- end of layer table/{on=0} on' \
  "$root/ARCHITECTURE.md" | awk -F'|' '$2 ~ /^ *[0-9]+ *$/ {gsub(/ /, "", $2); gsub(/ /, "", $3); print $2, $3}')
if [ -z "$table" ]; then
  echo "check_layers: no layer table in ARCHITECTURE.md" >&2
  exit 2
fi

# The awk function that reads the table into layer[folder].
read_table='
  function read_table(   n, r, k, i, rows, f, names) {
    n = split(table, rows, "\n")
    for (r = 1; r <= n; r++) {
      split(rows[r], f, " ")
      k = split(f[2], names, ",")
      for (i = 1; i <= k; i++) layer[names[i]] = f[1] + 0
    }
  }'

check_includes() {
  (cd "$root/src" &&
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -r --include='*.h' --include='*.cpp' . || true) |
    awk -v table="$table" "$read_table"'
      BEGIN { read_table() }
      {
        # ./folder/file:line:#include "target/header.h"
        split($0, p, ":")
        file = substr(p[1], 3); line = p[2]
        folder = file; sub(/\/.*/, "", folder)
        if (!(folder in layer)) {
          printf "src/%s:%s: folder %s is not in the layer table of ARCHITECTURE.md\n", file, line, folder
          bad = 1
          next
        }
        header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
        if (header !~ /\//) next
        target = header; sub(/\/.*/, "", target)
        if (target == folder || !(target in layer)) next
        if (layer[target] >= layer[folder]) {
          printf "src/%s:%s: %s (layer %d) includes %s (layer %d)\n", file, line, folder,
                 layer[folder], header, layer[target]
          bad = 1
        }
      }
      END { exit bad }'
}

# The library's objects, one per line, with the source (below src/) of
# each: "object source".
library_objects() {
  local dir object source
  for dir in "$build/CMakeFiles/kestrum_obj.dir/src" "$build/CMakeFiles/kestrum140.dir/src"; do
    [ -d "$dir" ] || continue
    find "$dir" -name '*.o' -print | sort | while read -r object; do
      source=${object#"$dir"/}
      source=${source%.o}
      [ -f "$root/src/$source" ] && echo "$object $source"
    done
  done
}

check_calls() {
  local objects
  objects=$(library_objects)
  if [ -z "$objects" ]; then
    echo "check_layers: no objects of the library in $build: build it first, or check --includes alone" >&2
    return 2
  fi
  local report rc=0
  # nm -P -A: "object: symbol type [value size]", one line per symbol.
  report=$(awk '{print $1}' <<<"$objects" | xargs "${NM:-nm}" -P -A |
    awk -v table="$table" -v objects="$objects" "$read_table"'
      BEGIN {
        read_table()
        n = split(objects, rows, "\n")
        for (r = 1; r <= n; r++) {
          split(rows[r], f, " ")
          source[f[1]] = f[2]
        }
      }
      {
        object = $1; sub(/:$/, "", object)
        file = source[object]; folder = file; sub(/\/.*/, "", folder)
        name = $2; type = $3
        if (type == "U" || type == "w") {
          key = file SUBSEP name
          if (!(key in seen)) { seen[key] = 1; uses++; use_file[uses] = file; use_name[uses] = name }
        } else if (type ~ /^[ABCDGIRST]$/) {
          strong[name] = file
        } else if (type ~ /^[uVW]$/) {
          # The lowest folder that holds a weak copy owns the symbol.
          other = weak[name]; sub(/\/.*/, "", other)
          if (!(name in weak) || (folder in layer && (!(other in layer) || layer[folder] < layer[other])))
            weak[name] = file
        }
      }
      END {
        for (i = 1; i <= uses; i++) {
          file = use_file[i]; name = use_name[i]
          if (name in strong) owner = strong[name]
          else if (name in weak) owner = weak[name]
          else continue
          folder = file; sub(/\/.*/, "", folder)
          target = owner; sub(/\/.*/, "", target)
          if (target == folder) continue
          if (!(folder in layer)) {
            if (!(folder in unknown)) {
              printf "src/%s: folder %s is not in the layer table of ARCHITECTURE.md\n", file, folder
              unknown[folder] = 1
            }
            bad = 1
            continue
          }
          if (!(target in layer) || layer[target] < layer[folder]) continue
          printf "src/%s: %s (layer %d) uses %s of src/%s (%s, layer %d)\n", file, folder,
                 layer[folder], name, owner, target, layer[target]
          bad = 1
        }
        exit bad
      }') || rc=$?
  if [ -n "$report" ]; then
    if command -v c++filt >/dev/null; then c++filt <<<"$report"; else echo "$report"; fi
  fi
  return "$rc"
}

status=0
if [ "$mode" != calls ]; then check_includes || status=$?; fi
if [ "$mode" != includes ]; then
  calls=0
  check_calls || calls=$?
  [ "$calls" -gt "$status" ] && status=$calls
fi
exit "$status"
