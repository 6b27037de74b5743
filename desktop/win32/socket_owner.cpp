// Who owns a TCP socket on Windows: the owning process from the TCP table, opened and
// checked against the table read again, and its token's user. Under Wine a program of the
// host owns no Windows process; the host's own socket table tells its user then.
#include <winsock2.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/peer_user.h"
#include "desktop/win32/binders.h"
#include "desktop/win32/library.h"

namespace tandrel::win32 {

namespace {

HMODULE iphlpapi() {
    static const HMODULE m = systemLibrary(L"iphlpapi.dll");
    return m;
}

// The rows of one class of the table, read by row (MIB_TCPROW_OWNER_MODULE or _PID).
template <typename Table, typename Row>
std::optional<std::vector<tcpOwnerRow>> readTable(TCP_TABLE_CLASS tableClass, Row read) {
    static const auto table = TANDREL_BIND(iphlpapi, GetExtendedTcpTable);
    if (table == nullptr) return std::nullopt;
    std::vector<unsigned char> buf;
    DWORD size = 0;
    // The table can grow between the size query and the read: ask again, a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        buf.resize(size);
        const DWORD rc = table(buf.empty() ? nullptr : buf.data(), &size, FALSE, AF_INET, tableClass, 0);
        if (rc == ERROR_INSUFFICIENT_BUFFER) continue;
        if (rc != NO_ERROR || buf.size() < sizeof(DWORD)) return std::nullopt;
        const auto* t = reinterpret_cast<const Table*>(buf.data());
        const std::size_t room = (buf.size() - offsetof(Table, table)) / sizeof(t->table[0]);
        std::vector<tcpOwnerRow> rows;
        for (DWORD i = 0; i < t->dwNumEntries && i < room; ++i) rows.push_back(read(t->table[i]));
        return rows;
    }
    return std::nullopt;
}

std::optional<std::vector<tcpOwnerRow>> tcpTable() {
    // The module class also tells when each socket was bound, which shows a pid that has
    // passed to a newer process; a system without it still tells the pid.
    if (auto rows = readTable<MIB_TCPTABLE_OWNER_MODULE>(
            TCP_TABLE_OWNER_MODULE_ALL, [](const MIB_TCPROW_OWNER_MODULE& r) {
                return tcpOwnerRow{r.dwState,      r.dwLocalAddr, r.dwLocalPort,
                                   r.dwRemoteAddr, r.dwRemotePort, r.dwOwningPid,
                                   static_cast<std::uint64_t>(r.liCreateTimestamp.QuadPart)};
            }))
        return rows;
    return readTable<MIB_TCPTABLE_OWNER_PID>(TCP_TABLE_OWNER_PID_ALL, [](const MIB_TCPROW_OWNER_PID& r) {
        return tcpOwnerRow{r.dwState, r.dwLocalAddr, r.dwLocalPort, r.dwRemoteAddr, r.dwRemotePort,
                           r.dwOwningPid, 0};
    });
}

std::optional<std::string> tokenUser(HANDLE process) {
    static const auto openToken = TANDREL_BIND(advapi32, OpenProcessToken);
    static const auto query = TANDREL_BIND(advapi32, GetTokenInformation);
    static const auto toText = TANDREL_BIND(advapi32, ConvertSidToStringSidW);
    if (openToken == nullptr || query == nullptr || toText == nullptr) return std::nullopt;
    HANDLE raw = nullptr;
    if (!openToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    const ownedHandle token(raw);
    // TOKEN_USER and its SID (at most 68 bytes).
    alignas(TOKEN_USER) unsigned char buf[256];
    DWORD got = 0;
    if (!query(token.h, TokenUser, buf, sizeof buf, &got)) return std::nullopt;
    wchar_t* text = nullptr;
    if (!toText(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text) || text == nullptr)
        return std::nullopt;
    std::string out = narrow(text);
    LocalFree(text);
    return out;
}

std::optional<openedProcess> openProcess(std::uint32_t pid) {
    static const auto open = TANDREL_BIND(kernel32, OpenProcess);
    static const auto times = TANDREL_BIND(kernel32, GetProcessTimes);
    if (open == nullptr) return std::nullopt;
    const ownedHandle process(open(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (process.h == nullptr) return std::nullopt;
    openedProcess out;
    out.user = tokenUser(process.h);
    FILETIME created{}, exited{}, kernel{}, user{};
    if (times != nullptr && times(process.h, &created, &exited, &kernel, &user))
        out.created = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    // While the handle is open the pid stays this process's, ended or not.
    out.tableWhileOpen = tcpTable();
    return out;
}

std::optional<std::string> ownUser() {
    static const std::optional<std::string> own = tokenUser(GetCurrentProcess());
    return own;
}

bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A file of the host, through Wine's path to the host's root.
std::optional<std::string> hostFile(const wchar_t* path) {
    const ownedHandle f(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (f.h == nullptr) return std::nullopt;
    std::string out;
    char chunk[16384];
    DWORD n = 0;
    while (ReadFile(f.h, chunk, sizeof chunk, &n, nullptr) && n > 0) out.append(chunk, n);
    return out;
}

// The host uid of this Wine process: the effective one of "Uid:" in its status.
std::optional<std::string> hostOwnUid() {
    const auto status = hostFile(L"\\\\?\\unix\\proc\\self\\status");
    if (!status) return std::nullopt;
    const std::size_t at = status->find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    std::size_t i = at + 5;
    auto field = [&]() {
        while (i < status->size() && ((*status)[i] == '\t' || (*status)[i] == ' ')) ++i;
        const std::size_t start = i;
        while (i < status->size() && (*status)[i] >= '0' && (*status)[i] <= '9') ++i;
        return status->substr(start, i - start);
    };
    field();  // real
    std::string effective = field();
    if (effective.empty()) return std::nullopt;
    return effective;
}

// A socket no Windows process owns: its user in the host's table. The agent's own host user
// is told as the agent's own user; any other as "unix:" and its uid.
std::optional<std::string> hostSocketUser(const tcpEnds& socket) {
    static const std::optional<std::string> own = hostOwnUid();
    const auto table = hostFile(L"\\\\?\\unix\\proc\\net\\tcp");
    if (!own || !table) return std::nullopt;
    const auto uid = uidInProcNetTcp(*table, socket);
    if (!uid) return std::nullopt;
    if (*uid == *own) return ownUser();
    return "unix:" + *uid;
}

}  // namespace

void bindSocketOwner(desktop& d) {
    d.ownUser = ownUser;
    d.tcpTable = tcpTable;
    d.openProcess = openProcess;
    if (underWine()) d.socketUser = hostSocketUser;
}

}  // namespace tandrel::win32
