// The Wayland agent's desktop: systemDesktop() filled through the first route that answers
// on the session's compositor, with the same operations the X11 binding gives.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop.h"

namespace tandrel::wayland {

// A Wayland session: WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE says wayland.
bool isWaylandSession();

// Opens the session bus and the compositor, and fills d through the first route that
// answers (mutter's own remote desktop today). Waits only a moment (called before the agent
// serves). On success, line names the binding and the route for the log; on failure, why
// says what is missing.
bool openSystemDesktop(desktop& d, std::string& line, std::string& why);

// From now on the connections are driven by ex. ended is called when a session that was
// live (or starting) ends by itself: with a line for the log and a text for the helper.
void attachSystemDesktop(const boost::asio::any_io_executor& ex,
                         std::function<void(const std::string& log, const std::string& helper)> ended);

}  // namespace tandrel::wayland
