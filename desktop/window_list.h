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

// UTF-16 to UTF-8, a lone surrogate becoming U+FFFD; stops at the first NUL.
std::string utf16ToUtf8(std::u16string_view units);
// UTF-8 to UTF-16, an invalid byte becoming U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

}  // namespace tandrel
