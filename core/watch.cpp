#include "core/watch.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/status_stream.h"

namespace tandrel {
namespace {

constexpr std::int64_t tolerance = 3;  // pixels; 3 or less in both axes is the same place
constexpr auto moveMemory = 500ms;
constexpr auto pauseTime = 3s;  // how long a local move pauses the helper
constexpr std::int32_t pauseKey = 19;

constexpr const char* secureText = "Input blocked: Windows is showing a secure screen.";
constexpr const char* adminText = "Input blocked: a window running as administrator is in front.";
// The names of the switch and the button are the dialog's own (GNOME's portal).
constexpr const char* consentText =
    "Waiting for the person at this computer to allow remote control: they must switch on "
    "\"Allow remote interaction\", then click \"Share\". Your input is kept until then.";

bool near(std::int64_t a, std::int64_t b) { return (a > b ? a - b : b - a) <= tolerance; }

bool isDefaultDesktop(std::u16string_view name) {
    constexpr std::u16string_view want = u"default";
    if (name.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const char16_t c = name[i];
        if ((c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c) != want[i]) return false;
    }
    return true;
}

}  // namespace

void watchTick(server& s) {
    if (const std::string_view name = s.status(); name != s.state) publish(s, std::string(name));
    if (!s.enabled) return;  // nothing is read from the desktop while control is off

    const blockKind was = s.blocked;
    s.blocked = blockedBy(s.d);
    const std::optional<point> p = s.d.getCursorPos();
    if (static_cast<std::uint16_t>(s.d.getAsyncKeyState(pauseKey)) & 0x8000u) {
        s.enabled = false;
        s.blocked = blockKind::none;
        s.releaseAll();
        if (s.d.controlChanged) s.d.controlChanged(false);
        s.send({{"t", "kill"}});
        return;
    }
    // A failed read is never a local move. While a secure screen is up, a position read
    // belongs to that screen (or is made up, as (0, 0)), so it is not one either; and
    // once any block has ended, the first good position starts the comparisons afresh.
    const bool usable = p && s.blocked != blockKind::secureScreen;
    if (usable && s.rebase && s.blocked == blockKind::none) {
        s.lastX = p->x;
        s.lastY = p->y;
        s.rebase = false;
    } else if (usable && hostMoved(s, p->x, p->y)) {
        s.pausedTill = s.now() + pauseTime;
        s.releaseAll();
        s.send({{"ms", 3000}, {"t", "paused"}});
    }
    if (s.blocked != blockKind::none) s.rebase = true;
    // Told once when a block begins or changes kind, never again while it lasts.
    if (s.blocked != was && s.blocked != blockKind::none)
        s.send({{"m", std::string(s.blocked == blockKind::secureScreen ? secureText
                                  : s.blocked == blockKind::adminWindow ? adminText
                                                                        : consentText)},
                {"t", "err"}});
}

blockKind blockedBy(desktop& d) {
    if (d.awaitingConsent && d.awaitingConsent()) return blockKind::consent;
    // The user's own desktop is "Default"; object names do not depend on case.
    const std::optional<std::u16string> name = d.inputDesktopName();
    if (!name || !isDefaultDesktop(*name)) return blockKind::secureScreen;
    return d.foregroundIsHigher() ? blockKind::adminWindow : blockKind::none;
}

bool hostMoved(server& s, std::int64_t x, std::int64_t y) {
    if (near(x, s.lastX) && near(y, s.lastY)) return false;
    s.lastX = x;
    s.lastY = y;
    const timePoint now = s.now();
    // Newest first: past the first stale entry every older one is stale too.
    for (auto m = s.recent.rbegin(); m != s.recent.rend() && now - m->t < moveMemory; ++m)
        if (near(x, m->x) && near(y, m->y)) return false;
    return true;
}

}  // namespace tandrel
