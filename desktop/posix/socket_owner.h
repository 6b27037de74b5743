// The owner of a local TCP socket on Linux, for the seam's ownUser and socketUser.
#pragma once

#include <span>

#include "desktop/desktop.h"

namespace tandrel {

// What the socket diagnostics (NETLINK_SOCK_DIAG) said of one socket.
struct sockDiagAnswer {
    // The kernel took the question and answered it; false when it could not be asked or
    // gave an error other than "no such socket".
    bool answered = false;
    // The kernel named a socket with these ends, whatever its state.
    bool found = false;
    // The owner's uid, when the socket has one for sure: connected (ESTABLISHED, with an
    // inode) or listening, as asked.
    std::optional<std::uint32_t> uid;
};

// Reads the kernel's reply to the look-up of the socket with these ends. An answer for a
// socket of another state or other ends, or of a closed socket (a time-wait entry, in
// FIN_WAIT2 or TIME_WAIT, which the kernel gives uid 0 and inode 0), carries no uid. An
// IPv6 socket that speaks IPv4 (its ends are IPv4-mapped) is the IPv4 socket it is.
sockDiagAnswer readSockDiagReply(std::span<const char> reply, const tcpEnds& socket);

// Asks the socket diagnostics for the socket with exactly these ends (for a listener: the
// one the kernel would give a connection to the local end).
sockDiagAnswer askSockDiag(const tcpEnds& socket);

// Fills ownUser (the effective uid) and socketUser (the socket diagnostics, and
// /proc/net/tcp only where the diagnostics cannot be used at all).
void bindSocketOwner(desktop& d);

}  // namespace tandrel
