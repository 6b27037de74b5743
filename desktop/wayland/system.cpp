// The Wayland agent's desktop record: input through the route, windows answered as this
// desktop answers them (no interface gives an ordinary program the window list on GNOME),
// processes from the POSIX binder.
#include "desktop/wayland/system.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "desktop/posix/processes.h"
#include "desktop/utf.h"
#include "desktop/wayland/binding.h"
#include "desktop/wayland/bus.h"
#include "desktop/wayland/layout.h"
#include "desktop/wayland/mutter_route.h"
#include "desktop/wayland/pause_atspi.h"

namespace tandrel {
namespace wayland {
namespace {

constexpr std::string_view noWindowList = "The window list is not available on this desktop.";
constexpr std::string_view sessionEnded =
    "Remote control stopped: this desktop ended its remote-control session.";
constexpr std::string_view sessionRefused = "Remote control could not start on this desktop: ";

struct waylandDesktop {
    std::unique_ptr<bus> session;
    binding b;
    std::shared_ptr<pauseHearer> pause;
    boost::asio::any_io_executor ex;
    bool attached = false;
    // The window list's absence is told once per remote-desktop session.
    bool windowsTold = false;
    std::function<void(const std::string&, const std::string&)> ended;
};

waylandDesktop& theDesktop() {
    static waylandDesktop w;
    return w;
}

// The compositor's keymap again after it went away (a restarted compositor): the connection
// is opened without waiting, and the keymap arrives on the io_context.
void reopenLayout(waylandDesktop& w) {
    std::string why;
    w.b.keys = openLayout(why, std::chrono::milliseconds(0));
    if (w.b.keys) attachLayout(w.b.keys, w.ex, [&w](const std::string&) { w.b.keys.reset(); });
}

void bindWindows(desktop& d) {
    // Nothing is listed, so nothing is ever restored, moved or focused.
    d.enumWindows = [](const std::function<bool(hwnd)>&) {};
    d.isWindowVisible = [](hwnd) { return false; };
    d.getWindowLong = [](hwnd, std::int32_t) { return 0; };
    d.dwmCloaked = [](hwnd) -> std::uint32_t { return 0; };
    d.getWindowText = [](hwnd) { return std::u16string(); };
    d.isIconic = [](hwnd) { return false; };
    d.showWindow = [](hwnd, std::int32_t) {};
    d.getWindowRect = [](hwnd) { return rect{}; };
    d.setWindowPos = [](hwnd, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) {};
    d.setForegroundWindow = [](hwnd) {};
}

}  // namespace

bool isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return (type && std::string_view(type) == "wayland") || (display && *display);
}

bool openSystemDesktop(desktop& d, std::string& line, std::string& why) {
    waylandDesktop& w = theDesktop();
    w.b.keys = openLayout(why);
    if (!w.b.keys) return false;
    w.session = openSessionBus(why);
    if (!w.session) return false;
    // The routes in the order tried: those that need no dialog first.
    std::string mutterWhy;
    if (!openMutterRoute(w.b.r, *w.session, mutterWhy)) {
        why = "no way to drive this Wayland desktop: " + mutterWhy;
        return false;
    }
    std::string pauseWhy;
    w.pause = openPauseHearer(*w.session, pauseWhy);
    line = "Wayland desktop: input through mutter's remote-desktop interface"
           " (org.gnome.Mutter.RemoteDesktop); the Pause key " +
           std::string(w.pause ? "through the accessibility bus" : "cannot be heard (" + pauseWhy + ")");

    d.kind = desktopKind::wayland;
    d.setProcessDPIAware = [] {};
    // The user's own session: no secure desktop apart from it, no integrity levels.
    d.inputDesktopName = []() -> std::optional<std::u16string> { return u"Default"; };
    d.foregroundIsHigher = [] { return false; };
    d.sendSAS = []() -> std::optional<std::string> {
        return std::string("Ctrl+Alt+Del is not available on this desktop (Linux/Wayland).");
    };
    d.messageBox = [](const std::u16string* text, std::u16string_view caption, std::uint32_t) {
        const std::string l = utf16ToUtf8(caption) + ": " + (text ? utf16ToUtf8(*text) : "") + "\n";
        std::fwrite(l.data(), 1, l.size(), stderr);
    };
    bindInput(d, w.b);
    bindWindows(d);
    bindProcesses(d);
    if (w.pause) {
        w.b.pauseDown = [&w] { return w.pause && pauseSinceLook(*w.pause); };
        w.b.ownPause = [&w] {
            if (w.pause) ownPauseSent(*w.pause);
        };
    }
    d.controlChanged = [&w](bool on) {
        if (on && w.b.ph == binding::phase::off) {
            w.windowsTold = false;
            if (!w.b.keys && w.attached) reopenLayout(w);
        }
        controlChanged(w.b, on);
    };
    d.noticeAfter = [&w](std::string_view command) -> std::optional<std::string> {
        if (command == "text") return takeNotice(w.b);
        if ((command == "wins" || command == "gather") && !w.windowsTold) {
            w.windowsTold = true;
            return std::string(noWindowList);
        }
        return std::nullopt;
    };
    d.takeOverWays = [&w] {
        takeOver t;
        t.mouse = true;  // the stream's cursor metadata
        t.pauseKey = w.pause != nullptr;
        return t;
    };
    return true;
}

void attachSystemDesktop(const boost::asio::any_io_executor& ex,
                         std::function<void(const std::string& log, const std::string& helper)> ended) {
    waylandDesktop& w = theDesktop();
    w.ex = ex;
    w.attached = true;
    w.ended = std::move(ended);
    w.b.onLost = [&w](const std::string& why) {
        if (w.ended) w.ended("Wayland: " + why + "; remote control is off", std::string(sessionEnded));
    };
    w.b.onFailed = [&w](const std::string& why) {
        if (w.ended)
            w.ended("Wayland: " + why + "; remote control is off", std::string(sessionRefused) + why + ".");
    };
    w.session->lost = [&w](const std::string& why) {
        // Everything of the route went with the bus; a session in progress ends here.
        if (w.b.r.close) w.b.r.close();
        if (w.b.ph != binding::phase::off && w.b.r.ev.lost) w.b.r.ev.lost(why);
    };
    attach(*w.session, ex);
    attachBinding(w.b, ex);
    attachLayout(w.b.keys, ex, [&w](const std::string&) {
        // The compositor's end shows on the bus too (its name goes); the keymap is asked
        // for again when control is next asked for.
        w.b.keys.reset();
    });
    // An accessibility bus that goes away takes its keystrokes with it; the hearer then hears
    // nothing more, and the page was told at start what it promises.
    if (w.pause) attachPauseHearer(w.pause, ex, nullptr);
}

}  // namespace wayland
}  // namespace tandrel
