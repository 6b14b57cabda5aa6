# Runs the steps of scripts/test.sh (builds, test runs, fuzzing) side by
# side, each as soon as the steps it needs have passed, and reports on them
# while they run: a line for each step as soon as it ends, with its counts,
# and while steps run a line on how far each has come at least every
# KSM_PROGRESS_SECONDS seconds (default 60).
# Sourced by scripts/test.sh, which sets `logs`, the folder of the logs.
# shellcheck shell=bash disable=SC2154

progress_seconds=${KSM_PROGRESS_SECONDS:-60}

# "3m07s" for 187 seconds.
group_elapsed() {
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# The counts of a ctest log so far: tests done, tests in all, passed,
# failed, skipped.  A test that did not pass and was not skipped failed
# (failed, timed out, crashed, not run).
ctest_counts() {
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      split($1, n, "/"); total = n[2]; done++
      if ($0 ~ /\*\*\*Skipped/) skipped++
      else if ($0 ~ / Passed +[0-9.]+ sec/) passed++
      else failed++
    }
    END { printf "%d %d %d %d %d\n", done, total, passed, failed, skipped }' "$1"
}

# The last build step of a ninja log: "412/974", or nothing.
ninja_step() {
  grep -o '^\[[0-9]*/[0-9]*\]' "$1" 2>/dev/null | tail -n 1 | tr -d '[]'
}

# What a running group has done so far.
group_progress() {
  local log=$1 ran total passed failed skipped step
  read -r ran total passed failed skipped < <(ctest_counts "$log")
  if [ "$ran" -gt 0 ]; then
    echo "$ran/$total tests done, $failed failed"
    return
  fi
  step=$(ninja_step "$log")
  if [ -n "$step" ]; then
    echo "building, step $step"
  else
    echo "running"
  fi
}

# The counts of a group that ended: tests passed, failed and skipped, or
# readers fuzzed, or build steps.
group_result() {
  local name=$1 log=$2 ran total passed failed skipped step found readers bad
  read -r ran total passed failed skipped < <(ctest_counts "$log")
  if [ "$ran" -gt 0 ]; then
    echo "$passed passed, $failed failed, $skipped skipped of $total tests"
  elif [ "$name" = fuzz ]; then
    found=$(sed -n 's/^== fuzzing found failures in: //p' "$log")
    readers=$(grep -c '^== fuzzing the .* reader' "$log" || true)
    bad=$(wc -w <<<"$found")
    echo "$((readers - bad)) readers passed, $bad failed${found:+ ($found)}"
  else
    step=$(ninja_step "$log")
    echo "${step:+$step build steps}"
  fi
}

# Prints what a failed group left in its log: the list of failed tests, or
# the end of the log.
group_failure_excerpt() {
  local log=$1
  if grep -q '^The following tests FAILED:' "$log"; then
    sed -n '/^The following tests FAILED:/,$p' "$log"
  else
    tail -n 40 "$log"
  fi
}

# Runs the named steps (shell functions), each into $logs/NAME.log.  A
# step written NAME:FIRST,SECOND starts as soon as the steps FIRST and
# SECOND have passed, and is not run when one of them failed or was not
# run; a step without such a list starts at once.  So a chain of steps goes
# on as soon as its own previous step ends, whatever the other chains do.
# Each step's line gives its own time and, in brackets, the time since the
# call began.  Returns 1 when a step failed or was not run.
run_steps() {
  local start=$SECONDS next spec name dep i j ready blocked status took failed=0 left
  local -a names=() after=() state=() began=() deps=()
  for spec in "$@"; do
    names+=("${spec%%:*}")
    if [[ $spec == *:* ]]; then after+=("${spec#*:}"); else after+=(""); fi
    state+=(waiting)
    began+=(0)
  done
  # Every prerequisite names a step of the call.
  for i in "${!names[@]}"; do
    IFS=, read -ra deps <<<"${after[$i]}"
    for dep in "${deps[@]}"; do
      for j in "${!names[@]}"; do [ "${names[$j]}" = "$dep" ] && continue 2; done
      echo "== ${names[$i]}: its prerequisite $dep is not a step of this run" >&2
      return 1
    done
  done
  left=${#names[@]}
  next=$((SECONDS + progress_seconds))
  while [ "$left" -gt 0 ]; do
    for i in "${!names[@]}"; do
      [ "${state[$i]}" = waiting ] || continue
      name=${names[$i]}
      ready=1
      blocked=""
      IFS=, read -ra deps <<<"${after[$i]}"
      for dep in "${deps[@]}"; do
        for j in "${!names[@]}"; do
          [ "${names[$j]}" = "$dep" ] || continue
          case ${state[$j]} in
            passed) ;;
            failed | skipped) blocked=$dep ;;
            *) ready=0 ;;
          esac
        done
      done
      if [ -n "$blocked" ]; then
        state[i]=skipped
        left=$((left - 1))
        failed=1
        echo "== $name: not run, since $blocked did not pass"
        continue
      fi
      [ "$ready" = 1 ] || continue
      rm -f "$logs/$name.status"
      (
        set +e
        (set -e; "$name")
        echo $? >"$logs/$name.status"
      ) >"$logs/$name.log" 2>&1 &
      state[i]=running
      began[i]=$SECONDS
      echo "== $name: started after $(group_elapsed $((SECONDS - start))) (log: $logs/$name.log)"
    done
    for i in "${!names[@]}"; do
      [ "${state[$i]}" = running ] || continue
      name=${names[$i]}
      [ -s "$logs/$name.status" ] || continue
      status=$(cat "$logs/$name.status")
      left=$((left - 1))
      took="$(group_elapsed $((SECONDS - began[i]))) [at $(group_elapsed $((SECONDS - start)))]"
      if [ "$status" -eq 0 ]; then
        state[i]=passed
        echo "== $name: passed in $took: $(group_result "$name" "$logs/$name.log")"
      else
        state[i]=failed
        failed=1
        echo "== $name: FAILED (status $status) in $took: $(group_result "$name" "$logs/$name.log")"
        group_failure_excerpt "$logs/$name.log" | sed 's/^/   | /'
        echo "   the whole log: $logs/$name.log"
      fi
    done
    [ "$left" -eq 0 ] && break
    if [ "$SECONDS" -ge "$next" ]; then
      for i in "${!names[@]}"; do
        [ "${state[$i]}" = running ] || continue
        echo "   ${names[$i]}: $(group_progress "$logs/${names[$i]}.log") after $(group_elapsed $((SECONDS - start)))"
      done
      next=$((SECONDS + progress_seconds))
    fi
    sleep 1
  done
  wait
  return $failed
}

# Runs the named groups at the same time: run_steps with no prerequisites.
run_groups() {
  run_steps "$@"
}
