// The local user's top-level windows: the list the helper sees, focus, and gathering
// off-screen windows back onto the primary screen.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"

namespace tandrel {

struct win {
    hwnd H = 0;
    std::string Title;  // UTF-8
    bool Min = false;
};

struct windowList {
    std::vector<win> list;
    std::vector<hwnd> handles;  // the same windows, in the same order
};

windowList windows(desktop& d);
void focus(desktop& d, hwnd h);

// Gathering brings every window that lies wholly off the primary screen back onto it, in a
// cascade, restoring the minimised ones first. It runs in steps, because a window manager
// may take its time to restore a window and the agent must not stop meanwhile: after each
// wait that gatherStep returns it is called again, until it returns nothing.
struct gathering {
    std::vector<win> list;
    std::size_t next = 0;   // the window to look at
    std::int64_t count = 0; // windows moved so far
    // The window being restored (next): since when, its rectangle when last read, and
    // when that last changed.
    bool restoring = false;
    std::chrono::steady_clock::time_point since{};
    std::optional<rect> last;
    std::chrono::steady_clock::time_point changed{};
};

// A restored window whose rectangle has not come to rest by then is moved as it is.
inline constexpr std::chrono::milliseconds restoreWait{600};
// How often a window being restored is looked at.
inline constexpr std::chrono::milliseconds restorePoll{5};

gathering gatherStart(desktop& d);
std::optional<std::chrono::milliseconds> gatherStep(desktop& d, gathering& g,
                                                    std::chrono::steady_clock::time_point now);

}  // namespace tandrel
