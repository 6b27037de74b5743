#!/usr/bin/env bash
# Runs the Wayland agent's suite: builds the agent and the Wayland helper clients (linux
# preset), starts a private runtime folder and session bus with PipeWire, WirePlumber and a
# headless mutter (1280x800, no X11), and runs tests/wayland/*.test.mjs under the agent
# port's lock, bounded in time. Everything started here is stopped by its pid.
#
#   bash tests/wayland/run.sh [--no-build] [--shell] [tests/wayland/NAME.test.mjs ...]
#
# --shell runs gnome-shell with accessibility on instead of bare mutter (the Pause key).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1

build=1
if [[ "${1:-}" == "--no-build" ]]; then
  build=0
  shift
fi
if [[ "${1:-}" == "--shell" ]]; then
  shift
  export TANDREL_WL_SHELL=gnome-shell TANDREL_WL_A11Y=1
fi
if [[ $build -eq 1 ]]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j"$(nproc)" --target tandrel-agent wl-observer wl-remote
fi
export TANDREL_AGENT="${TANDREL_AGENT:-$root/build/linux/tandrel-agent}"
export TANDREL_WL_HELPERS="${TANDREL_WL_HELPERS:-$root/build/linux}"
if [[ $# -eq 0 ]]; then
  if [[ "${TANDREL_WL_SHELL:-}" == gnome-shell ]]; then
    set -- tests/wayland/shell.test.mjs
  else
    set -- tests/wayland/input.test.mjs tests/wayland/start.test.mjs
  fi
fi

# shellcheck source=../../scripts/lib/port-lock.sh
source scripts/lib/port-lock.sh
tandrel_port_lock 900 wayland/run.sh || exit 1

# shellcheck source=wayland-env.sh
source tests/wayland/wayland-env.sh
trap tandrel_wl_stop EXIT
tandrel_wl_start 1280x800
echo "wayland/run.sh: ${TANDREL_WL_SHELL:-mutter} on $WAYLAND_DISPLAY ($XDG_RUNTIME_DIR)"
# For the tests that stop and start the compositor themselves.
export TANDREL_WL_COMPOSITOR_PID
export TANDREL_WL_COMPOSITOR_CMD="${TANDREL_WL_SHELL:-mutter} --headless --wayland --no-x11 --wayland-display=$WAYLAND_DISPLAY --virtual-monitor 1280x800"

status=0
timeout --kill-after=10 600 node --test --test-concurrency=1 --test-timeout=120000 "$@" || status=$?
exit $status
