// The Pause key on GNOME: mutter gives ordinary programs no global shortcut (GrabAccelerator
// is refused, and GNOME 43 has no GlobalShortcuts portal), but where the user has turned
// accessibility on, gnome-shell reports keystrokes to the accessibility bus, whose registry
// passes them to a keystroke listener. The agent listens there for Pause alone.
//
// Where accessibility is off nothing is turned on behind the user's back: the agent then
// says that the Pause key cannot stop it here.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "desktop/wayland/bus.h"

namespace tandrel::wayland {

struct pauseHearer;

// Asks the session bus whether accessibility is on and, if so, registers a keystroke
// listener for Pause on the accessibility bus (waited for at most a moment: called before
// the agent serves). Nothing, with the reason in why, when the Pause key cannot be heard.
std::shared_ptr<pauseHearer> openPauseHearer(bus& session, std::string& why);

// From now on keystrokes arrive on ex. gone is told when the accessibility bus goes away.
void attachPauseHearer(const std::shared_ptr<pauseHearer>& h, const boost::asio::any_io_executor& ex,
                       std::function<void(const std::string& why)> gone);

// Whether Pause is down now, or was pressed since the last look (a tap between two looks
// of the 30 ms watcher counts once).
bool pauseSinceLook(pauseHearer& h);

// The agent is about to inject a Pause of its own: presses heard in the next moment are
// its own, not the user's.
void ownPauseSent(pauseHearer& h);

}  // namespace tandrel::wayland
