#include "desktop/peer_user.h"

#include <bit>
#include <charconv>

namespace tandrel {
namespace {

// A host-order value as the tables store its network-order bytes, read as a native integer.
std::uint32_t asStored32(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little)
        return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    return v;
}

std::uint32_t asStored16(std::uint16_t v) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::uint32_t>(((v >> 8) & 0xFFu) | ((v & 0xFFu) << 8));
    return v;
}

std::optional<std::uint32_t> hexNumber(std::string_view s) {
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// "0100007F:BAB7": the address as stored (network bytes read natively), the port in host order.
bool sameEnd(std::string_view field, std::uint32_t addr, std::uint16_t port) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    const auto a = hexNumber(field.substr(0, colon));
    const auto p = hexNumber(field.substr(colon + 1));
    return a && p && *a == asStored32(addr) && *p == port;
}

// The local end of a listener in /proc/net/tcp that takes connections to addr:port: bound
// to that address or to every address.
bool listensFor(std::string_view field, std::uint32_t addr, std::uint16_t port) {
    return sameEnd(field, addr, port) || sameEnd(field, 0, port);
}

// MIB_TCP_STATE_LISTEN and MIB_TCP_STATE_ESTAB of the Windows table.
constexpr std::uint32_t tableListen = 2;
constexpr std::uint32_t tableEstablished = 5;

// A socket that is neither connected nor listening may outlive its process: its owner is
// no longer known.
bool ownerStillKnown(const tcpOwnerRow& row, const tcpEnds& socket) {
    return row.state == (socket.listener() ? tableListen : tableEstablished);
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

const tcpOwnerRow* findTcpRow(const std::vector<tcpOwnerRow>& rows, const tcpEnds& socket) {
    for (const tcpOwnerRow& r : rows) {
        if ((r.localPort & 0xFFFFu) != asStored16(socket.localPort)) continue;
        if (socket.listener()) {
            if (r.state == tableListen && (r.localAddr == asStored32(socket.localAddr) || r.localAddr == 0))
                return &r;
        } else if (r.localAddr == asStored32(socket.localAddr) &&
                   r.remoteAddr == asStored32(socket.remoteAddr) &&
                   (r.remotePort & 0xFFFFu) == asStored16(socket.remotePort)) {
            return &r;
        }
    }
    return nullptr;
}

std::optional<std::string> uidInProcNetTcp(std::string_view table, const tcpEnds& socket) {
    while (!table.empty()) {
        const std::size_t eol = table.find('\n');
        const std::string_view line = table.substr(0, eol);
        table.remove_prefix(eol == std::string_view::npos ? table.size() : eol + 1);
        const auto w = words(line);
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (w.size() < 10) continue;
        if (socket.listener()) {
            if (w[3] != "0A" || !listensFor(w[1], socket.localAddr, socket.localPort)) continue;
        } else {
            if (!sameEnd(w[1], socket.localAddr, socket.localPort) ||
                !sameEnd(w[2], socket.remoteAddr, socket.remotePort))
                continue;
            // Only a connected socket is sure to still have its owner: one not yet completed,
            // or closed (FIN_WAIT2 and TIME_WAIT after the close), is listed with uid 0 and no
            // inode, whoever owned it.
            if (w[3] != "01" || w[9] == "0") return std::nullopt;
        }
        std::uint32_t uid = 0;
        auto [end, ec] = std::from_chars(w[7].data(), w[7].data() + w[7].size(), uid);
        if (ec != std::errc{} || end != w[7].data() + w[7].size()) return std::nullopt;
        return std::to_string(uid);
    }
    return std::nullopt;
}

std::optional<std::string> ownerOfOpened(const tcpOwnerRow& first, const openedProcess& opened,
                                         const tcpEnds& socket) {
    if (!opened.tableWhileOpen) return std::nullopt;
    const tcpOwnerRow* row = findTcpRow(*opened.tableWhileOpen, socket);
    // Gone, or closing, or bound anew, or named for another process since the first read:
    // the process opened is not known to own it.
    if (!row || !ownerStillKnown(*row, socket) || row->pid != first.pid ||
        row->created != first.created)
        return std::nullopt;
    // A process is created before it binds a socket; the same tick is its own.
    if (row->created != 0 && (opened.created == 0 || opened.created > row->created))
        return std::nullopt;
    return opened.user;
}

std::optional<std::string> socketOwner(const desktop& d, const tcpEnds& socket) {
    if (d.tcpTable && d.openProcess) {
        if (const auto rows = d.tcpTable()) {
            const tcpOwnerRow* row = findTcpRow(*rows, socket);
            if (row && !ownerStillKnown(*row, socket)) return std::nullopt;
            // A process named in the table decides, also when it cannot be opened: then it
            // belongs to someone else. Opened before the table is read again, so that the
            // pid cannot pass to another process between that read and the check.
            if (row && row->pid != 0) {
                const tcpOwnerRow first = *row;
                const auto opened = d.openProcess(first.pid);
                if (!opened) return std::nullopt;
                return ownerOfOpened(first, *opened, socket);
            }
        }
    }
    if (d.socketUser) return d.socketUser(socket);
    return std::nullopt;
}

bool ownedByAgentUser(const desktop& d, const tcpEnds& socket) {
    const auto own = d.ownUser ? d.ownUser() : std::nullopt;
    if (!own || own->empty()) return false;
    const auto owner = socketOwner(d, socket);
    return owner && *owner == *own;
}

}  // namespace tandrel
