// Who owns the other end of a loopback connection, from what the system's calls answer.
#include "desktop/peer_user.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/sim/sim_desktop.h"

namespace tandrel {
namespace {

// As GetExtendedTcpTable gives them on a little-endian machine: 127.0.0.1 is 0x0100007F,
// port 47831 (0xBAD7) is 0xD7BA, port 50000 (0xC350) is 0x50C3.
constexpr std::uint32_t loopbackStored = 0x0100007F;
constexpr std::uint32_t agentPortStored = 0xD7BA;
constexpr std::uint32_t clientPortStored = 0x50C3;
constexpr std::uint32_t listening = 2;
constexpr std::uint32_t finWait2 = 7;
constexpr std::uint32_t established = 5;

// The client's socket of a connection from 127.0.0.1:50000 to the agent.
const tcpEnds client{0x7F000001, 50000, 0x7F000001, 47831};

const std::string me = "S-1-5-21-1-1-1-1001";
const std::string other = "S-1-5-21-1-1-1-1002";

tcpOwnerRow clientRow(std::uint32_t pid) {
    return {established, loopbackStored, clientPortStored, loopbackStored, agentPortStored, pid};
}
// The agent's own end of the same connection: owned by the agent, it must never be taken
// for the client's.
tcpOwnerRow agentRow(std::uint32_t pid) {
    return {established, loopbackStored, agentPortStored, loopbackStored, clientPortStored, pid};
}

tcpOwnerRow listenerRow(std::uint32_t addr, std::uint32_t pid) {
    return {listening, addr, agentPortStored, 0, 0, pid};
}

struct ownerCase {
    const char* name;
    std::optional<std::vector<tcpOwnerRow>> rows;  // nothing: the table call fails
    std::map<std::uint32_t, std::string> users;    // pids that can be opened
    std::optional<std::string> kernelSays;         // socketUser's answer
    std::optional<std::string> own = me;
    bool admitted;
};

TEST(PeerUser, OnlyAConnectionOwnedByTheAgentsUserIsAdmitted) {
    const std::vector<ownerCase> cases = {
        {"the client's process runs as the agent's user", std::vector{agentRow(10), clientRow(20)},
         {{10, me}, {20, me}}, std::nullopt, me, true},
        {"the client's process runs as another user", std::vector{agentRow(10), clientRow(20)},
         {{10, me}, {20, other}}, std::nullopt, me, false},
        {"the client's process cannot be opened", std::vector{agentRow(10), clientRow(20)},
         {{10, me}}, std::nullopt, me, false},
        // Once a process is named, the kernel's socket table is not asked instead.
        {"an unopenable process is not saved by the socket table", std::vector{clientRow(20)},
         {}, me, me, false},
        {"only the agent's own end is in the table", std::vector{agentRow(10)}, {{10, me}},
         std::nullopt, me, false},
        {"the table is empty (the client has gone)", std::vector<tcpOwnerRow>{}, {{10, me}},
         std::nullopt, me, false},
        {"no Windows process owns it, the host's table says the agent's user",
         std::vector{agentRow(10), clientRow(0)}, {{10, me}, {0, me}}, me, me, true},
        {"no Windows process owns it, the host's table says another user",
         std::vector{agentRow(10), clientRow(0)}, {{10, me}}, std::string("unix:1001"), me, false},
        {"no Windows process owns it and nothing else tells", std::vector{clientRow(0)}, {},
         std::nullopt, me, false},
        {"the table call fails, the kernel names the agent's user", std::nullopt, {}, me, me, true},
        {"the table call fails, the kernel names another user", std::nullopt, {}, other, me, false},
        {"the agent's own user is unknown", std::vector{clientRow(20)}, {{20, me}}, me,
         std::nullopt, false},
        {"the agent's own user is empty and so is the client's", std::vector{clientRow(20)},
         {{20, ""}}, std::nullopt, std::string(), false},
        // A socket that is no longer connected may have outlived the process the table names.
        {"the client's socket is closing", std::vector{tcpOwnerRow{finWait2, loopbackStored, clientPortStored, loopbackStored, agentPortStored, 20}},
         {{20, me}}, me, me, false},
    };
    for (const ownerCase& c : cases) {
        SCOPED_TRACE(c.name);
        simDesktop sim;
        sim.tcpRows = c.rows;
        sim.processUsers = c.users;
        sim.everyClient = c.kernelSays;
        sim.agentUser = c.own;
        const desktop d = sim.bind();
        EXPECT_EQ(ownedByAgentUser(d, client), c.admitted);
    }
}

// When the client's socket was bound (FILETIME ticks), and rows that say so.
constexpr std::uint64_t bound = 133'000'000'000'000'000;

tcpOwnerRow clientRowAt(std::uint32_t pid, std::uint64_t created, std::uint32_t state = established) {
    tcpOwnerRow r = clientRow(pid);
    r.created = created;
    r.state = state;
    return r;
}

tcpOwnerRow listenerRowAt(std::uint32_t pid, std::uint64_t created) {
    tcpOwnerRow r = listenerRow(0, pid);
    r.created = created;
    return r;
}

// The process opened by the pid of the first read is the owner only while the second read,
// made with it held open, still names it for the same socket, and only if it is not
// younger than the socket: a younger one took the pid of a creator that has ended.
TEST(PeerUser, TheProcessOpenedOwnsTheSocketOnlyIfNamedAgainAndNotYounger) {
    const tcpEnds listener{0x7F000001, 47831, 0, 0};
    struct openedCase {
        const char* name;
        tcpEnds socket;
        tcpOwnerRow first;
        std::optional<std::vector<tcpOwnerRow>> second;  // nothing: the second read fails
        std::uint64_t processCreated;                    // 0: unknown
        std::optional<std::string> owner;
    };
    const tcpOwnerRow first = clientRowAt(20, bound);
    const std::vector<openedCase> cases = {
        {"the process is older than the socket", client, first,
         std::vector{agentRow(10), clientRowAt(20, bound)}, bound - 1, me},
        {"the process was created after the socket: its pid was reused", client, first,
         std::vector{agentRow(10), clientRowAt(20, bound)}, bound + 1, std::nullopt},
        {"the process was created in the socket's tick", client, first,
         std::vector{clientRowAt(20, bound)}, bound, me},
        // As under Wine, or where only the pid class of the table answers.
        {"the table tells no creation time", client, clientRowAt(20, 0),
         std::vector{clientRowAt(20, 0)}, bound + 1, me},
        {"the table tells no creation time, nor the process", client, clientRowAt(20, 0),
         std::vector{clientRowAt(20, 0)}, 0, me},
        {"the process's creation time is unknown", client, first,
         std::vector{clientRowAt(20, bound)}, 0, std::nullopt},
        {"the second read names another pid", client, first,
         std::vector{clientRowAt(21, bound)}, bound - 1, std::nullopt},
        {"the row has gone by the second read", client, first, std::vector{agentRow(10)},
         bound - 1, std::nullopt},
        {"the second read fails", client, first, std::nullopt, bound - 1, std::nullopt},
        {"the socket was bound anew between the reads", client, first,
         std::vector{clientRowAt(20, bound + 5)}, bound - 1, std::nullopt},
        {"the socket is closing by the second read", client, first,
         std::vector{clientRowAt(20, bound, finWait2)}, bound - 1, std::nullopt},
        {"the listener's process is older than it", listener, listenerRowAt(30, bound),
         std::vector{clientRowAt(20, bound + 9), listenerRowAt(30, bound)}, bound - 1, me},
        {"the listener's process was created after it", listener, listenerRowAt(30, bound),
         std::vector{listenerRowAt(30, bound)}, bound + 1, std::nullopt},
    };
    for (const openedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const openedProcess opened{me, c.processCreated, c.second};
        EXPECT_EQ(ownerOfOpened(c.first, opened, c.socket), c.owner);
    }
}

// The whole question on the simulated desktop: the process is opened before the table is
// read again, and that second read decides.
TEST(PeerUser, APidReusedOrChangedIsNotTheAgentsUser) {
    struct reuseCase {
        const char* name;
        std::uint64_t processCreated;
        std::optional<std::vector<tcpOwnerRow>> whileOpen;  // the table once the process is open
        bool admitted;
    };
    const std::vector<tcpOwnerRow> before = {agentRow(10), clientRowAt(20, bound)};
    const std::vector<reuseCase> cases = {
        {"the agent's user's process, older than the socket", bound - 1, before, true},
        {"a newer process of the agent's user took the creator's pid", bound + 1, before, false},
        {"the row names another process of the agent's user once opened", bound - 1,
         std::vector{agentRow(10), clientRowAt(21, bound)}, false},
        {"the client has gone once the process is open", bound - 1, std::vector{agentRow(10)},
         false},
        {"the table cannot be read once the process is open", bound - 1, std::nullopt, false},
    };
    for (const reuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        simDesktop sim;
        sim.tcpRows = before;
        sim.processUsers = {{10, me}, {20, me}, {21, me}};
        sim.processCreated = {{10, bound - 100}, {20, c.processCreated}, {21, bound - 1}};
        sim.whileProcessOpen = [&sim, &c] { sim.tcpRows = c.whileOpen; };
        // The host's table would say the agent's user: it must not be asked instead.
        sim.everyClient = me;
        const desktop d = sim.bind();
        EXPECT_EQ(ownedByAgentUser(d, client), c.admitted);
    }
}

TEST(PeerUser, TheTableRowNeedsAllFourEndsToMatch) {
    const tcpOwnerRow row = clientRow(20);
    struct changed {
        const char* name;
        tcpEnds ends;
        bool found;
    };
    const std::vector<changed> cases = {
        {"exact", client, true},
        {"another local port", {0x7F000001, 50001, 0x7F000001, 47831}, false},
        {"another remote port", {0x7F000001, 50000, 0x7F000001, 47832}, false},
        {"another local address", {0x7F000002, 50000, 0x7F000001, 47831}, false},
        {"another remote address", {0x7F000001, 50000, 0x7F000002, 47831}, false},
        {"the ends swapped", {0x7F000001, 47831, 0x7F000001, 50000}, false},
    };
    for (const changed& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findTcpRow({row}, c.ends) != nullptr, c.found);
    }
    // A listener question finds the listener on the address or on every address, and only
    // a row that listens.
    const tcpEnds listener{0x7F000001, 47831, 0, 0};
    EXPECT_NE(findTcpRow({row, listenerRow(loopbackStored, 30)}, listener), nullptr);
    EXPECT_EQ(findTcpRow({row, listenerRow(0, 30)}, listener)->pid, 30u);
    EXPECT_EQ(findTcpRow({row, listenerRow(0x0200007F, 30)}, listener), nullptr);
    EXPECT_EQ(findTcpRow({agentRow(10)}, listener), nullptr);
    // Bits above the port in a port field, which the table leaves undefined, are ignored.
    tcpOwnerRow dirty = row;
    dirty.localPort |= 0xABCD0000u;
    EXPECT_NE(findTcpRow({dirty}, client), nullptr);
}

// /proc/net/tcp as the kernel writes it: the agent's socket runs as root, the client's as
// uid 1001, an unrelated one as uid 1002.
constexpr std::string_view procNetTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:BAD7 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1111 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:BAD7 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 2222 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:C350 0100007F:BAD7 01 00000000:00000000 00:00000000 00000000  1001        0 3333 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:C351 0100007F:BAD7 01 00000000:00000000 00:00000000 00000000  1002        0 4444 1 0000000000000000 20 4 30 10 -1\n"
    "   4: 0100007F:BAD7 0100007F:C353 03 00000000:00000000 02:00000000 00000000     0        0 0 1 0000000000000000 20 4 30 10 -1\n"
    "   5: 0100007F:BAD7 0100007F:C354 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0000000000000000\n"
    "   6: 0100007F:C355 0100007F:BAD7 05 00000000:00000000 03:00001770 00000000     0        0 0 3 0000000000000000\n"
    "   7: 0100007F:C356 0100007F:BAD7 01 00000000:00000000 00:00000000 00000000     0        0 0 1 0000000000000000\n"
    "   8: 0100007F:C357 0100007F:BAD7 08 00000000:00000000 00:00000000 00000000  1001        0 5555 1 0000000000000000\n"
    "   9: 00000000:1F93 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 6666 1 0000000000000000 100 0 0 10 0\n";

TEST(PeerUser, ProcNetTcpGivesTheUidOfTheSocketWithTheseEnds) {
    struct lookCase {
        const char* name;
        tcpEnds ends;
        std::optional<std::string> uid;
    };
    const std::vector<lookCase> cases = {
        {"the client's socket", client, "1001"},
        {"another client", {0x7F000001, 50001, 0x7F000001, 47831}, "1002"},
        {"the agent's end of the connection", {0x7F000001, 47831, 0x7F000001, 50000}, "0"},
        {"a socket not in the table", {0x7F000001, 50002, 0x7F000001, 47831}, std::nullopt},
        // Listed with uid 0 while the listener's kernel completes it: not root's.
        {"a connection not yet completed", {0x7F000001, 47831, 0x7F000001, 50003}, std::nullopt},
        {"a connection already closed", {0x7F000001, 47831, 0x7F000001, 50004}, std::nullopt},
        // What a client that sent and closed at once leaves: root's uid and no inode.
        {"a client's time-wait entry in FIN_WAIT2", {0x7F000001, 50005, 0x7F000001, 47831}, std::nullopt},
        {"a connected socket with no inode", {0x7F000001, 50006, 0x7F000001, 47831}, std::nullopt},
        {"a client's socket the agent has closed", {0x7F000001, 50007, 0x7F000001, 47831}, std::nullopt},
        {"the listener on 127.0.0.1:47831", {0x7F000001, 47831, 0, 0}, "0"},
        {"the listener on every address, for 127.0.0.1:8083", {0x7F000001, 8083, 0, 0}, "1002"},
        {"no listener on 127.0.0.1:8084", {0x7F000001, 8084, 0, 0}, std::nullopt},
    };
    for (const lookCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uidInProcNetTcp(procNetTcp, c.ends), c.uid);
    }
    // Damaged text gives no answer rather than a wrong one.
    EXPECT_EQ(uidInProcNetTcp("   2: 0100007F:C350 0100007F:BAD7 01 0:0 0:0 0 10x1 0 3\n", client),
              std::nullopt);
    EXPECT_EQ(uidInProcNetTcp("   2: 0100007F:C350 0100007F:BAD7 01 0:0 0:0 0 1001 0\n", client),
              std::nullopt);
    EXPECT_EQ(uidInProcNetTcp("   2: 0100007F:C350 0100007F:BAD7 01\n", client), std::nullopt);
    EXPECT_EQ(uidInProcNetTcp("", client), std::nullopt);
}

}  // namespace
}  // namespace tandrel
