// The Pause key on KDE Plasma: a global shortcut of KWin's org.kde.kglobalaccel (a
// component action of the agent's, with Pause as its key), whose globalShortcutPressed
// signal the agent listens for.
//
// A global shortcut takes its key from every program, and kglobalaccel keeps it after the
// program that set it has gone (measured on KWin 5.27: Pause never reached a client again
// once the program had ended without unregistering it). So the shortcut exists only while
// control is on; it is unregistered when control goes off, and a leftover of an agent that
// ended meanwhile is removed when the next one starts. While it exists, kglobalaccel also
// writes it to the user's kglobalshortcutsrc; the unregistering removes it from there.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "desktop/wayland/bus.h"

namespace tandrel::wayland {

struct pauseShortcut;

// Checks that kglobalaccel answers (waited for at most a moment: called before the agent
// serves) and removes a leftover shortcut of an earlier agent. Nothing, with the reason in
// why, when there is no kglobalaccel.
std::shared_ptr<pauseShortcut> openPauseShortcut(bus& session, std::string& why);

// Control went on (the shortcut is set) or off (it is removed, and the key is the user's
// again). Answers arrive on the bus's io_context.
void pauseShortcutWanted(const std::shared_ptr<pauseShortcut>& p, bool on);

// Whether Pause is down now, or was pressed since the last look (a tap between two looks
// of the 30 ms watcher counts once).
bool pauseSinceLook(pauseShortcut& p);

// The agent is about to inject a Pause of its own: a press heard in the next moment is
// its own, not the user's.
void ownPauseSent(pauseShortcut& p);

// True while kglobalaccel holds Pause for the agent (set, and not taken by another action).
bool pauseShortcutHeld(const pauseShortcut& p);

}  // namespace tandrel::wayland
