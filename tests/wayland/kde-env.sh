# Sourced by the scripts that run the Linux agent on KDE Plasma's compositor: a private
# runtime folder, configuration folders and session bus, PipeWire with WirePlumber, a
# headless kwin_wayland, and the desktop portal with KDE's backend, D-Bus-activated as in a
# Plasma session. Nothing touches a display, a bus or a file of the caller's.
#
#   source tests/wayland/kde-env.sh
#   tandrel_kde_start [--no-portal]  # 1280x800; sets XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS,
#                                    # WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP=KDE and returns once
#                                    # KWin, its global shortcuts and the portal answer
#   tandrel_kde_stop                 # stops everything started (by pid), the bus-activated
#                                    # services included, and removes the folder
#
# --no-portal leaves the portal out of the bus (a test then offers its own on that name).
# TANDREL_KDE_OUTPUTS=2 gives KWin two 1280x800 outputs side by side (KDE's 5.27 portal then
# shares both as one 2560x800 stream; see desktop/wayland/README.md).
# The caller installs its own trap, e.g. `trap tandrel_kde_stop EXIT`. Logs are in
# $TANDREL_WL_DIR/*.log.
#
# /usr/bin/kwin_wayland carries the file capability cap_sys_resource, which a container
# cannot grant, so it does not start; a copy (cp drops the capability) does.

# shellcheck source=wayland-env.sh
source "$(dirname "${BASH_SOURCE[0]}")/wayland-env.sh"

if [ -z "${TANDREL_KDE_ENV_LOADED:-}" ]; then
TANDREL_KDE_ENV_LOADED=1

# The services the bus may start: the portal, KDE's backend and the permission store only
# (no document portal with its FUSE mount, no GTK backend, no gvfs for WirePlumber).
tandrel_kde_services() {
  local dir=$1 portal=$2 s
  mkdir -p "$dir"
  [ "$portal" = 1 ] || return 0
  for s in org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.kde \
    org.freedesktop.impl.portal.PermissionStore; do
    grep -v '^SystemdService=' "/usr/share/dbus-1/services/$s.service" >"$dir/$s.service"
  done
}

tandrel_kde_start() {
  local portal=1
  if [ "${1:-}" = --no-portal ]; then portal=0; fi
  if [ -n "$TANDREL_WL_DIR" ]; then return 0; fi
  local v
  TANDREL_WL_SAVED=""
  for v in XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY DBUS_SYSTEM_BUS_ADDRESS \
    DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
    XDG_STATE_HOME; do
    if [ -n "${!v+x}" ]; then TANDREL_WL_SAVED+="export $v=$(printf %q "${!v}"); "; fi
  done
  TANDREL_WL_DIR=$(mktemp -d /tmp/tandrel-kde.XXXXXX)
  chmod 700 "$TANDREL_WL_DIR"
  export XDG_RUNTIME_DIR=$TANDREL_WL_DIR
  unset DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE DBUS_SYSTEM_BUS_ADDRESS
  # KWin writes kwinrc, and its global shortcuts kglobalshortcutsrc; the permission store
  # its database: all of them here.
  export XDG_CONFIG_HOME=$TANDREL_WL_DIR/config XDG_DATA_HOME=$TANDREL_WL_DIR/data \
    XDG_CACHE_HOME=$TANDREL_WL_DIR/cache XDG_STATE_HOME=$TANDREL_WL_DIR/state
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  export XDG_CURRENT_DESKTOP=KDE
  local name="wl-tandrel-kde-$$"

  tandrel_kde_services "$TANDREL_WL_DIR/services" "$portal"
  cat >"$TANDREL_WL_DIR/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><keep_umask/>
<listen>unix:path=$TANDREL_WL_DIR/bus</listen><auth>EXTERNAL</auth>
<servicedir>$TANDREL_WL_DIR/services</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
EOF
  # What the services it starts need: the compositor to reach, and Qt on Wayland (the
  # portal's backend is a Qt program; Qt 5 would try X11 first).
  tandrel_wl_spawn dbus env WAYLAND_DISPLAY="$name" QT_QPA_PLATFORM=wayland \
    dbus-daemon --config-file="$TANDREL_WL_DIR/session.conf" --nofork --nopidfile
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$TANDREL_WL_DIR/bus"
  tandrel_wl_until 50 test -S "$TANDREL_WL_DIR/bus" || { tandrel_kde_fail "no session bus"; return 1; }

  tandrel_wl_spawn pipewire pipewire
  tandrel_wl_until 50 test -S "$TANDREL_WL_DIR/pipewire-0" || { tandrel_kde_fail "pipewire did not start"; return 1; }
  tandrel_wl_spawn wireplumber wireplumber

  cp /usr/bin/kwin_wayland "$TANDREL_WL_DIR/kwin_wayland"
  tandrel_wl_spawn compositor env KWIN_COMPOSE=Q "$TANDREL_WL_DIR/kwin_wayland" --virtual \
    --width 1280 --height 800 ${TANDREL_KDE_OUTPUTS:+--output-count $TANDREL_KDE_OUTPUTS} --socket "$name" --no-lockscreen
  TANDREL_WL_COMPOSITOR_PID=$TANDREL_WL_LAST_PID
  if ! tandrel_wl_until 150 test -S "$TANDREL_WL_DIR/$name"; then
    tandrel_kde_fail "kwin_wayland did not open its Wayland socket"
    return 1
  fi
  local n
  for n in org.kde.KWin org.kde.kglobalaccel; do
    tandrel_wl_until 150 tandrel_wl_has_name "$n" || { tandrel_kde_fail "kwin_wayland did not offer $n"; return 1; }
  done
  tandrel_wl_until 50 pw-cli info 0 || { tandrel_kde_fail "pipewire does not answer"; return 1; }
  export WAYLAND_DISPLAY=$name
  if [ "$portal" = 1 ]; then
    # In a Plasma session the portal runs from the start; here it is started now, once.
    if ! tandrel_wl_until 100 busctl --user get-property org.freedesktop.portal.Desktop \
      /org/freedesktop/portal/desktop org.freedesktop.portal.RemoteDesktop AvailableDeviceTypes; then
      tandrel_kde_fail "the desktop portal offers no remote desktop"
      return 1
    fi
  fi
  return 0
}

# Every process that holds a name or a connection on the private bus, but the daemon.
tandrel_kde_bus_pids() {
  busctl --user list --no-legend 2>/dev/null | awk '$2 ~ /^[0-9]+$/ {print $2}' | sort -un
}

tandrel_kde_fail() {
  echo "kde-env: $1" >&2
  local f
  for f in "$TANDREL_WL_DIR"/*.log; do
    [ -s "$f" ] || continue
    echo "--- $(basename "$f")" >&2
    tail -n 20 "$f" >&2
  done
  tandrel_kde_stop
  return 1
}

tandrel_kde_stop() {
  local pid known p
  if [ -n "$TANDREL_WL_DIR" ] && [ -S "$TANDREL_WL_DIR/bus" ]; then
    # The services the bus started are no children of this shell: stopped by the pids the
    # bus gives for them.
    for pid in $(tandrel_kde_bus_pids); do
      known=0
      for p in "${TANDREL_WL_PIDS[@]}"; do [ "$p" = "$pid" ] && known=1; done
      [ "$pid" = "$$" ] && known=1
      [ $known = 0 ] || continue
      # A process that has ended meanwhile has no environment to read.
      if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null |
        grep -qx "DBUS_SESSION_BUS_ADDRESS=unix:path=$TANDREL_WL_DIR/bus.*"; then
        kill "$pid" 2>/dev/null || true
      fi
    done
  fi
  # What the caller had is put back by tandrel_wl_stop (TANDREL_WL_SAVED).
  unset XDG_CURRENT_DESKTOP XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
  tandrel_wl_stop
}

fi
