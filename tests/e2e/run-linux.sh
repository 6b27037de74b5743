#!/usr/bin/env bash
# Runs the end-to-end tests of the Linux agent. The agent's port 47831 is fixed, so the
# suites that start it run one at a time, each under the port's lock.
#
#   tests/e2e/run-linux.sh                       # every tests/e2e/*.test.mjs
#   tests/e2e/run-linux.sh tests/e2e/page.test.mjs ...
#
# TANDREL_AGENT picks another agent binary (default build/linux/tandrel-agent-sim).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

agent="${TANDREL_AGENT:-build/linux/tandrel-agent-sim}"
if [[ ! -x "$agent" ]]; then
  echo "run-linux.sh: no agent at $agent; build it with: cmake --preset linux && cmake --build build/linux --target tandrel-agent-sim -j$(nproc)" >&2
  exit 1
fi

if [[ $# -eq 0 ]]; then
  set -- tests/e2e/*.test.mjs
fi

# shellcheck source=../../scripts/lib/port-lock.sh
source scripts/lib/port-lock.sh
tandrel_port_lock 900 run-linux.sh || exit 1

# Bounded as a whole, too: a hung run must not hold the lock forever.
timeout --kill-after=10 900 node --test --test-concurrency=1 --test-timeout=60000 "$@"
