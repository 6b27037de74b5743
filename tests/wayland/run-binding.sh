#!/usr/bin/env bash
# Runs the tests of the Wayland binding (wayland_tests) on a private headless mutter with
# PipeWire and WirePlumber, observed by the wl-observer window. Bounded in time; everything
# started here is stopped by its pid.
#
#   tests/wayland/run-binding.sh [--no-build] [gtest arguments]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1

build_dir=${TANDREL_WL_BUILD:-build/linux}
if [[ "${1:-}" == "--no-build" ]]; then
  shift
else
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j2 --target wayland_tests wl-observer wl-remote
fi
tests_bin=${TANDREL_WL_TESTS:-$build_dir/wayland_tests}
export TANDREL_WL_HELPERS=${TANDREL_WL_HELPERS:-$(dirname "$tests_bin")}

# shellcheck source=tests/wayland/wayland-env.sh
source tests/wayland/wayland-env.sh
trap tandrel_wl_stop EXIT
tandrel_wl_start 1280x800
echo "run-binding.sh: mutter on $WAYLAND_DISPLAY ($XDG_RUNTIME_DIR)"
timeout --kill-after=10 300 "$tests_bin" "$@"
