// The Wayland agent's desktop record: input through the route, windows answered as this
// desktop answers them (no interface gives an ordinary program the window list on GNOME;
// KWin gives it to scripts), processes from the POSIX binder.
#include "desktop/wayland/system.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "desktop/posix/processes.h"
#include "desktop/utf.h"
#include "desktop/wayland/binding.h"
#include "desktop/wayland/bus.h"
#include "desktop/wayland/kwin_windows.h"
#include "desktop/wayland/layout.h"
#include "desktop/wayland/mutter_route.h"
#include "desktop/wayland/pause_atspi.h"
#include "desktop/wayland/pause_kglobalaccel.h"
#include "desktop/wayland/portal_route.h"

namespace tandrel {
namespace wayland {
namespace {

constexpr std::string_view noWindowList = "The window list is not available on this desktop.";
constexpr std::string_view sessionEnded =
    "Remote control stopped: this desktop ended its remote-control session.";
constexpr std::string_view sessionRefused = "Remote control could not start on this desktop: ";

// A consent dialog is told of only when the portal's answer takes this long: KDE's answers
// at once (in about 10 ms), GNOME's waits for the person.
constexpr std::chrono::milliseconds consentShownAfter{300};

struct waylandDesktop {
    std::unique_ptr<bus> session;
    binding b;
    std::shared_ptr<pauseHearer> pause;
    // KDE: the Pause key through KWin's global shortcuts, the windows through its scripts.
    std::shared_ptr<pauseShortcut> shortcut;
    std::shared_ptr<kwinWindows> kwin;
    // Since when the portal's start may be waiting for a person; nothing while not.
    std::optional<std::chrono::steady_clock::time_point> consentAsked;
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

// The compositor closed our plain Wayland connection: it has gone.
void layoutGone(waylandDesktop& w, const std::string& why) {
    w.b.keys.reset();
    // The desktop portal does not end its session when the compositor goes (measured with
    // KWin: no Closed, for good), so the compositor's end is the session's end there.
    // (mutter's own route hears its name leave the bus.)
    if (w.b.r.name == "portal" && w.b.ph != binding::phase::off) {
        w.b.r.stop();
        if (w.b.r.ev.lost) w.b.r.ev.lost(why);
    }
}

// The compositor's keymap again after it went away (a restarted compositor): the connection
// is opened without waiting, and the keymap arrives on the io_context.
void reopenLayout(waylandDesktop& w) {
    std::string why;
    w.b.keys = openLayout(why, std::chrono::milliseconds(0));
    if (w.b.keys) attachLayout(w.b.keys, w.ex, [&w](const std::string& gone) { layoutGone(w, gone); });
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
    std::string mutterWhy, portalWhy;
    const bool mutter = openMutterRoute(w.b.r, *w.session, mutterWhy);
    if (!mutter && !openPortalRoute(w.b.r, *w.session, portalWhy)) {
        why = "no way to drive this Wayland desktop: " + mutterWhy + "; " + portalWhy;
        return false;
    }
    // The Pause key: KWin's global shortcuts where they exist, else the accessibility bus.
    std::string pauseWhy, kwinWhy;
    w.shortcut = openPauseShortcut(*w.session, pauseWhy);
    if (!w.shortcut) w.pause = openPauseHearer(*w.session, pauseWhy);
    w.kwin = openKWinWindows(*w.session, kwinWhy);
    line = std::string("Wayland desktop: input through ") +
           (mutter ? "mutter's remote-desktop interface (org.gnome.Mutter.RemoteDesktop)"
                   : "the desktop portal (org.freedesktop.portal.RemoteDesktop)") +
           "; the Pause key " +
           (w.shortcut ? "through a global shortcut of KWin (org.kde.kglobalaccel)"
            : w.pause  ? "through the accessibility bus"
                       : "cannot be heard (" + pauseWhy + ")") +
           "; the window list " + (w.kwin ? "through KWin's scripting" : "is not available");

    d.kind = desktopKind::wayland;
    d.setProcessDPIAware = [] {};
    // The user's own session: no secure desktop apart from it, no integrity levels.
    d.inputDesktopName = []() -> std::optional<std::u16string> { return u"Default"; };
    d.sendSAS = []() -> std::optional<std::string> {
        return std::string("Ctrl+Alt+Del is not available on this desktop (Linux/Wayland).");
    };
    d.messageBox = [](const std::u16string* text, std::u16string_view caption, std::uint32_t) {
        const std::string l = utf16ToUtf8(caption) + ": " + (text ? utf16ToUtf8(*text) : "") + "\n";
        std::fwrite(l.data(), 1, l.size(), stderr);
    };
    bindInput(d, w.b);
    if (w.kwin) bindKWinWindows(d, w.kwin);
    else bindWindows(d);
    bindProcesses(d);
    if (w.pause) {
        w.b.pauseDown = [&w] { return w.pause && pauseSinceLook(*w.pause); };
        w.b.ownPause = [&w] {
            if (w.pause) ownPauseSent(*w.pause);
        };
    }
    if (w.shortcut) {
        w.b.pauseDown = [&w] { return pauseSinceLook(*w.shortcut); };
        w.b.ownPause = [&w] { ownPauseSent(*w.shortcut); };
    }
    // The portal's consent dialog: the helper's input waits in the binding meanwhile.
    w.b.r.ev.consent = [&w](bool waiting) {
        if (waiting) w.consentAsked = std::chrono::steady_clock::now();
        else w.consentAsked.reset();
    };
    d.awaitingConsent = [&w] {
        return w.consentAsked && std::chrono::steady_clock::now() - *w.consentAsked >= consentShownAfter;
    };
    d.controlChanged = [&w](bool on) {
        if (on && w.b.ph == binding::phase::off) {
            w.windowsTold = false;
            if (!w.b.keys && w.attached) reopenLayout(w);
        }
        controlChanged(w.b, on);
        // The Pause key is the agent's only while control is on.
        pauseShortcutWanted(w.shortcut, on);
        kwinWindowsWanted(w.kwin, on);
    };
    d.noticeAfter = [&w](std::string_view command) -> std::optional<std::string> {
        if (command == "text") return takeNotice(w.b);
        if ((command == "wins" || command == "gather") && !w.kwin && !w.windowsTold) {
            w.windowsTold = true;
            return std::string(noWindowList);
        }
        return std::nullopt;
    };
    d.takeOverWays = [&w] {
        takeOver t;
        t.mouse = true;  // the stream's cursor metadata
        t.pauseKey = w.pause != nullptr || w.shortcut != nullptr;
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
    attachLayout(w.b.keys, ex, [&w](const std::string& gone) {
        // The compositor's end shows on the bus too (its name goes); the keymap is asked
        // for again when control is next asked for.
        layoutGone(w, gone);
    });
    // An accessibility bus that goes away takes its keystrokes with it; the hearer then hears
    // nothing more, and the page was told at start what it promises.
    if (w.pause) attachPauseHearer(w.pause, ex, nullptr);
}

}  // namespace wayland
}  // namespace tandrel
