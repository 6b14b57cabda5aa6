#!/usr/bin/env bash
# Checks that no source in src/ includes a header from a higher layer, or
# from another folder of its own layer.  The layers are read from the table
# in ARCHITECTURE.md; each offending include is reported as file:line.
# Tests, benchmarks and fuzz targets are not checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
table=$(awk '/<!-- layer table/{on=1; next} /<!-- end of layer table/{on=0} on' \
  "$root/ARCHITECTURE.md" | awk -F'|' '$2 ~ /^ *[0-9]+ *$/ {gsub(/ /, "", $2); gsub(/ /, "", $3); print $2, $3}')
if [ -z "$table" ]; then
  echo "check_layers: no layer table in ARCHITECTURE.md" >&2
  exit 2
fi
cd "$root/src"
grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -r --include='*.h' --include='*.cpp' . |
  awk -v table="$table" '
    BEGIN {
      n = split(table, rows, "\n")
      for (r = 1; r <= n; r++) {
        split(rows[r], f, " ")
        k = split(f[2], names, ",")
        for (i = 1; i <= k; i++) layer[names[i]] = f[1] + 0
      }
    }
    {
      # ./folder/file:line:#include "target/header.h"
      split($0, p, ":")
      file = substr(p[1], 3); line = p[2]
      folder = file; sub(/\/.*/, "", folder)
      if (!(folder in layer)) {
        printf "%s:%s: folder %s is not in the layer table of ARCHITECTURE.md\n", "src/" file, line, folder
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
    END {
      exit bad
    }'
