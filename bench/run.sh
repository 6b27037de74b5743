#!/usr/bin/env bash
# The benchmark: builds the Linux agent and the benchmark client, then measures the agent
# against its two baselines in one run and writes bench/RESULTS.md; the X11 agent is measured
# against its peers (an XTest client of our own, x11vnc, xdotool) into bench/RESULTS-x11.md.
# Takes a few minutes (two 60 s CPU windows). Not part of the test suite.
#
#   bash bench/run.sh                 # full run
#   ROUNDS=3 CPU_SECONDS=10 bash bench/run.sh   # a quicker look (figures less steady)
#   AGENT=/path/to/tandrel-agent OUT=/tmp/r.md bash bench/run.sh   # another build of the agent
#   X11=1 bash bench/run.sh           # the X11 agent and its peers on a private Xvfb with
#                                     # openbox, written to bench/RESULTS-x11.md; run it in a
#                                     # network namespace of its own:
#   scripts/private-net bash -c 'X11=1 ROUNDS=3 CPU_SECONDS=30 bash bench/run.sh' 
#   WAYLAND=1 bash bench/run.sh       # the Linux agent on a private headless mutter, against
#                                     # the same baselines, written to bench/RESULTS-wayland.md
#                                     # (in a network namespace of its own too)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

x11=${X11:-0}
wayland=${WAYLAND:-0}
if [ "$x11" = 1 ] && [ "$wayland" = 1 ]; then
  echo "bench: X11=1 and WAYLAND=1 exclude each other" >&2
  exit 2
fi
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
  cmake --build build/linux -j"$(nproc)" --target "$target"
fi
if [ "$wayland" = 1 ]; then
  # The Wayland client that sees where the pointer ends, and the local user's stand-in; built
  # here even when AGENT names another build of the agent.
  cmake --preset linux >/dev/null
  cmake --build build/linux -j"$(nproc)" --target wl-observer wl-remote
fi

mkdir -p build/bench
cxx=(g++)
cc=(cc)
command -v ccache >/dev/null && cxx=(ccache g++) && cc=(ccache cc)
# The client: bench.cpp runs it; the other files are its parts (observer, peers, peer_rounds,
# rfb and report_x11 for the X11 agent's peers).
"${cxx[@]}" -std=c++20 -O2 -g -Wall -Wextra -pthread bench/bench.cpp bench/children.cpp bench/client.cpp \
  bench/measure.cpp bench/baselines.cpp bench/report.cpp bench/report_x11.cpp bench/observer.cpp \
  bench/peers.cpp bench/peer_rounds.cpp bench/rfb.cpp bench/longest_task.cpp -o build/bench/tandrel-bench -lX11
if [ "$x11" = 1 ]; then
  # The X11 agent's peers: a bare XTest client of our own, x11vnc and xdotool.
  "${cc[@]}" -std=c11 -O2 -Wall -Wextra bench/xtest_client.c -o build/bench/xtest-client -lX11 -lXtst
  if ! command -v x11vnc >/dev/null; then
    echo "bench: installing x11vnc (the VNC server the X11 agent is measured against)"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq x11vnc >/dev/null
  fi
else
  # A reference echo on the agent's own framework (about a minute to compile the first time).
  "${cxx[@]}" -std=c++20 -O2 -DBOOST_ASIO_NO_DEPRECATED -pthread bench/beast_echo.cpp -o build/bench/beast-echo
  if [ ! -d bench/node_modules/ws ]; then
    (cd bench && npm ci --no-audit --no-fund)
  fi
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
  # The compositor and everything started beside it (observer and local session included).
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
  # Every move of every peer is seen by the benchmark's own observer (bench/observer.cpp);
  # a move never seen is counted as lost in the results.
  x11_args=(--x11 --xtest-client "$root/build/bench/xtest-client" --x11vnc "$(command -v x11vnc)"
            --xserver-pid "$TANDREL_X11_XVFB_PID" --moves "${MOVES:-20000}")
fi
if [ "$wayland" = 1 ]; then
  # Never a session someone uses: a private runtime folder and bus, PipeWire and a headless
  # mutter; the agent picks its Wayland binding from WAYLAND_DISPLAY.
  # shellcheck source=../tests/wayland/wayland-env.sh
  source tests/wayland/wayland-env.sh
  tandrel_wl_start 1280x800
  wl_up=1
  x11_args=(--wayland)
  # The local user's devices (a headless seat has none otherwise), the pointer put where no
  # command puts it, and an observer window whose last motion after the run shows where
  # mutter put the pointer. Both are started through wayland-env.sh, which stops them by pid.
  # The fifo is opened for writing first, read-write so that neither end waits for the other.
  mkfifo "$TANDREL_WL_DIR/local"
  exec 7<>"$TANDREL_WL_DIR/local"
  tandrel_wl_spawn local "$root/build/linux/wl-remote" <"$TANDREL_WL_DIR/local"
  printf 'tap 194\nmove 0 0\n' >&7
  tandrel_wl_spawn observer "$root/build/linux/wl-observer"
  for _ in $(seq 50); do grep -q '"ready"' "$TANDREL_WL_DIR/observer.log" && break; sleep 0.1; done
  grep -q '"ready"' "$TANDREL_WL_DIR/observer.log" ||
    { echo "bench: the observer window did not map" >&2; exit 1; }
fi

# X11: a VNC server takes milliseconds a move, so fewer timed moves per latency round.
trips=${TRIPS:-20000}
[ "$x11" = 1 ] && trips=${TRIPS:-5000}
baseline_args=()
[ "$x11" = 1 ] || baseline_args=(--ws-echo "$root/bench/ws_echo.mjs" --beast-echo "$root/build/bench/beast-echo")

build/bench/tandrel-bench run \
  --agent "$agent" \
  "${baseline_args[@]}" \
  --out "$out" \
  --pid-file "$root/$pids" \
  --rounds "${ROUNDS:-5}" \
  --cpu-seconds "${CPU_SECONDS:-60}" \
  --trips "$trips" \
  --messages "${MESSAGES:-100000}" \
  --commit "$commit" \
  "${x11_args[@]}"
if [ "$wayland" = 1 ]; then
  # Seen by a Wayland client: every mv goes to 0.5, 0.5, which is 639, 399 on 1280 x 800.
  last=$(grep -E '"ev":"(motion|enter)"' "$TANDREL_WL_DIR/observer.log" | tail -n 1 || true)
  if [ "$last" = '{"ev":"motion","x":639,"y":399}' ] || [ "$last" = '{"ev":"enter","x":639,"y":399}' ]; then
    verdict="where the mv commands put it: no move was lost"
  else
    verdict="NOT where the mv commands put it (639,399)"
  fi
  printf '\nAfter the run the observer window last saw the pointer at %s (the local session had put it at 0,0 before the run): %s.\n' \
    "${last:-nowhere}" "$verdict" | tee -a "$out"
fi
