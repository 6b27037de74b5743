# Sourced by scripts/test: runs the builds and the test suites side by side. The builds share
# one make's job slots (scripts/lib/builds.mk); each suite starts as soon as the builds it
# needs are done, in a network namespace of its own (scripts/private-net), so that its
# agent port, its X displays' sockets and its buses are its own. A suite marked --alone
# (it holds time bounds that a busy machine could break) runs after all the others, with
# the machine to itself.
#
#   start_builds NAME...      # tools:G1,G2,... linux linux-asan linux-tsan windows fuzz
#   suite "NAME" [--needs B1,B2] [--uses G1,G2] [--cores N] [--alone] -- COMMAND [ARG...]
#   run_suites                # returns non-zero when any suite failed
#
# "tools:G1,G2" installs the groups of what the suites run (scripts/setup G1, then G2, ...),
# one after another beside the builds; a suite waits for the groups it --uses.
# Every suite's output goes to build/test-logs/NAME.log. A suite's one line is printed when
# it ends; a failed suite's log is printed whole at the end, before the closing line
# "suites: N passed, N failed". A build counts as a suite of its own ("build NAME", its log
# build-NAME.log), and so does the set-up of the tools.
#
# Suites start in the order declared, as long as the cores they keep busy together (--cores,
# 1 unless told) fit their share of the machine, and always when no other suite runs. That
# share (TANDREL_TEST_CORES) is half the cores this run may use: the builds run beside them
# in make's job slots, and a suite that waits on a server or a browser still needs the core
# at once when its answer comes.

tandrel_logs=build/test-logs
tandrel_cores=$(nproc)
tandrel_budget=${TANDREL_TEST_CORES:-$((tandrel_cores > 1 ? tandrel_cores / 2 : 1))}

s_names=()    # the suites, in the order declared (the order they start in)
s_needs=()    # the builds each needs, space-separated
s_alone=()    # 1: runs after every other suite, with the machine to itself
s_cores=()    # the cores it keeps busy
s_cmds=()     # each command, quoted for eval
s_state=()    # pending, running, passed, failed
s_pids=()
s_starts=()
b_names=()    # the builds started, reported as suites "build NAME"; tools-G for a group
b_reported=()
b_start=0
make_pid=""
tools_pid=""

# A file name for a suite: its name in lower case, runs of other characters as one "-".
tandrel_slug() {
  local s=${1,,}
  s=${s//[^a-z0-9]/-}
  while [[ $s == *--* ]]; do s=${s//--/-}; done
  s=${s#-}
  echo "${s%-}"
}

start_builds() {
  mkdir -p "$tandrel_logs"
  local b builds=()
  b_start=$SECONDS
  local groups=()
  for b in "$@"; do
    if [[ $b == tools:* ]]; then
      IFS=, read -r -a groups <<<"${b#tools:}"
      continue
    fi
    rm -f "$tandrel_logs/build-$b.status"
    b_names+=("$b")
    b_reported+=(0)
    builds+=("$b")
  done
  if [ ${#groups[@]} -gt 0 ]; then
    local g
    for g in "${groups[@]}"; do
      rm -f "$tandrel_logs/build-tools-$g.status"
      b_names+=("tools-$g")
      b_reported+=(0)
    done
    # None of make's jobs: an install mostly waits on the network, the disk and dpkg's one
    # process. One group after another (apt takes one at a time), the first needed first.
    {
      for g in "${groups[@]}"; do
        TANDREL_SETUP_FAST=1 bash scripts/setup "$g" >"$tandrel_logs/build-tools-$g.log" 2>&1
        echo $? >"$tandrel_logs/build-tools-$g.status.tmp"
        mv "$tandrel_logs/build-tools-$g.status.tmp" "$tandrel_logs/build-tools-$g.status"
      done
    } </dev/null &
    tools_pid=$!
  fi
  [ ${#builds[@]} -gt 0 ] || return 0
  # A session of its own, so that an interrupted run stops every compiler it started; below
  # the suites' priority, since a compiler can wait a moment and a suite's next answer can
  # not: the builds take what the suites leave of the cores.
  setsid nice -n 10 make -f scripts/lib/builds.mk -j"$tandrel_cores" -k LOGS="$tandrel_logs" \
    "${builds[@]}" >"$tandrel_logs/builds.log" 2>&1 </dev/null &
  make_pid=$!
}

suite() {
  local name=$1 needs="" alone=0 cores=1 g
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      --needs) needs+=" ${2//,/ }"; shift 2 ;;
      --uses) for g in ${2//,/ }; do needs+=" tools-$g"; done; shift 2 ;;
      --cores) cores=$2; shift 2 ;;
      --alone) alone=1; shift ;;
      --) shift; break ;;
      *) echo "suite $name: unknown option $1" >&2; return 2 ;;
    esac
  done
  local cmd
  printf -v cmd '%q ' "$@"
  s_names+=("$name")
  s_needs+=("$needs")
  s_alone+=("$alone")
  s_cores+=("$cores")
  s_cmds+=("$cmd")
  s_state+=(pending)
  s_pids+=("")
  s_starts+=(0)
}

# 0 when build $1 has ended and passed, 1 when it failed, 2 while it runs.
tandrel_build_state() {
  local f="$tandrel_logs/build-$1.status"
  [ -f "$f" ] || return 2
  [ "$(cat "$f")" = 0 ] && return 0
  return 1
}

passed=0
failed=0
failures=()

failure_logs=()

tandrel_report() {  # NAME STATUS SECONDS CPU LOG
  local name=$1 status=$2 took=$3 cpu=$4 log=$5
  if [ "$status" = 0 ]; then
    passed=$((passed + 1))
    echo "=== $name: passed ($took s${cpu:+, $cpu})"
  else
    failed=$((failed + 1))
    failures+=("$name")
    failure_logs+=("$log")
    echo "=== $name: FAILED ($took s${cpu:+, $cpu}), log: $log"
  fi
}

# A build's name as a suite.
tandrel_build_label() {
  if [[ $1 == tools-* ]]; then echo "set-up of what the suites run: ${1#tools-}"; else echo "build $1"; fi
}

tandrel_report_builds() {
  local i b
  for i in "${!b_names[@]}"; do
    [ "${b_reported[$i]}" = 0 ] || continue
    b=${b_names[$i]}
    [ -f "$tandrel_logs/build-$b.status" ] || continue
    b_reported[i]=1
    tandrel_report "$(tandrel_build_label "$b")" "$(cat "$tandrel_logs/build-$b.status")" \
      $((SECONDS - b_start)) "" "$tandrel_logs/build-$b.log"
  done
}

# Starts suite $1 in the background: in a network namespace of its own when this run may
# make one (as root), else in this one, where the agent port's lock keeps its suites apart.
tandrel_start() {
  local i=$1 log status
  log="$tandrel_logs/$(tandrel_slug "${s_names[$i]}").log"
  status="$log.status"
  rm -f "$status"
  local wrap=()
  [ "$(id -u)" = 0 ] && wrap=(scripts/private-net)
  (
    # Children's processor time at the end, from the shell's own "times".
    "${wrap[@]}" bash -c "${s_cmds[$i]}" >"$log" 2>&1 </dev/null
    rc=$?
    # Not in $(...): that shell of its own has waited for no child.
    times >"$status.times"
    cpu=$(tail -n 1 "$status.times" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/);
      printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
    rm -f "$status.times"
    echo "$rc $cpu" >"$status.tmp" && mv "$status.tmp" "$status"
  ) &
  s_pids[i]=$!
  s_starts[i]=$SECONDS
  s_state[i]=running
}

# Reports suite $1 if it has ended.
tandrel_reap() {
  local i=$1 status rc cpu
  status="$tandrel_logs/$(tandrel_slug "${s_names[$i]}").log.status"
  kill -0 "${s_pids[$i]}" 2>/dev/null && [ ! -f "$status" ] && return 1
  wait "${s_pids[$i]}" 2>/dev/null
  rc=1 cpu=""
  [ -f "$status" ] && read -r rc cpu <"$status"
  s_state[i]=done
  tandrel_report "${s_names[$i]}" "$rc" $((SECONDS - s_starts[i])) "${cpu:+$cpu s of processor}" \
    "${status%.status}"
  return 0
}

# Whether suite $1's builds are done: 0 ready, 1 a build failed, 2 still building.
tandrel_ready() {
  local b st=0
  for b in ${s_needs[$1]}; do
    tandrel_build_state "$b"
    case $? in
      1) return 1 ;;
      2) st=2 ;;
    esac
  done
  return $st
}

tandrel_stop_all() {
  local pid
  [ -n "$make_pid" ] && kill -TERM -- "-$make_pid" 2>/dev/null
  [ -n "$tools_pid" ] && kill -TERM "$tools_pid" 2>/dev/null
  for pid in "${s_pids[@]}"; do
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
  done
}

run_suites() {
  local budget=$tandrel_budget running busy i alone_phase=0 pending
  trap 'tandrel_stop_all; exit 130' INT TERM
  while :; do
    tandrel_report_builds
    running=0
    busy=0
    pending=0
    for i in "${!s_names[@]}"; do
      if [ "${s_state[$i]}" = running ] && ! tandrel_reap "$i"; then
        running=$((running + 1))
        busy=$((busy + s_cores[i]))
      fi
    done
    for i in "${!s_names[@]}"; do
      [ "${s_state[$i]}" = pending ] || continue
      pending=$((pending + 1))
      tandrel_ready "$i"
      case $? in
        1)
          # A build it needs failed: the suite fails without running.
          s_state[i]=done
          local log="$tandrel_logs/$(tandrel_slug "${s_names[$i]}").log"
          echo "not run: a build it needs failed (${s_needs[$i]})" >"$log"
          tandrel_report "${s_names[$i]}" 1 0 "" "$log"
          continue ;;
        2) continue ;;
      esac
      if [ "${s_alone[$i]}" = 1 ]; then
        [ "$alone_phase" = 1 ] && [ "$running" = 0 ] || continue
      elif [ "$running" -gt 0 ] && [ $((busy + s_cores[i])) -gt "$budget" ]; then
        continue
      fi
      tandrel_start "$i"
      running=$((running + 1))
      busy=$((busy + s_cores[i]))
    done
    if [ "$alone_phase" = 0 ] && [ "$running" = 0 ]; then
      # Only the suites that run alone are left once nothing else runs or can start.
      alone_phase=1
      for i in "${!s_names[@]}"; do
        if [ "${s_state[$i]}" = pending ] && [ "${s_alone[$i]}" = 0 ]; then alone_phase=0; fi
      done
      # ... and every build has ended, so that no compiler shares the machine either.
      for i in "${!b_names[@]}"; do [ "${b_reported[$i]}" = 1 ] || alone_phase=0; done
      [ "$alone_phase" = 1 ] && continue
    fi
    if [ "$pending" = 0 ] && [ "$running" = 0 ]; then
      local all=1
      for i in "${!b_names[@]}"; do [ "${b_reported[$i]}" = 1 ] || all=0; done
      [ "$all" = 1 ] && break
    fi
    sleep 1
  done
  [ -n "$make_pid" ] && wait "$make_pid" 2>/dev/null
  [ -n "$tools_pid" ] && wait "$tools_pid" 2>/dev/null
  trap - INT TERM

  for i in "${!failures[@]}"; do
    echo
    echo "=== log of ${failures[$i]} (${failure_logs[$i]})"
    cat "${failure_logs[$i]}"
  done
  echo
  if [ ${#failures[@]} -gt 0 ]; then
    printf 'failed: %s\n' "${failures[@]}"
  fi
  echo "suites: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# Prints the FOLDER/*.test.mjs files whose names (without .test.mjs) match one of the
# patterns before --not and none after it: a folder's files split among suites that run
# side by side, each file in exactly one when the patterns say so.
#
#   tandrel_tests tests/e2e 'page*' --not page_look 'page_axe*'
tandrel_tests() {
  local dir=$1 f name p take skip pick=() drop=() into=pick
  shift
  for p in "$@"; do
    if [ "$p" = --not ]; then into=drop; continue; fi
    if [ "$into" = pick ]; then pick+=("$p"); else drop+=("$p"); fi
  done
  for f in "$dir"/*.test.mjs; do
    name=$(basename "$f" .test.mjs)
    take=0 skip=0
    for p in "${pick[@]}"; do [[ $name == $p ]] && take=1; done
    for p in "${drop[@]}"; do [[ $name == $p ]] && skip=1; done
    if [ "$take" = 1 ] && [ "$skip" = 0 ]; then echo "$f"; fi
  done
}
