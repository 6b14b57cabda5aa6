#!/usr/bin/env bash
# Starts a long MIP in octave-cli, sends SIGINT once its log shows the
# first node line, and checks that the module stops the solve: the output
# has "Interrupt request received" and the status is INTERRUPTED.
# Arguments: octave-cli, the module folder, this script's folder.
set -u
# With job control on, the background interpreter keeps SIGINT (a
# non-interactive shell starts background commands with it ignored).
set -m
octave=$1 mexdir=$2 here=$3
out=$(mktemp)
"$octave" --no-gui --norc --path "$mexdir" "$here/kestrum_interrupt_mip.m" >"$out" 2>&1 &
pid=$!
# The node lines follow the header line "Expl Unexpl"; the wait is bounded
# by the solve's own time limit.
for _ in $(seq 1 2000); do
  if grep -A3 'Expl Unexpl' "$out" | grep -qE '^ *[0-9]+ +[0-9]+ '; then break; fi
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
grep -A3 'Expl Unexpl' "$out" | grep -qE '^ *[0-9]+ +[0-9]+ ' || { echo "no node line"; cat "$out"; kill $pid; exit 1; }
kill -INT $pid
wait $pid
rc=$?
cat "$out"
grep -q 'Interrupt request received' "$out" || { echo "no interrupt line"; exit 1; }
grep -q 'STATUS INTERRUPTED' "$out" || { echo "status is not INTERRUPTED"; exit 1; }
rm -f "$out"
[ $rc -eq 0 ] || { echo "octave-cli exited with $rc"; exit 1; }
echo "kestrum_interrupt_test passed"
