#!/usr/bin/env bash
# Runs the Wayland suites on KDE Plasma's compositor: a private runtime folder, session bus
# and configuration with PipeWire, WirePlumber, a headless kwin_wayland and the desktop
# portal with KDE's backend (tests/wayland/kde-env.sh), then
#   1. the binding's tests (wayland_tests) through the portal route, with KWin's global
#      shortcut and its scripting,
#   2. the agent end to end (kde.test.mjs), under the agent port's lock,
#   3. on a second rig without the real portal, the consent dialog and kept grants against a
#      stand-in portal (portal-consent.test.mjs).
# Bounded in time; everything started is stopped by its pid.
#
#   bash tests/wayland/run-kde.sh [--no-build] [binding|agent|consent ...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1

build=1
if [[ "${1:-}" == "--no-build" ]]; then
  build=0
  shift
fi
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(binding agent consent)
if [[ $build -eq 1 ]]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j"$(nproc)" --target tandrel-agent wayland_tests wl-observer wl-portal-remote \
    wl-window wl-fake-portal
fi
export TANDREL_AGENT="${TANDREL_AGENT:-$root/build/linux/tandrel-agent}"
export TANDREL_WL_HELPERS="${TANDREL_WL_HELPERS:-$root/build/linux}"
tests_bin=${TANDREL_WL_TESTS:-$root/build/linux/wayland_tests}

# shellcheck source=../../scripts/lib/port-lock.sh
source scripts/lib/port-lock.sh
tandrel_port_lock 900 wayland/run-kde.sh || exit 1
# shellcheck source=kde-env.sh
source tests/wayland/kde-env.sh
trap tandrel_kde_stop EXIT

wants() {
  local p
  for p in "${parts[@]}"; do [ "$p" = "$1" ] && return 0; done
  return 1
}

status=0
if wants binding || wants agent; then
  tandrel_kde_start
  echo "run-kde.sh: kwin_wayland on $WAYLAND_DISPLAY ($XDG_RUNTIME_DIR)"
  if wants binding; then
    # The route under test is the portal; mutter's own and gnome-shell's tests skip here.
    TANDREL_WL_ROUTE=portal timeout --kill-after=10 300 "$tests_bin" || status=1
  fi
  if wants agent; then
    # For the test that stops KWin and starts another.
    export TANDREL_WL_COMPOSITOR_PID
    export TANDREL_WL_COMPOSITOR_CMD="$TANDREL_WL_DIR/kwin_wayland --virtual --width 1280 --height 800 --socket $WAYLAND_DISPLAY --no-lockscreen"
    timeout --kill-after=10 300 node --test --test-concurrency=1 --test-timeout=120000 \
      tests/wayland/kde.test.mjs || status=1
  fi
  tandrel_kde_stop
fi
if wants consent; then
  tandrel_kde_start --no-portal
  echo "run-kde.sh: kwin_wayland with a stand-in portal on $WAYLAND_DISPLAY ($XDG_RUNTIME_DIR)"
  timeout --kill-after=10 300 node --test --test-concurrency=1 --test-timeout=120000 \
    tests/wayland/portal-consent.test.mjs || status=1
  tandrel_kde_stop
fi
exit $status
