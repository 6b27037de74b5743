// The standard route: the desktop portal's org.freedesktop.portal.RemoteDesktop with a
// ScreenCast source of one monitor (cursor as metadata). KDE Plasma's backend grants it at
// once (with a notification); GNOME's shows a dialog every session, so on GNOME it is only
// the route when mutter's own interface is absent.
//
// A session: CreateSession, SelectDevices (keyboard and pointer), ScreenCast.SelectSources
// (one monitor, cursor_mode 4 = metadata: the portal's modes are bits), Start; each call is
// answered by its Request's Response signal. Start may wait for a person to answer a
// dialog: the route tells the binding (ev.consent) and simply answers later. Then
// OpenPipeWireRemote gives the descriptor for the cursor stream. Input goes to the Notify*
// methods, each with an options dict. The session ends with Session.Close, when the portal
// closes it, or when this agent's bus connection ends.
//
// Where the portal can keep a grant (RemoteDesktop version 2: persist_mode 2), the restore
// token it gives is kept in memory only and offered to the next session of this process.
#pragma once

#include <string>

#include "desktop/wayland/bus.h"
#include "desktop/wayland/route.h"

namespace tandrel::wayland {

// Checks that the portal offers a remote desktop with a keyboard and a pointer and a
// screen cast of a monitor (their properties, waited for at most a moment: called before
// the agent serves; the first call may start the portal). Then fills r. False, with the
// reason for the log in why, when the portal or its remote desktop is absent. b must
// outlive r.
bool openPortalRoute(route& r, bus& b, std::string& why);

}  // namespace tandrel::wayland
