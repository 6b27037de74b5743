# Sourced by the scripts that run Windows programs under Wine: a private Wine prefix in the
# build folder, and an X display for it. Sourcing it again, or calling a function again,
# changes nothing that is already in place.
#
#   source tests/wine/wine-env.sh
#   tandrel_wine_display     # keep $DISPLAY if set, else start a private Xvfb
#   tandrel_wine_prefix      # create the prefix on first use, set its browser setting
#   tandrel_wine ARGS...     # run a program under Wine in that prefix
#   tandrel_wine_start ARGS... # the same in the background; its pid in TANDREL_WINE_PID
#   tandrel_xvfb_start       # a private Xvfb 1920x1080x24 on a free display; sets DISPLAY
#   tandrel_xvfb_stop        # stop that Xvfb (by its pid) and restore DISPLAY
#   tandrel_wine_cleanup     # wait for the prefix's wineserver to end, then tandrel_xvfb_stop
#
# The caller installs its own trap, e.g. `trap tandrel_wine_cleanup EXIT`, so that the
# display goes away on failure too.
#
# Settings (environment, read when sourced):
#   TANDREL_WINEPREFIX     the prefix (default: build/windows/wineprefix in this checkout)
#   TANDREL_WINE_BROWSER   the Unix program Wine hands URLs to (default: true, which opens
#                          nothing); a test may point it at a recorder of its own
#   TANDREL_WINE_OVERRIDES more WINEDLLOVERRIDES entries, appended to ours

if [ -z "${TANDREL_WINE_ENV_LOADED:-}" ]; then
TANDREL_WINE_ENV_LOADED=1

TANDREL_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX="${TANDREL_WINEPREFIX:-$TANDREL_TOP/build/windows/wineprefix}"
export WINEARCH=win64
export WINEDEBUG=-all
# sas=d: Wine's sas.dll aborts the process in SendSAS, so tests see the load fail as on a
# Windows without the library. winedbg.exe=d: a crashing program ends at once instead of
# waiting in the debugger until its time-out. The rest keeps the prefix quiet and offline:
# no Mono or Gecko installer prompts, no menu entries written into the user's desktop.
export WINEDLLOVERRIDES="sas=d;winedbg.exe=d;mscoree,mshtml=d;winemenubuilder.exe=d${TANDREL_WINE_OVERRIDES:+;$TANDREL_WINE_OVERRIDES}"
TANDREL_WINE_BROWSER=${TANDREL_WINE_BROWSER:-true}
TANDREL_WINE_LOADER=$(command -v wine || echo /usr/lib/wine/wine64)
TANDREL_XVFB_PID=""
TANDREL_XVFB_OLD_DISPLAY=""

tandrel_wine() {
  "$TANDREL_WINE_LOADER" "$@"
}

# Starts a program under Wine in the background and puts the pid of that very process (the
# Windows program itself) in TANDREL_WINE_PID. `tandrel_wine prog &` would give the pid of
# a subshell instead, and killing that leaves the program running.
tandrel_wine_start() {
  "$TANDREL_WINE_LOADER" "$@" &
  TANDREL_WINE_PID=$!
}

# Starts a private Xvfb on the first free display number (Xvfb picks it itself and reports it
# once it accepts clients, so two suites starting at once cannot take the same number).
tandrel_xvfb_start() {
  if [ -n "$TANDREL_XVFB_PID" ] && kill -0 "$TANDREL_XVFB_PID" 2>/dev/null; then
    return 0
  fi
  local ready log n i
  ready=$(mktemp)
  log=$(mktemp)
  TANDREL_XVFB_OLD_DISPLAY=${DISPLAY-}
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$ready" >"$log" 2>&1 &
  TANDREL_XVFB_PID=$!
  n=""
  for ((i = 0; i < 100; i++)); do
    n=$(tr -dc 0-9 <"$ready")
    if [ -n "$n" ] && [ "$(wc -l <"$ready")" -ge 1 ]; then
      break
    fi
    n=""
    if ! kill -0 "$TANDREL_XVFB_PID" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  rm -f "$ready"
  if [ -z "$n" ]; then
    echo "wine-env: Xvfb did not start:" >&2
    cat "$log" >&2
    rm -f "$log"
    tandrel_xvfb_stop
    return 1
  fi
  rm -f "$log"
  export DISPLAY=":$n"
}

tandrel_xvfb_stop() {
  if [ -z "$TANDREL_XVFB_PID" ]; then
    return 0
  fi
  local i
  kill "$TANDREL_XVFB_PID" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$TANDREL_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$TANDREL_XVFB_PID" 2>/dev/null || true
  wait "$TANDREL_XVFB_PID" 2>/dev/null || true
  TANDREL_XVFB_PID=""
  if [ -n "$TANDREL_XVFB_OLD_DISPLAY" ]; then
    export DISPLAY="$TANDREL_XVFB_OLD_DISPLAY"
  else
    unset DISPLAY
  fi
  TANDREL_XVFB_OLD_DISPLAY=""
}

tandrel_wine_display() {
  if [ -n "${DISPLAY:-}" ]; then
    return 0
  fi
  tandrel_xvfb_start
}

# Creates the prefix on first use (about 10 s), and points Wine's browser setting at
# TANDREL_WINE_BROWSER, so that nothing a test does opens a real browser. A lock beside the
# prefix keeps two suites starting at once from preparing it twice; the programs started
# under it do not get the lock's descriptor (8>&-), or the wineserver they start would hold
# the lock for as long as it lives.
tandrel_wine_prefix() {
  tandrel_wine_display || return 1
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock -w 600 8 || { echo "wine-env: $WINEPREFIX.lock is held" >&2; exit 1; }
    stamp="$WINEPREFIX/.tandrel-ready"
    browserStamp="$WINEPREFIX/.tandrel-browser"
    if [ ! -f "$stamp" ]; then
      mkdir -p "$WINEPREFIX"
      if ! timeout 300 wineboot -i >"$WINEPREFIX/wineboot.log" 2>&1 8>&-; then
        echo "wine-env: wineboot -i failed; see $WINEPREFIX/wineboot.log" >&2
        exit 1
      fi
      rm -f "$browserStamp"
    fi
    if [ ! -f "$browserStamp" ] || [ "$(cat "$browserStamp")" != "$TANDREL_WINE_BROWSER" ]; then
      for value in Browsers Mailers; do
        tandrel_wine reg add 'HKCU\Software\Wine\WineBrowser' /v "$value" /t REG_SZ \
          /d "$TANDREL_WINE_BROWSER" /f >/dev/null 2>&1 8>&- || exit 1
      done
      # The registry reaches the disk when the wineserver ends: wait for it, so a
      # prefix marked ready is ready even if this script is stopped right after.
      timeout 60 wineserver -w 2>/dev/null 8>&- || true
      printf '%s' "$TANDREL_WINE_BROWSER" >"$browserStamp"
    fi
    [ -f "$stamp" ] || touch "$stamp"
  ) 8>"$WINEPREFIX.lock"
}

# The prefix's wineserver lingers a few seconds after its last program; waiting for it
# before the display goes keeps Wine's desktop process from losing its X server mid-way.
tandrel_wine_cleanup() {
  timeout 30 wineserver -w 2>/dev/null || true
  tandrel_xvfb_stop
}

fi
