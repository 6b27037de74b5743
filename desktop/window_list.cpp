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

gathering gatherStart(desktop& d) {
    gathering g;
    g.list = windows(d).list;
    return g;
}

std::optional<std::chrono::milliseconds> gatherStep(desktop& d, gathering& g,
                                                    std::chrono::steady_clock::time_point now) {
    const screenSize s = screen(d);
    // The sizes are at most 7/10 of a 32-bit metric, so they fit in 32 bits.
    const auto w = static_cast<std::int32_t>(s.w * 7 / 10);
    const auto h = static_cast<std::int32_t>(s.h * 7 / 10);
    for (; g.next < g.list.size(); ++g.next) {
        const win& each = g.list[g.next];
        if (g.restoring) {
            // Looked at again after a wait: restored once no longer minimised and still.
            bool rest = now - g.since >= restoreWait;
            if (!rest && !d.isIconic(each.H)) {
                const rect r = d.getWindowRect(each.H);
                const bool same = g.last && r.left == g.last->left && r.top == g.last->top &&
                                  r.right == g.last->right && r.bottom == g.last->bottom;
                if (!same) {
                    g.last = r;
                    g.changed = now;
                } else if (now - g.changed >= d.restoreQuiet) {
                    rest = true;
                }
            }
            if (!rest) return restorePoll;
            g.restoring = false;
            g.last.reset();
        } else if (each.Min) {
            d.showWindow(each.H, swRestore);
            if (d.restoreQuiet > std::chrono::milliseconds{0}) {
                g.restoring = true;
                g.since = g.changed = now;
                return restorePoll;
            }
        }
        const rect r = d.getWindowRect(each.H);
        if (r.right >= 1 && r.left < s.w && r.bottom >= 1 && r.top < s.h) continue;
        const auto offset = static_cast<std::int32_t>((g.count % 10) * 40);
        d.setWindowPos(each.H, offset, offset, w, h, swpNoZOrderNoActivate);
        ++g.count;
    }
    return std::nullopt;
}

}  // namespace tandrel
