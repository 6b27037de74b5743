#!/usr/bin/env bash
# Builds the Windows preset and runs the unit test programs under Wine, in a private prefix.
# A test program that is not built (a layer with no tests yet) is skipped; the exit status
# is non-zero when any program fails.
#
#   tests/wine/run-unit-tests.sh [--no-build] [GoogleTest options, e.g. --gtest_filter=...]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
build=1
if [ "${1:-}" = "--no-build" ]; then
  build=0
  shift
fi

# shellcheck source=tests/wine/wine-env.sh
source "$here/wine-env.sh"
trap tandrel_wine_cleanup EXIT

if [ "$build" = 1 ]; then
  (cd "$top" && cmake --preset windows >/dev/null && cmake --build build/windows -j"$(nproc)")
fi

tandrel_wine_prefix

failed=()
ran=0
for name in desktop_tests core_tests endpoint_tests; do
  exe="$top/build/windows/$name.exe"
  if [ ! -f "$exe" ]; then
    echo "run-unit-tests: $name.exe not built, skipped"
    continue
  fi
  echo "run-unit-tests: $name.exe"
  ran=$((ran + 1))
  # Bounded: a hung test program is ended (by timeout, which signals only its own child).
  if ! (cd "$top/build/windows" && timeout --kill-after=10 600 "$TANDREL_WINE_LOADER" "$exe" "$@"); then
    failed+=("$name")
  fi
done

if [ "$ran" = 0 ]; then
  echo "run-unit-tests: no test program was built" >&2
  exit 1
fi
if [ "${#failed[@]}" -ne 0 ]; then
  echo "run-unit-tests: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "run-unit-tests: all $ran test programs passed"
