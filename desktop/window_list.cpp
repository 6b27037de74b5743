// The window list, focus and gather.
#include "desktop/window_list.h"

#include <cstdint>

#include "desktop/input.h"
#include "desktop/utf.h"

namespace tandrel {
namespace {

constexpr std::int32_t gwlExStyle = -20;
constexpr std::int32_t wsExToolWindow = 0x80;
constexpr std::int32_t swRestore = 9;
constexpr std::uint32_t swpNoZOrderNoActivate = 0x14;

}  // namespace

windowList windows(desktop& d) {
    windowList result;
    d.enumWindows([&](hwnd h) {
        if (!d.isWindowVisible(h)) return true;
        if (d.getWindowLong(h, gwlExStyle) & wsExToolWindow) return true;
        if (d.dwmCloaked(h) != 0) return true;
        const std::u16string title = d.getWindowText(h);
        if (title.empty()) return true;
        const bool minimised = d.isIconic(h);
        result.list.push_back(win{h, utf16ToUtf8(title), minimised});
        result.handles.push_back(h);
        return true;  // always to the last window
    });
    return result;
}

void focus(desktop& d, hwnd h) {
    if (d.isIconic(h)) d.showWindow(h, swRestore);
    d.setForegroundWindow(h);
}

void gather(desktop& d) {
    const screenSize s = screen(d);
    const windowList ws = windows(d);
    // The sizes are at most 7/10 of a 32-bit metric, so they fit in 32 bits.
    const auto w = static_cast<std::int32_t>(s.w * 7 / 10);
    const auto h = static_cast<std::int32_t>(s.h * 7 / 10);
    std::int64_t count = 0;
    for (const win& each : ws.list) {
        if (each.Min) d.showWindow(each.H, swRestore);
        const rect r = d.getWindowRect(each.H);
        if (r.right >= 1 && r.left < s.w && r.bottom >= 1 && r.top < s.h) continue;
        const auto offset = static_cast<std::int32_t>((count % 10) * 40);
        d.setWindowPos(each.H, offset, offset, w, h, swpNoZOrderNoActivate);
        ++count;
    }
}

}  // namespace tandrel
