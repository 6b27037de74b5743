// The window list, focus and gather on KDE Plasma, through KWin's scripting interface
// (org.kde.kwin.Scripting). No Wayland protocol gives an ordinary program the other
// programs' windows, but KWin runs scripts it is handed over D-Bus, and a script may call
// back over D-Bus.
//
// From the first time control goes on, a script of the agent's runs in KWin: it reports the
// windows (title, minimised, type, virtual desktop, frame, stacking order) whenever one of
// them changes, to an object the agent offers on its own bus connection, which accepts
// reports from KWin's connection only. The desktop seam's window queries answer from the last report, at once;
// restore, raise and move go out as small scripts of their own. A script is handed to KWin
// as a memory file (/proc/PID/fd/N), so nothing is written anywhere.
#pragma once

#include <memory>
#include <string>

#include "desktop/desktop.h"
#include "desktop/wayland/bus.h"

namespace tandrel::wayland {

struct kwinWindows;

// Checks that KWin's scripting interface answers (waited for at most a moment: called before
// the agent serves), unloads a script an earlier agent left running, and offers the object
// the scripts report to. Nothing, with the reason in why, when this is no KWin.
std::shared_ptr<kwinWindows> openKWinWindows(bus& session, std::string& why);

// Fills the window operations of d (enumWindows to setForegroundWindow) from w.
void bindKWinWindows(desktop& d, const std::shared_ptr<kwinWindows>& w);

// Control went on (the reporting script is loaded, the first time) or off (commands are no
// longer sent).
void kwinWindowsWanted(const std::shared_ptr<kwinWindows>& w, bool on);

// True once a report has arrived.
bool kwinWindowsKnown(const kwinWindows& w);

}  // namespace tandrel::wayland
