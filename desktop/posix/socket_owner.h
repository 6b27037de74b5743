// The owner of a local TCP socket on Linux, for the seam's ownUser and socketUser.
#pragma once

#include "desktop/desktop.h"

namespace tandrel {

// The uid owning the socket with exactly these ends, from the socket diagnostics
// (NETLINK_SOCK_DIAG); nothing when the kernel does not answer or knows no such socket.
std::optional<std::uint32_t> socketUidByNetlink(const tcpEnds& socket);

// Fills ownUser (the effective uid) and socketUser (the socket diagnostics, and
// /proc/net/tcp when they give no answer).
void bindSocketOwner(desktop& d);

}  // namespace tandrel
