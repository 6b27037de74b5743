#include "desktop/win32/guardian.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "desktop/input.h"
#include "desktop/win32/library.h"

namespace tandrel::win32 {
namespace {

// Names the guardian's two inherited handles, in the guardian's environment only.
constexpr wchar_t handlesVariable[] = L"TANDREL_GUARDIAN_HANDLES";

// One message: a key (its vk, scan and the flags that name it) or a button (its down flag),
// pressed or released. Eight bytes, far below the pipe's buffer, so a write is never split.
struct message {
    std::uint8_t button = 0;
    std::uint8_t down = 0;
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint16_t flags = 0;
};
static_assert(sizeof(message) == 8);

// The flags that tell one key from another: the same vk can be pressed by scan code, or be
// the extended one of a pair (right Control, the arrows beside the keypad).
constexpr std::uint32_t keyIdentity = KEYEVENTF_EXTENDEDKEY | KEYEVENTF_SCANCODE | KEYEVENTF_UNICODE;

constexpr struct {
    std::uint32_t down, up;
} buttonFlags[] = {
    {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
    {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
    {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP},
};

// What is held down: the guardian's list for the agent, and the agent's own copy. Bounded:
// no more distinct keys exist than this.
struct heldList {
    std::vector<message> items;
    void apply(const message& m) {
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it->button == m.button && it->vk == m.vk && it->scan == m.scan && it->flags == m.flags) {
                if (!m.down) items.erase(it);
                return;
            }
        }
        if (m.down && items.size() < 1024) items.push_back(m);
    }
};

struct reading {
    HANDLE pipe;
    CRITICAL_SECTION lock;
    heldList held;
};

DWORD WINAPI readPipe(void* arg) {
    auto& r = *static_cast<reading*>(arg);
    std::array<unsigned char, sizeof(message)> buf{};
    std::size_t have = 0;
    DWORD got = 0;
    // Only failure ends it: the pipe broken once the agent's end is closed.
    while (ReadFile(r.pipe, buf.data() + have, static_cast<DWORD>(buf.size() - have), &got, nullptr)) {
        have += got;
        if (have < buf.size()) continue;
        have = 0;
        message m;
        std::memcpy(&m, buf.data(), sizeof m);
        EnterCriticalSection(&r.lock);
        r.held.apply(m);
        LeaveCriticalSection(&r.lock);
    }
    return 0;
}

// A key-up for a key that is up, or a button-up for a button that is up, changes nothing on
// Windows; so releasing what the list holds is safe even where the agent's own orderly end
// released it a moment before.
void release(const std::vector<message>& held) {
    static const auto sendInput = TANDREL_BIND(user32, SendInput);
    if (sendInput == nullptr) return;
    for (const message& m : held) {
        INPUT in{};
        if (m.button) {
            in.type = INPUT_MOUSE;
            for (const auto& b : buttonFlags)
                if (m.flags == b.down) in.mi.dwFlags = b.up;
            if (in.mi.dwFlags == 0) continue;
        } else {
            in.type = INPUT_KEYBOARD;
            in.ki.wVk = m.vk;
            in.ki.wScan = m.scan;
            in.ki.dwFlags = m.flags | KEYEVENTF_KEYUP;
        }
        sendInput(1, &in, static_cast<int>(sizeof in));
    }
}

int guard(HANDLE pipe, HANDLE agent) {
    reading r{pipe, {}, {}};
    InitializeCriticalSection(&r.lock);
    const HANDLE reader = CreateThread(nullptr, 0, readPipe, &r, 0, nullptr);
    if (reader == nullptr) return 1;
    WaitForSingleObject(agent, INFINITE);
    // The agent's end of the pipe closed with its process: what it wrote before its end is
    // read to the last message first. Bounded, should some other process hold that end.
    WaitForSingleObject(reader, 2000);
    EnterCriticalSection(&r.lock);
    const std::vector<message> held = r.held.items;
    LeaveCriticalSection(&r.lock);
    release(held);
    return 0;
}

// This process's environment and one variable more (any earlier value of it left out), as
// a block for CreateProcessW.
std::vector<wchar_t> environmentWith(const wchar_t* name, const wchar_t* value) {
    std::vector<wchar_t> out;
    const std::wstring prefix = std::wstring(name) + L"=";
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            if (_wcsnicmp(entry, prefix.c_str(), prefix.size()) == 0) continue;
            out.insert(out.end(), entry, entry + std::wcslen(entry) + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    const std::wstring added = prefix + value;
    out.insert(out.end(), added.begin(), added.end());
    out.push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

// The guardian's process started, its pipe's write end and its process handle; false (and
// nothing kept) when it cannot be started.
bool launch(HANDLE& pipe, HANDLE& process) {
    wchar_t exe[MAX_PATH + 1];
    const DWORD len = GetModuleFileNameW(nullptr, exe, MAX_PATH + 1);
    if (len == 0 || len > MAX_PATH) return false;

    SECURITY_ATTRIBUTES plain{sizeof plain, nullptr, FALSE};
    HANDLE readRaw = nullptr;
    HANDLE writeRaw = nullptr;
    if (!CreatePipe(&readRaw, &writeRaw, &plain, 1 << 16)) return false;
    ownedHandle readEnd(readRaw);
    ownedHandle writeEnd(writeRaw);
    HANDLE agentRaw = nullptr;
    // Only the right to wait on the agent: the guardian can do nothing else to it.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &agentRaw,
                         SYNCHRONIZE, TRUE, 0))
        return false;
    ownedHandle agentHandle(agentRaw);
    if (!SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;

    // Exactly these two handles, never the listening socket: a guardian holding it would
    // keep the port taken after the agent's end.
    HANDLE inherit[2] = {readEnd.h, agentHandle.h};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<std::uintptr_t> listStore(listSize / sizeof(std::uintptr_t) + 1);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStore.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return false;
    const bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                                  sizeof inherit, nullptr, nullptr) != FALSE;
    if (!listed) {
        DeleteProcThreadAttributeList(list);
        return false;
    }
    wchar_t handles[64];
    std::swprintf(handles, 64, L"%llu:%llu",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(readEnd.h)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(agentHandle.h)));
    // Its own environment block, not this process's changed for a moment: a child that
    // another thread starts meanwhile must not take the handles' names for its own.
    std::vector<wchar_t> environment = environmentWith(handlesVariable, handles);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\"";
    std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back(L'\0');

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.lpAttributeList = list;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(exe, cmdBuf.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                   environment.data(), nullptr, &si.StartupInfo, &pi);
    DeleteProcThreadAttributeList(list);
    if (!ok) return false;
    CloseHandle(pi.hThread);
    process = pi.hProcess;
    pipe = writeEnd.h;
    writeEnd.h = nullptr;
    return true;
}

// The agent's side: the guardian now running, what it was told is held, and how the agent
// learns of its end. Touched on the io thread only, once the agent serves.
struct guardianLink {
    HANDLE pipe = nullptr;
    HANDLE process = nullptr;  // until handed to hooks.watch
    unsigned started = 0;      // guardians started: names the one a wait is for
    int replaced = 0;
    heldList held;
    guardianHooks hooks;
};
guardianLink link;

constexpr int maxReplacements = 3;

// False when the guardian has gone: its end of the pipe is closed. A blocking write: the
// guardian's reader does nothing but read, so its 64 KiB buffer fills only if the
// guardian is suspended.
bool send(const message& m) {
    DWORD wrote = 0;
    return WriteFile(link.pipe, &m, sizeof m, &wrote, nullptr) != FALSE;
}

void closeGuardian() {
    if (link.pipe != nullptr) CloseHandle(link.pipe);
    if (link.process != nullptr) CloseHandle(link.process);
    link.pipe = nullptr;
    link.process = nullptr;
}

void guardianGone();

// Hands the running guardian's process to the watch; its end, noticed on the io thread,
// counts only while that guardian is still the one running.
void watchRunning() {
    if (!link.hooks.watch || link.process == nullptr) return;
    const HANDLE process = link.process;
    link.process = nullptr;
    link.hooks.watch(process, [started = link.started] {
        if (link.pipe != nullptr && link.started == started) guardianGone();
    });
}

void writeLog(const char* line) {
    if (link.hooks.log) link.hooks.log(line);
}

// The guardian has gone: a new one, told what is down; without one, nothing stays down on
// the agent's account.
void guardianGone() {
    closeGuardian();
    if (link.replaced == 0)
        writeLog("The process that releases held keys if the agent ends has ended; starting a new one.");
    // One that ends at once (it cannot read its handles) ends again: a few tries, not one
    // per key.
    if (++link.replaced <= maxReplacements && launch(link.pipe, link.process)) {
        ++link.started;
        bool told = true;
        for (const message& m : link.held.items) {
            told = send(m);
            if (!told) break;
        }
        if (told) {
            watchRunning();
            return;
        }
        closeGuardian();
    }
    writeLog("No process can release held keys if the agent ends; the keys and buttons held now are released.");
    release(link.held.items);
    link.held.items.clear();
}

// Notes one message in the agent's list and tells the guardian, if one runs.
void tellOne(const message& m) {
    link.held.apply(m);
    if (link.pipe != nullptr && !send(m)) guardianGone();
}

// Tells the presses (down) or the releases (!down) in record.
void tell(const inputBytes& record, bool down) {
    if (recordType(record) == 1) {
        const keyInput k = keyFrom(record);
        if (((k.flags & KEYEVENTF_KEYUP) == 0) != down) return;
        tellOne({0, static_cast<std::uint8_t>(down), k.vk, k.scan,
                 static_cast<std::uint16_t>(k.flags & keyIdentity)});
    } else if (recordType(record) == 0) {
        const mouseInput m = mouseFrom(record);
        for (const auto& b : buttonFlags)
            if (m.flags & (down ? b.down : b.up))
                tellOne({1, static_cast<std::uint8_t>(down), 0, 0, static_cast<std::uint16_t>(b.down)});
    }
}

}  // namespace

bool startGuardian() {
    if (link.pipe != nullptr) return true;
    if (!launch(link.pipe, link.process)) return false;
    ++link.started;
    return true;
}

void superviseGuardian(guardianHooks hooks) {
    link.hooks = std::move(hooks);
    watchRunning();
}

void tellGuardianBefore(const inputBytes& record) { tell(record, true); }

void tellGuardianAfter(const inputBytes& record) { tell(record, false); }

std::optional<int> guardianMode() {
    wchar_t value[64];
    const DWORD n = GetEnvironmentVariableW(handlesVariable, value, 64);
    if (n == 0 || n >= 64) return std::nullopt;
    SetEnvironmentVariableW(handlesVariable, nullptr);
    unsigned long long pipe = 0;
    unsigned long long agent = 0;
    if (std::swscanf(value, L"%llu:%llu", &pipe, &agent) != 2) return 1;
    return guard(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(pipe)),
                 reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(agent)));
}

}  // namespace tandrel::win32
