# Sourced by the scripts that run the Linux agent on a real Wayland compositor: a private
# runtime folder and session bus, PipeWire with WirePlumber, and a headless mutter (or
# gnome-shell) that never touches a display someone is looking at.
#
#   source tests/wayland/wayland-env.sh
#   tandrel_wl_start [WxH ...]  # default one monitor of 1280x800; sets XDG_RUNTIME_DIR,
#                               # DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY and returns once
#                               # the compositor's remote-desktop interface answers
#   tandrel_wl_stop             # stops everything started (by pid) and removes the folder
#   tandrel_wl_stop_compositor  # stops only the compositor, as when it crashes
#
# TANDREL_WL_SHELL=gnome-shell runs gnome-shell instead of bare mutter (it needs a private
# system bus for logind, and brings the accessibility bus); TANDREL_WL_A11Y=1 turns
# accessibility on for it. Logs are in $TANDREL_WL_DIR/*.log.
# The caller installs its own trap, e.g. `trap tandrel_wl_stop EXIT`.

if [ -z "${TANDREL_WL_ENV_LOADED:-}" ]; then
TANDREL_WL_ENV_LOADED=1
TANDREL_WL_DIR=""
TANDREL_WL_PIDS=()          # started in this order, stopped in the reverse
TANDREL_WL_COMPOSITOR_PID=""
TANDREL_WL_LAST_PID=""
TANDREL_WL_SAVED=""

# Waits up to $1 tenths of a second for the command after it to succeed.
tandrel_wl_until() {
  local tenths=$1 i
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

tandrel_wl_has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# Starts a program in the background with its output in $TANDREL_WL_DIR/$1.log.
tandrel_wl_spawn() {
  local name=$1
  shift
  "$@" >"$TANDREL_WL_DIR/$name.log" 2>&1 &
  TANDREL_WL_PIDS+=("$!")
  TANDREL_WL_LAST_PID=$!
}

tandrel_wl_fail() {
  echo "wayland-env: $1" >&2
  local f
  for f in "$TANDREL_WL_DIR"/*.log; do
    [ -s "$f" ] || continue
    echo "--- $(basename "$f")" >&2
    tail -n 20 "$f" >&2
  done
  tandrel_wl_stop
  return 1
}

tandrel_wl_start() {
  local shell=${TANDREL_WL_SHELL:-mutter} size monitors=() name
  [ $# -gt 0 ] || set -- 1280x800
  for size in "$@"; do monitors+=(--virtual-monitor "$size"); done
  if [ -n "$TANDREL_WL_DIR" ]; then return 0; fi
  local v
  TANDREL_WL_SAVED=""
  for v in XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY DBUS_SYSTEM_BUS_ADDRESS \
    DISPLAY XDG_SESSION_TYPE GSETTINGS_BACKEND XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
    XDG_STATE_HOME; do
    if [ -n "${!v+x}" ]; then TANDREL_WL_SAVED+="export $v=$(printf %q "${!v}"); "; fi
  done
  TANDREL_WL_DIR=$(mktemp -d /tmp/tandrel-wl.XXXXXX)
  chmod 700 "$TANDREL_WL_DIR"
  export XDG_RUNTIME_DIR=$TANDREL_WL_DIR
  # Nothing of the caller's desktop: no X display for mutter to take over, no bus of theirs,
  # and no settings, state or cache of theirs, which another run beside this one would share.
  unset DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE
  export XDG_CONFIG_HOME=$TANDREL_WL_DIR/config XDG_DATA_HOME=$TANDREL_WL_DIR/data \
    XDG_CACHE_HOME=$TANDREL_WL_DIR/cache XDG_STATE_HOME=$TANDREL_WL_DIR/state
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"

  if [ "$shell" = gnome-shell ]; then
    # GSettings in a key file of the private folder: nothing is read from or written to
    # the caller's dconf, and the suite can set what gnome-shell reads.
    export GSETTINGS_BACKEND=keyfile
    mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
    {
      echo "[org/gnome/desktop/interface]"
      if [ "${TANDREL_WL_A11Y:-0}" = 1 ]; then echo "toolkit-accessibility=true"; fi
    } >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
  fi
  tandrel_wl_spawn dbus dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$TANDREL_WL_DIR/bus"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$TANDREL_WL_DIR/bus"
  tandrel_wl_until 50 test -S "$TANDREL_WL_DIR/bus" || { tandrel_wl_fail "no session bus"; return 1; }
  if [ "$shell" = gnome-shell ]; then
    # gnome-shell asks logind for the session on the system bus; an empty one is enough.
    cat >"$TANDREL_WL_DIR/system.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$TANDREL_WL_DIR/system_bus</listen>
<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
EOF
    tandrel_wl_spawn sysbus dbus-daemon --config-file="$TANDREL_WL_DIR/system.conf" --nofork \
      --nopidfile
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$TANDREL_WL_DIR/system_bus"
    tandrel_wl_until 50 test -S "$TANDREL_WL_DIR/system_bus" ||
      { tandrel_wl_fail "no system bus"; return 1; }
  fi

  tandrel_wl_spawn pipewire pipewire
  tandrel_wl_until 50 test -S "$TANDREL_WL_DIR/pipewire-0" || { tandrel_wl_fail "pipewire did not start"; return 1; }
  tandrel_wl_spawn wireplumber wireplumber

  name="wl-tandrel-$$"
  if [ "$shell" = gnome-shell ]; then
    tandrel_wl_spawn compositor gnome-shell --headless --wayland --no-x11 \
      --wayland-display="$name" "${monitors[@]}"
  else
    tandrel_wl_spawn compositor mutter --headless --wayland --no-x11 \
      --wayland-display="$name" "${monitors[@]}"
  fi
  TANDREL_WL_COMPOSITOR_PID=$TANDREL_WL_LAST_PID
  # Ready once the Wayland socket exists and the remote-desktop interface has its name.
  if ! tandrel_wl_until 150 test -S "$TANDREL_WL_DIR/$name"; then
    tandrel_wl_fail "$shell did not open its Wayland socket"
    return 1
  fi
  if ! tandrel_wl_until 150 tandrel_wl_has_name org.gnome.Mutter.RemoteDesktop; then
    tandrel_wl_fail "$shell did not offer org.gnome.Mutter.RemoteDesktop"
    return 1
  fi
  if ! tandrel_wl_until 50 pw-cli info 0; then
    tandrel_wl_fail "pipewire does not answer"
    return 1
  fi
  export WAYLAND_DISPLAY=$name
  return 0
}

tandrel_wl_kill() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  { wait "$pid"; } 2>/dev/null || true
}

tandrel_wl_stop_compositor() {
  tandrel_wl_kill "$TANDREL_WL_COMPOSITOR_PID"
}

tandrel_wl_stop() {
  local i
  for ((i = ${#TANDREL_WL_PIDS[@]} - 1; i >= 0; i--)); do
    tandrel_wl_kill "${TANDREL_WL_PIDS[$i]}"
  done
  TANDREL_WL_PIDS=()
  TANDREL_WL_COMPOSITOR_PID=""
  if [ -n "$TANDREL_WL_DIR" ]; then rm -rf "$TANDREL_WL_DIR"; fi
  TANDREL_WL_DIR=""
  unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY DBUS_SYSTEM_BUS_ADDRESS \
    GSETTINGS_BACKEND XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
  if [ -n "$TANDREL_WL_SAVED" ]; then eval "$TANDREL_WL_SAVED"; fi
  TANDREL_WL_SAVED=""
}

fi
