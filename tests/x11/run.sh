#!/usr/bin/env bash
# Runs the X11 agent's suite: builds the agent and the helper X clients (linux preset),
# starts a private Xvfb (1280x800) with openbox, and runs tests/x11/*.test.mjs under the
# agent port's lock, bounded in time. Everything started here is stopped by its pid.
#
#   bash tests/x11/run.sh                          # every tests/x11/*.test.mjs
#   bash tests/x11/run.sh tests/x11/start.test.mjs ...
#   bash tests/x11/run.sh --no-build ...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1

build=1
if [[ "${1:-}" == "--no-build" ]]; then
  build=0
  shift
fi
if [[ $build -eq 1 ]]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j"$(nproc)" --target tandrel-agent x11-raw x11-typist x11-window x11-where x11-grab
fi
export TANDREL_AGENT="${TANDREL_AGENT:-$root/build/linux/tandrel-agent}"
if [[ $# -eq 0 ]]; then
  set -- tests/x11/*.test.mjs
fi

# shellcheck source=../../scripts/lib/port-lock.sh
source scripts/lib/port-lock.sh
tandrel_port_lock 900 x11/run.sh || exit 1

# shellcheck source=x11-env.sh
source tests/x11/x11-env.sh
trap tandrel_x11_stop EXIT
tandrel_x11_start 1280x800
echo "x11/run.sh: Xvfb with openbox on $DISPLAY"
# The suite's own environment: no Wayland session leaks in from the caller.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE

status=0
timeout --kill-after=10 600 node --test --test-concurrency=1 --test-timeout=120000 "$@" || status=$?
exit $status
