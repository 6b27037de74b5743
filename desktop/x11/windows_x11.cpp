// PLACEHOLDER, so that the X11 agent links and starts: the EWMH window operations come
// from their own branch. This one lists no window and acts on none.
#include "desktop/x11/windows_x11.h"

namespace tandrel::x11 {

void bindWindows(desktop& d, connection&) {
    d.enumWindows = [](const std::function<bool(hwnd)>&) {};
    d.isWindowVisible = [](hwnd) { return false; };
    d.getWindowLong = [](hwnd, std::int32_t) { return std::int32_t{0}; };
    d.dwmCloaked = [](hwnd) { return std::uint32_t{0}; };
    d.getWindowText = [](hwnd) { return std::u16string(); };
    d.isIconic = [](hwnd) { return false; };
    d.showWindow = [](hwnd, std::int32_t) {};
    d.getWindowRect = [](hwnd) { return rect{}; };
    d.setWindowPos = [](hwnd, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                        std::uint32_t) {};
    d.setForegroundWindow = [](hwnd) {};
}

}  // namespace tandrel::x11
