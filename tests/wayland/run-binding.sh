#!/usr/bin/env bash
# Runs the tests of the Wayland binding (wayland_tests) on a private headless mutter with
# PipeWire and WirePlumber, observed by the wl-observer window. Bounded in time; everything
# started here is stopped by its pid.
#
#   tests/wayland/run-binding.sh [--no-build] [--two-monitors | --shell] [gtest arguments]
#
# --shell runs gnome-shell (with accessibility on) instead of bare mutter, for the tests of
# what only the shell offers (the Pause key through the accessibility bus).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1

build_dir=${TANDREL_WL_BUILD:-build/linux}
if [[ "${1:-}" == "--no-build" ]]; then
  shift
else
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j"$(nproc)" --target wayland_tests wl-observer wl-remote
fi
filter=()
monitors=(1280x800)
if [[ "${1:-}" == "--two-monitors" ]]; then
  # A second monitor beside the primary one.
  shift
  monitors=(1280x800 800x600)
  export TANDREL_WL_MONITORS=2
  filter=(--gtest_filter='WaylandSession.*')
fi
if [[ "${1:-}" == "--shell" ]]; then
  shift
  export TANDREL_WL_SHELL=gnome-shell TANDREL_WL_A11Y=1
  # gnome-shell starts in its overview, which takes the keyboard from the observer window:
  # only the shell's own tests run there.
  filter=(--gtest_filter='WaylandPause.*')
fi
tests_bin=${TANDREL_WL_TESTS:-$build_dir/wayland_tests}
export TANDREL_WL_HELPERS=${TANDREL_WL_HELPERS:-$(dirname "$tests_bin")}

# shellcheck source=tests/wayland/wayland-env.sh
source tests/wayland/wayland-env.sh
trap tandrel_wl_stop EXIT
tandrel_wl_start "${monitors[@]}"
echo "run-binding.sh: mutter on $WAYLAND_DISPLAY ($XDG_RUNTIME_DIR)"
timeout --kill-after=10 300 "$tests_bin" "${filter[@]}" "$@"
