// Who is at the other end of a loopback connection: the agent serves only its own user, as
// the loopback port is open to every user of the machine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace tandrel {

// The owner of the socket with these ends: the process that the TCP table names for it and
// that process's user (see ownerOfOpened); where no process of this system owns it (a pid
// of 0: under Wine, a program of the host), the kernel's own socket table (socketUser).
// Nothing when neither tells.
std::optional<std::string> socketOwner(const desktop& d, const tcpEnds& socket);

// The user of the process opened by the pid that the table's row first named for the
// socket, if that process is the socket's owner: the table read while it was held open
// still has the same row (same creation time) naming that pid, and the process is not
// younger than the socket. A pid is reused once its process has ended: a process created
// after the socket was bound took the pid of the socket's creator, and owns nothing.
// Where the table gives no creation time (0, as under Wine) the pid alone tells, as it
// always did.
std::optional<std::string> ownerOfOpened(const tcpOwnerRow& first, const openedProcess& opened,
                                         const tcpEnds& socket);

// True only when the socket's owner is known and is the agent's own user. Anything unknown
// (the connection already gone, a process that cannot be opened) counts as someone else.
bool ownedByAgentUser(const desktop& d, const tcpEnds& socket);

// The row of the table for the socket with exactly these ends (for a listener: the one
// listening on that address or on every address), or null.
const tcpOwnerRow* findTcpRow(const std::vector<tcpOwnerRow>& rows, const tcpEnds& socket);

// The uid of the socket with exactly these ends in the text of /proc/net/tcp (for a
// listener: the one listening on that address or on every address), or nothing; also for a
// connection that is not ESTABLISHED or has no inode, which the kernel may list with uid 0
// whoever owned it.
std::optional<std::string> uidInProcNetTcp(std::string_view table, const tcpEnds& socket);

}  // namespace tandrel
