// The local user's top-level windows: the list the helper sees, focus, and gathering
// off-screen windows back onto the primary screen.
#pragma once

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
void gather(desktop& d);

}  // namespace tandrel
