#!/usr/bin/env bash
# The benchmark: builds the Linux agent and the benchmark client, then measures the agent
# against its two baselines in one run and writes bench/RESULTS.md (bench/RESULTS-x11.md for
# the X11 agent). Takes a few minutes (two 60 s CPU windows). Not part of the test suite.
#
#   bash bench/run.sh                 # full run
#   ROUNDS=3 CPU_SECONDS=10 bash bench/run.sh   # a quicker look (figures less steady)
#   AGENT=/path/to/tandrel-agent OUT=/tmp/r.md bash bench/run.sh   # another build of the agent
#   X11=1 bash bench/run.sh           # the X11 agent on a private Xvfb with openbox,
#                                     # written to bench/RESULTS-x11.md
#   WAYLAND=1 bash bench/run.sh       # the Linux agent on a private headless mutter,
#                                     # written to bench/RESULTS-wayland.md
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

x11=${X11:-0}
wayland=${WAYLAND:-0}
if [ "$x11" = 1 ]; then
  target=tandrel-agent
  out=${OUT:-$root/bench/RESULTS-x11.md}
elif [ "$wayland" = 1 ]; then
  target=tandrel-agent
  out=${OUT:-$root/bench/RESULTS-wayland.md}
else
  target=tandrel-agent-sim
  out=${OUT:-$root/bench/RESULTS.md}
fi
agent=${AGENT:-$root/build/linux/$target}
if [ -z "${AGENT:-}" ]; then
  cmake --preset linux >/dev/null
  cmake --build build/linux -j2 --target "$target"
  [ "$wayland" = 1 ] && cmake --build build/linux -j2 --target wl-observer wl-remote
fi

mkdir -p build/bench
cxx=(g++)
command -v ccache >/dev/null && cxx=(ccache g++)
# The client: bench.cpp runs it; children, client, measure, baselines and report are its parts.
"${cxx[@]}" -std=c++20 -O2 -g -Wall -Wextra -pthread bench/bench.cpp bench/children.cpp bench/client.cpp \
  bench/measure.cpp bench/baselines.cpp bench/report.cpp -o build/bench/tandrel-bench
# A reference echo on the agent's own framework (about a minute to compile the first time).
"${cxx[@]}" -std=c++20 -O2 -DBOOST_ASIO_NO_DEPRECATED -pthread bench/beast_echo.cpp -o build/bench/beast-echo

if [ ! -d bench/node_modules/ws ]; then
  (cd bench && npm ci --no-audit --no-fund)
fi

pids=build/bench/pids
: >"$pids"
# Whatever happens to the client, nothing it started outlives the run.
cleanup() {
  local pid
  while read -r pid; do
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
  done <"$pids"
}
x11_up=0
wl_up=0
finish() {
  cleanup
  [ "$x11_up" = 1 ] && tandrel_x11_stop
  [ "$wl_up" = 1 ] && tandrel_wl_stop
  return 0
}
trap finish EXIT

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD -- core endpoint desktop 2>/dev/null || commit="$commit + uncommitted changes"
[ -n "${AGENT:-}" ] && commit="not this tree's build"

# The agent's port is fixed: one agent at a time on this machine.
# shellcheck source=../scripts/lib/port-lock.sh
source scripts/lib/port-lock.sh
tandrel_port_lock 600 bench || exit 1

x11_args=()
if [ "$x11" = 1 ]; then
  # Never a display someone looks at: a private Xvfb, with a real window manager as users have.
  # shellcheck source=../tests/x11/x11-env.sh
  source tests/x11/x11-env.sh
  tandrel_x11_start 1280x800
  x11_up=1
  x11_args=(--x11)
  # The pointer starts where no command puts it, so its place after the run shows that the
  # agent's moves were carried out by the X server.
  xdotool mousemove 0 0
fi
if [ "$wayland" = 1 ]; then
  # shellcheck source=../tests/wayland/wayland-env.sh
  source tests/wayland/wayland-env.sh
  tandrel_wl_start 1280x800
  wl_up=1
  x11_args=(--wayland)
  # The local user's devices (a headless seat has none otherwise), the pointer put where no
  # command puts it, and an observer window whose last motion after the run shows where
  # mutter put the pointer.
  mkfifo "$TANDREL_WL_DIR/local"
  build/linux/wl-remote <"$TANDREL_WL_DIR/local" >"$TANDREL_WL_DIR/local.out" 2>&1 &
  echo $! >>"$pids"
  exec 7>"$TANDREL_WL_DIR/local"
  printf 'tap 194\nmove 0 0\n' >&7
  build/linux/wl-observer >"$TANDREL_WL_DIR/observer.out" 2>&1 &
  echo $! >>"$pids"
  for _ in $(seq 50); do grep -q '"ready"' "$TANDREL_WL_DIR/observer.out" && break; sleep 0.1; done
fi

build/bench/tandrel-bench run \
  --agent "$agent" \
  --ws-echo "$root/bench/ws_echo.mjs" \
  --beast-echo "$root/build/bench/beast-echo" \
  --out "$out" \
  --pid-file "$root/$pids" \
  --rounds "${ROUNDS:-5}" \
  --cpu-seconds "${CPU_SECONDS:-60}" \
  --trips "${TRIPS:-20000}" \
  --messages "${MESSAGES:-100000}" \
  --commit "$commit" \
  "${x11_args[@]}"

if [ "$x11" = 1 ]; then
  # Seen by another X client: every mv goes to 0.5, 0.5, which is 639, 399 on 1280 x 800.
  where=$(xdotool getmouselocation --shell | sed -n 's/^[XY]=//p' | paste -sd, -)
  if [ "$where" = "639,399" ]; then verdict="where the mv commands put it"; else verdict="NOT where the mv commands put it (639,399)"; fi
  printf '\nAfter the run the X pointer was at %s (xdotool getmouselocation; it was moved to 0,0 before the run): %s.\n' \
    "$where" "$verdict" | tee -a "$out"
fi
if [ "$wayland" = 1 ]; then
  # Seen by a Wayland client: every mv goes to 0.5, 0.5, which is 639, 399 on 1280 x 800.
  last=$(grep -E '"ev":"(motion|enter)"' "$TANDREL_WL_DIR/observer.out" | tail -n 1)
  if [ "$last" = '{"ev":"motion","x":639,"y":399}' ] || [ "$last" = '{"ev":"enter","x":639,"y":399}' ]; then
    verdict="where the mv commands put it: no move was lost"
  else
    verdict="NOT where the mv commands put it (639,399)"
  fi
  printf '\nAfter the run the observer window last saw the pointer at %s (the local session had put it at 0,0 before the run): %s.\n' \
    "$last" "$verdict" | tee -a "$out"
fi
