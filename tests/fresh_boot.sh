#!/bin/sh
# Runs a test program with the monotonic clock set back to about 100 s, the
# reading on a machine that booted 100 s ago, in a time namespace of its
# own.  Exits 77 (skipped) where time namespaces cannot be made.
up=$(cut -d. -f1 /proc/uptime)
[ "$up" -gt 200 ] || exec "$@"
off=$((up - 100))
unshare --time --monotonic=-"$off" true 2>/dev/null || exit 77
exec unshare --time --monotonic=-"$off" "$@"
