# Sourced by the scripts that run the Linux agent on a real X server: a private Xvfb with the
# openbox window manager (EWMH), never a display someone is looking at.
#
#   source tests/x11/x11-env.sh
#   tandrel_x11_start [WxH]   # Xvfb (default 1280x800x24) on a free display, then openbox;
#                             # sets DISPLAY and returns once the window manager is up
#   tandrel_x11_stop          # stop openbox and Xvfb (by their pids), restore DISPLAY
#
# The caller installs its own trap, e.g. `trap tandrel_x11_stop EXIT`.

if [ -z "${TANDREL_X11_ENV_LOADED:-}" ]; then
TANDREL_X11_ENV_LOADED=1
TANDREL_X11_XVFB_PID=""
TANDREL_X11_WM_PID=""
TANDREL_X11_OLD_DISPLAY=""

tandrel_x11_start() {
  local size=${1:-1280x800} ready log n i
  if [ -n "$TANDREL_X11_XVFB_PID" ] && kill -0 "$TANDREL_X11_XVFB_PID" 2>/dev/null; then
    return 0
  fi
  ready=$(mktemp)
  log=$(mktemp)
  TANDREL_X11_OLD_DISPLAY=${DISPLAY-}
  # Xvfb picks a free display number itself and reports it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$ready" >"$log" 2>&1 &
  TANDREL_X11_XVFB_PID=$!
  n=""
  for ((i = 0; i < 100; i++)); do
    n=$(tr -dc 0-9 <"$ready")
    if [ -n "$n" ] && [ "$(wc -l <"$ready")" -ge 1 ]; then break; fi
    n=""
    kill -0 "$TANDREL_X11_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$ready"
  if [ -z "$n" ]; then
    echo "x11-env: Xvfb did not start:" >&2
    cat "$log" >&2
    rm -f "$log"
    tandrel_x11_stop
    return 1
  fi
  rm -f "$log"
  export DISPLAY=":$n"
  openbox --sm-disable >/dev/null 2>&1 &
  TANDREL_X11_WM_PID=$!
  # The window manager is up once it has set its EWMH check window on the root.
  for ((i = 0; i < 100; i++)); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      return 0
    fi
    kill -0 "$TANDREL_X11_WM_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "x11-env: openbox did not start on $DISPLAY" >&2
  tandrel_x11_stop
  return 1
}

tandrel_x11_stop() {
  local pid i
  for pid in "$TANDREL_X11_WM_PID" "$TANDREL_X11_XVFB_PID"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  TANDREL_X11_WM_PID=""
  TANDREL_X11_XVFB_PID=""
  if [ -n "$TANDREL_X11_OLD_DISPLAY" ]; then
    export DISPLAY="$TANDREL_X11_OLD_DISPLAY"
  else
    unset DISPLAY
  fi
  TANDREL_X11_OLD_DISPLAY=""
}

fi
