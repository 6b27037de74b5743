#!/usr/bin/env bash
# Soak and fault test of the Linux agent process (tests/soak/soak.mjs). Bounded: about
# two minutes here, at most SOAK_SECONDS (210) plus the agent's start; loopback only.
# Takes the agent port's lock, since the agent's port is fixed.
set -euo pipefail
cd "$(dirname "$0")/../.."

agent=${TANDREL_AGENT:-build/linux/tandrel-agent-sim}
if [ ! -x "$agent" ]; then
  cmake --preset linux >/dev/null
  cmake --build build/linux -j"$(nproc)" --target tandrel-agent-sim
fi
[ -d tests/node_modules/ws ] || { echo "soak: tests/node_modules is missing (run scripts/setup)"; exit 1; }

# shellcheck source=../../scripts/lib/port-lock.sh
source scripts/lib/port-lock.sh
tandrel_port_lock 600 soak || exit 1
exec timeout --kill-after=10 240 node tests/soak/soak.mjs
