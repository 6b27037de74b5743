#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang-14 (ASan + UBSan) in build/fuzz and runs each
# for a bounded time on its seed corpus. Exits non-zero when a harness finds a crash,
# a sanitizer report or a broken check (the input is left in build/fuzz/artifacts/).
#
#   bash tests/fuzz/run.sh              # every harness, FUZZ_SECONDS (default 25) each
#   bash tests/fuzz/run.sh session      # one harness
#   bash tests/fuzz/run.sh --build-only # only build them (scripts/test builds beside the rest)
#   bash tests/fuzz/run.sh --no-build   # only run them
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build/fuzz
seconds=${FUZZ_SECONDS:-25}
harnesses=(decode_dispatch session http)
build_step=1
run_step=1
case "${1:-}" in
  --build-only) run_step=0; shift ;;
  --no-build) build_step=0; shift ;;
esac
[ $# -gt 0 ] && harnesses=("$@")

# clang 14 cannot emit the function-type check for coroutines ("Cannot represent a
# difference across sections"), so that one check is left out.
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined"
# The standard library checks its own preconditions too (front or pop_front of an empty
# deque, an index out of range): faults ASan cannot see inside a live buffer.
flags="$flags -D_GLIBCXX_ASSERTIONS"
# Compiler cache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# The harnesses and the project's own libraries, instrumented for coverage, built by its
# own CMake files (tests/fuzz/CMakeLists.txt). Without -j, a make that runs this shares
# its job slots.
if [ "$build_step" = 1 ]; then
  cmake -S "$root" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=None -DTANDREL_TESTS=OFF -DTANDREL_FUZZ=ON \
    "-DCMAKE_CXX_FLAGS=$flags -fsanitize=fuzzer-no-link" >/dev/null
  targets=()
  for h in "${harnesses[@]}"; do
    [ -f "tests/fuzz/$h.cpp" ] || { echo "no harness $h"; exit 2; }
    targets+=("fuzz-$h")
  done
  jobs=()
  [ -n "${MAKEFLAGS:-}" ] || jobs=(-j "$(nproc)")
  cmake --build "$build" "${jobs[@]}" --target "${targets[@]}"
fi
[ "$run_step" = 1 ] || exit 0

status=0
for h in "${harnesses[@]}"; do
  [ -x "$build/fuzz-$h" ] || { echo "no harness $h built in $build"; exit 2; }
  # New inputs go to a work corpus under build/, never into the seeds in the tree.
  work=$build/corpus/$h
  mkdir -p "$work" "$build/artifacts"
  echo "=== fuzz $h for $seconds s"
  if ! ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/fuzz-$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$h-" \
      "$work" "tests/fuzz/corpus/$h" 2>"$build/$h.log"; then
    echo "=== $h: FAILED (log: build/fuzz/$h.log)"
    grep -E "FAULT|ERROR|runtime error|SUMMARY|Test unit written" "$build/$h.log" | head -20 || true
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|cov:" "$build/$h.log" | tail -3 || true
    echo "=== $h: no crash"
  fi
done
exit $status
