#!/usr/bin/env bash
# Runs the tests of the X11 window binding and of the Linux process operations (x11_tests)
# on a private Xvfb with openbox. The screen is 2560x1600 with a primary monitor of 1280x800
# at its corner, so that windows can lie beyond the primary monitor and still on the screen
# (openbox keeps part of every window on the screen).
#
#   tests/x11/run-windows.sh [gtest arguments, e.g. --gtest_filter=X11Windows.*]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1

cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target x11_tests

# shellcheck source=tests/x11/x11-env.sh
source tests/x11/x11-env.sh
trap tandrel_x11_stop EXIT
tandrel_x11_start 2560x1600
xrandr --setmonitor '*pri' 1280/339x800/212+0+0 none
if ! xrandr --listmonitors | grep -q '^ *[0-9]*: \*pri 1280/'; then
  echo "run-windows.sh: could not make a primary monitor smaller than the screen" >&2
  xrandr --listmonitors >&2
  exit 1
fi

# Bounded as a whole: a hung test must not hold the machine.
timeout --kill-after=10 300 build/linux/x11_tests "$@"
