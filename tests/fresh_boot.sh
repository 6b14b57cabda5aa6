#!/bin/sh
# Runs a test program with the monotonic and boot clocks set back to about
# 100 s, the readings on a machine that booted 100 s ago, in a time
# namespace of its own.  Exits 77 (skipped) where time namespaces cannot be
# made, or where the program would not run on the clocks set back.
up=$(cut -d. -f1 /proc/uptime)
[ "$up" -gt 200 ] || exec "$@"
off=$((up - 100))
unshare --time --monotonic=-"$off" --boottime=-"$off" true 2>/dev/null || exit 77
# The uptime seen inside tells that the namespace's clocks are in force.
exec unshare --time --monotonic=-"$off" --boottime=-"$off" sh -c '
  up=$(cut -d. -f1 /proc/uptime)
  if [ "$up" -gt 200 ]; then
    echo "fresh_boot.sh: the clocks were not set back (uptime $up s)" >&2
    exit 77
  fi
  exec "$@"' fresh_boot "$@"
