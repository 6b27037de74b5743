#!/usr/bin/env bash
# Runs the tests of the X11 window binding, of the screen-locker probe and of the Linux
# process operations (x11_tests) on a private Xvfb with openbox. The screen is 2560x1600
# with a primary monitor of 1280x800 at its corner, so that windows can lie beyond the
# primary monitor and still on the screen (openbox keeps part of every window on the
# screen).
#
#   tests/x11/run-windows.sh [--no-build] [gtest arguments, e.g. --gtest_filter=X11Windows.*]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1

if [[ "${1:-}" == "--no-build" ]]; then
  shift
else
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j"$(nproc)" --target x11_tests
fi

# shellcheck source=tests/x11/x11-env.sh
source tests/x11/x11-env.sh
trap tandrel_x11_stop EXIT
tandrel_x11_start 2560x1600
# The primary monitor at the screen's corner, then away from it: positions are measured
# from the primary monitor's corner, as from the primary screen's on Windows.
primary() {
  # A monitor of the same name is replaced only after it is deleted (else BadValue).
  xrandr --listmonitors | grep -q ' \*pri ' && xrandr --delmonitor pri
  xrandr --setmonitor '*pri' "1280/339x800/212+$1" none
  if ! xrandr --listmonitors | grep -q "^ *[0-9]*: \*pri 1280/339x800/212+$1 "; then
    echo "run-windows.sh: could not make a primary monitor 1280x800+$1 on the 2560x1600 screen" >&2
    xrandr --listmonitors >&2
    exit 1
  fi
}

# Bounded as a whole: a hung test must not hold the machine.
primary 0+0
timeout --kill-after=10 300 build/linux/x11_tests "$@"
primary 320+200
timeout --kill-after=10 300 build/linux/x11_tests --gtest_filter='X11Windows.*:X11Locker.*' "$@"
