// The primary monitor as a plain Wayland client sees the outputs (wl_output), for a route
// that learns its stream's size only once a session has started (the desktop portal): the
// pointer arithmetic and the watcher need the size before the first command. The stream's
// own size replaces it once known.
#pragma once

#include <chrono>
#include <optional>

#include "desktop/wayland/route.h"

namespace tandrel::wayland {

// Connects to the compositor of WAYLAND_DISPLAY for a moment (at most wait) and returns the
// monitor at the origin of the compositor's space (else the first one), in pixels of its
// current mode, turned as the monitor is turned. Nothing when no output is told in time.
std::optional<monitorInfo> readPrimaryOutput(std::chrono::milliseconds wait);

}  // namespace tandrel::wayland
