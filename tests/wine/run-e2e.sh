#!/usr/bin/env bash
# End-to-end tests of the Windows agent under Wine: builds the helpers (and the agent if
# it is missing), sets the scene through wine-env.sh (a private Xvfb, a prefix of these
# tests whose browser setting is a recorder), takes the agent port's lock and runs the
# test files one after another. Everything started here is stopped on the way out.
#
#   bash tests/wine/run-e2e.sh [test files...]     (default: every tests/wine/*.test.mjs)
#   TANDREL_AGENT_EXE=path/to/tandrel-agent.exe bash tests/wine/run-e2e.sh ...
#   TANDREL_WINE_E2E=build/wine-e2e/NAME bash tests/wine/run-e2e.sh ...
#
# TANDREL_WINE_E2E is the run's own folder (default build/wine-e2e): its prefix and its
# browser recorder's log, so that runs with folders of their own can go side by side.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
cd "$top"

# TANDREL_AGENT_EXE names another build of the agent to test; then nothing is built.
if [ -z "${TANDREL_AGENT_EXE:-}" ] && [ ! -f build/windows/tandrel-agent.exe ]; then
  echo "run-e2e: build/windows/tandrel-agent.exe missing, building the windows preset"
  { cmake --preset windows >/dev/null && cmake --build build/windows -j"$(nproc)"; } || exit 1
fi
# After the windows build: one helper links the agent's Win32 binding from it.
bash tests/wine/build-helpers.sh || exit 1
if [ -n "${TANDREL_AGENT_EXE:-}" ] && [ ! -f "$TANDREL_AGENT_EXE" ]; then
  echo "run-e2e: TANDREL_AGENT_EXE=$TANDREL_AGENT_EXE does not exist"
  exit 1
fi

# A prefix of its own: these tests change its registry (browser, SAS policy) and must not
# share a wineserver with the unit tests' programs.
work=${TANDREL_WINE_E2E:-$top/build/wine-e2e}
mkdir -p "$work"
work=$(cd "$work" && pwd)
export TANDREL_WINEPREFIX=${TANDREL_WINEPREFIX:-$work/prefix}
# Stands in for the Linux browser behind Wine's browser setting: it only notes each address
# it is handed, one a line, in browser.log beside itself.
export TANDREL_WINE_BROWSER=$work/browser-recorder.sh
if [ ! -x "$TANDREL_WINE_BROWSER" ]; then
  cat >"$TANDREL_WINE_BROWSER" <<'SH'
#!/bin/sh
printf '%s\n' "$*" >>"$(dirname "$0")/browser.log"
SH
  chmod +x "$TANDREL_WINE_BROWSER"
fi
# shellcheck source=tests/wine/wine-env.sh
source "$here/wine-env.sh"
runner=
# On the way out: the test runner first (it stops the Wine programs it started, by pid),
# then Xvfb and the wait for the prefix's wineserver.
stop_all() {
  if [ -n "$runner" ] && kill -0 "$runner" 2>/dev/null; then
    kill -TERM "$runner" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$runner" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$runner" 2>/dev/null
  fi
  tandrel_wine_cleanup
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Never a display someone is looking at: the tests move the pointer and press keys.
unset DISPLAY
tandrel_xvfb_start || exit 1
tandrel_wine_prefix || exit 1
export TANDREL_WINE_READY=1

# The agent's port is fixed: never overlap with another suite that starts an agent.
# shellcheck source=../../scripts/lib/port-lock.sh
source scripts/lib/port-lock.sh
tandrel_port_lock 900 run-e2e || exit 1

if [ $# -gt 0 ]; then files=("$@"); else files=(tests/wine/*.test.mjs); fi
# In the background, so that a signal to this script reaches the runner at once.
timeout -k 10 480 node --test --test-concurrency=1 --test-timeout=150000 "${files[@]}" &
runner=$!
wait "$runner"
status=$?
runner=
[ $status -eq 124 ] && echo "run-e2e: the suite ran past its 8-minute limit"
exit $status
