// The simulated desktop: every seam operation reads or records plain simDesktop fields.
#include "desktop/sim/sim_desktop.h"

#include <string>

#include "desktop/input.h"
#include "desktop/utf.h"

namespace tandrel {
namespace {

// What GetWindowRect reports for a minimised window (measured under Wine, as on Windows).
constexpr rect minimisedRect{-32000, -32000, -31840, -31976};

// MapVirtualKeyW(vk, 0) on a US keyboard layout for the keys of the key table; 0 for the
// rest, as Windows gives for a code without a scan code.
std::uint32_t scanCode(std::uint32_t vk) {
    static constexpr std::uint8_t letters[26] = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    static constexpr std::uint8_t digits[10] = {0x0B, 0x02, 0x03, 0x04, 0x05,
                                                0x06, 0x07, 0x08, 0x09, 0x0A};
    static constexpr std::uint8_t numpad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                                0x4C, 0x4D, 0x47, 0x48, 0x49};
    static constexpr std::uint8_t fkeys[24] = {
        0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58,
        0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76};
    if (vk >= 'A' && vk <= 'Z') return letters[vk - 'A'];
    if (vk >= '0' && vk <= '9') return digits[vk - '0'];
    if (vk >= 96 && vk <= 105) return numpad[vk - 96];
    if (vk >= 112 && vk <= 135) return fkeys[vk - 112];
    switch (vk) {
        case 8: return 0x0E;    // Backspace
        case 9: return 0x0F;    // Tab
        case 13: return 0x1C;   // Enter
        case 16: return 0x2A;   // Shift
        case 17: return 0x1D;   // Control
        case 18: return 0x38;   // Alt
        case 19: return 0x45;   // Pause
        case 20: return 0x3A;   // CapsLock
        case 27: return 0x01;   // Escape
        case 32: return 0x39;   // Space
        case 33: return 0x49;   // PageUp
        case 34: return 0x51;   // PageDown
        case 35: return 0x4F;   // End
        case 36: return 0x47;   // Home
        case 37: return 0x4B;   // ArrowLeft
        case 38: return 0x48;   // ArrowUp
        case 39: return 0x4D;   // ArrowRight
        case 40: return 0x50;   // ArrowDown
        case 44: return 0x54;   // PrintScreen
        case 45: return 0x52;   // Insert
        case 46: return 0x53;   // Delete
        case 91: return 0x5B;   // MetaLeft
        case 92: return 0x5C;   // MetaRight
        case 93: return 0x5D;   // ContextMenu
        case 106: return 0x37;  // NumpadMultiply
        case 107: return 0x4E;  // NumpadAdd
        case 109: return 0x4A;  // NumpadSubtract
        case 110: return 0x53;  // NumpadDecimal
        case 111: return 0x35;  // NumpadDivide
        case 144: return 0x45;  // NumLock
        case 145: return 0x46;  // ScrollLock
        case 160: return 0x2A;  // ShiftLeft
        case 161: return 0x36;  // ShiftRight
        case 162: return 0x1D;  // ControlLeft
        case 163: return 0x1D;  // ControlRight
        case 164: return 0x38;  // AltLeft
        case 165: return 0x38;  // AltRight
        case 186: return 0x27;  // Semicolon
        case 187: return 0x0D;  // Equal
        case 188: return 0x33;  // Comma
        case 189: return 0x0C;  // Minus
        case 190: return 0x34;  // Period
        case 191: return 0x35;  // Slash
        case 192: return 0x29;  // Backquote
        case 219: return 0x1A;  // BracketLeft
        case 220: return 0x2B;  // Backslash
        case 221: return 0x1B;  // BracketRight
        case 222: return 0x28;  // Quote
        default: return 0;
    }
}

// Sums and differences in 32 bits wrap around instead of overflowing (C++20 conversions are modular).
std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t clampTo(std::int64_t v, std::int32_t size) {
    if (v < 0 || size <= 0) return 0;
    if (v > size - 1) return size - 1;
    return static_cast<std::int32_t>(v);
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

}  // namespace

simWindow* simDesktop::find(hwnd h) {
    for (simWindow& w : wins)
        if (w.h == h) return &w;
    return nullptr;
}

void simDesktop::putHigherInFront(bool on) {
    // An elevated program's window: its process opens, at the high mandatory level.
    constexpr hwnd adminWindow = 0xAD;
    owners[adminWindow] = ownerAnswers{4000, false, 0, 0, 0x3000};
    if (on) foreground = adminWindow;
    else if (foreground == adminWindow) foreground = 0;
}

desktop simDesktop::bind() {
    desktop d;
    d.setProcessDPIAware = [this] { dpiAware = true; };
    d.getSystemMetrics = [this](std::int32_t index) -> std::int32_t {
        if (index == 0) return width;
        if (index == 1) return height;
        return 0;
    };
    d.getCursorPos = [this]() -> std::optional<point> {
        ++cursorReads;
        if (cursorFails) return std::nullopt;
        return cursor;
    };
    d.getAsyncKeyState = [this](std::int32_t vk) -> std::int16_t {
        ++keyStateReads;
        if (vk == 19 && pauseDown) return static_cast<std::int16_t>(0x8000 - 0x10000);
        return 0;
    };
    d.mapVirtualKey = [](std::uint32_t code, std::uint32_t mapType) -> std::uint32_t {
        return mapType == 0 ? scanCode(code) : 0;
    };
    d.flushInput = [this] {
        if (keepSent) flushedAt.push_back(sent.size());
        unflushed = 0;
    };
    d.sendInput = [this](const inputBytes& record) -> std::uint32_t {
        ++unflushed;
        if (keepSent) sent.push_back(record);
        if (refuseInput) return 0;
        if (recordType(record) != 0) return 1;
        const mouseInput m = mouseFrom(record);
        if (!(m.flags & mouseFlag::move)) return 1;
        if (m.flags & mouseFlag::absolute) {
            // As Windows maps 0..65535 onto the primary screen: 32767 on 1920 gives 959.
            cursor.x = clampTo(std::int64_t{m.dx} * width / 65536, width);
            cursor.y = clampTo(std::int64_t{m.dy} * height / 65536, height);
        } else {
            cursor.x = clampTo(std::int64_t{cursor.x} + m.dx, width);
            cursor.y = clampTo(std::int64_t{cursor.y} + m.dy, height);
        }
        return 1;
    };
    d.inputDesktopName = [this] {
        ++desktopReads;
        return inputDesktop;
    };
    d.ownDesktopName = [this] { return ownDesktop; };
    d.foregroundWindow = [this] {
        ++foregroundReads;
        return foreground;
    };
    d.topWindowAt = [this](point) {
        ++pointReads;
        return underCursor;
    };
    d.windowOwner = [this](hwnd h) {
        const auto o = owners.find(h);
        if (o != owners.end()) return o->second;
        ownerAnswers same;
        same.pid = 1000 + static_cast<std::uint32_t>(h & 0xffff);
        same.level = ownLevel;
        return same;
    };
    d.ownIntegrityLevel = [this] { return ownLevel; };
    d.keyboardHeldElsewhere = [this] {
        ++grabProbes;
        return keyboardHeld;
    };
    d.enumWindows = [this](const std::function<bool(hwnd)>& each) {
        // A snapshot of the order, so a callback that restacks windows stays well defined.
        std::vector<hwnd> order;
        order.reserve(wins.size());
        for (const simWindow& w : wins) order.push_back(w.h);
        for (hwnd h : order)
            if (!each(h)) break;
    };
    d.isWindowVisible = [this](hwnd h) {
        const simWindow* w = find(h);
        return w != nullptr && w->visible;
    };
    d.getWindowLong = [this](hwnd h, std::int32_t index) -> std::int32_t {
        const simWindow* w = find(h);
        return w != nullptr && index == -20 ? w->exStyle : 0;
    };
    d.dwmCloaked = [this](hwnd h) -> std::uint32_t {
        const simWindow* w = find(h);
        return w != nullptr ? w->cloaked : 0;
    };
    d.getWindowText = [this](hwnd h) -> std::u16string {
        const simWindow* w = find(h);
        if (w == nullptr) return {};
        // A buffer of 256 units holds 255 and the terminating NUL.
        return w->title.substr(0, 255);
    };
    d.isIconic = [this](hwnd h) {
        const simWindow* w = find(h);
        return w != nullptr && w->iconic;
    };
    d.showWindow = [this](hwnd h, std::int32_t cmd) {
        calls.push_back("ShowWindow " + std::to_string(h) + " " + std::to_string(cmd));
        simWindow* w = find(h);
        if (w == nullptr) return;
        switch (cmd) {
            case 0: w->visible = false; break;                           // SW_HIDE
            case 1: case 3: case 9: w->visible = true; w->iconic = false; break;  // normal, maximise, restore
            case 2: case 6: case 7: case 11: w->iconic = true; break;   // the minimise commands
            default: w->visible = true; break;                          // the show commands
        }
    };
    d.getWindowRect = [this](hwnd h) -> rect {
        const simWindow* w = find(h);
        if (w == nullptr) return {};
        return w->iconic ? minimisedRect : w->r;
    };
    d.setWindowPos = [this](hwnd h, std::int32_t x, std::int32_t y, std::int32_t cx,
                            std::int32_t cy, std::uint32_t flags) {
        calls.push_back("SetWindowPos " + std::to_string(h) + " 0 " + std::to_string(x) + " " +
                        std::to_string(y) + " " + std::to_string(cx) + " " + std::to_string(cy) +
                        " " + std::to_string(flags));
        simWindow* w = find(h);
        if (w == nullptr) return;
        std::int32_t width = wrapSub(w->r.right, w->r.left);
        std::int32_t height = wrapSub(w->r.bottom, w->r.top);
        if (!(flags & 0x1)) {  // SWP_NOSIZE
            width = cx;
            height = cy;
        }
        if (!(flags & 0x2)) {  // SWP_NOMOVE
            w->r.left = x;
            w->r.top = y;
        }
        w->r.right = wrapAdd(w->r.left, width);
        w->r.bottom = wrapAdd(w->r.top, height);
    };
    d.setForegroundWindow = [this](hwnd h) {
        calls.push_back("SetForegroundWindow " + std::to_string(h));
        for (std::size_t i = 0; i < wins.size(); ++i) {
            if (wins[i].h != h) continue;
            simWindow w = wins[i];
            wins.erase(wins.begin() + static_cast<std::ptrdiff_t>(i));
            wins.insert(wins.begin(), std::move(w));
            return;
        }
    };
    d.messageBox = [this](const std::u16string* text, std::u16string_view caption,
                          std::uint32_t flags) {
        std::string line = "MessageBox " + utf16ToUtf8(caption) + " " + std::to_string(flags);
        if (text != nullptr) line += " " + utf16ToUtf8(*text);
        calls.push_back(std::move(line));
    };
    d.sendSAS = [this]() -> std::optional<std::string> {
        if (sasLoadError) {
            calls.push_back("LoadLibrary sas.dll failed");
            return sasLoadError;
        }
        calls.push_back("SendSAS 0");
        return std::nullopt;
    };
    d.getEnv = [this](std::string_view name) -> std::optional<std::string> {
        if (auto it = env.find(std::string(name)); it != env.end()) return it->second;
        // Windows compares variable names without regard to letter case.
        for (const auto& [k, v] : env)
            if (equalNoCase(k, name)) return v;
        return std::nullopt;
    };
    d.fileExists = [this](const std::string& path) {
        for (const std::string& f : files)
            if (f == path) return true;
        return false;
    };
    // Windows starts no program from a folder, whatever its name.
    const auto startable = [this](const std::string& program) {
        for (const std::vector<std::string>* list : {&unstartable, &folders})
            for (const std::string& p : *list)
                if (p == program) return false;
        return true;
    };
    d.startHidden = [this, startable](const std::string& program, const std::vector<std::string>& args) {
        started.push_back(simStart{program, args, true});
        return startable(program);
    };
    d.runCapture = [this, startable](const std::string& program, const std::vector<std::string>& args) {
        ran.push_back(simStart{program, args, false});
        return startable(program) ? runReply : runResult{false, 0, ""};
    };
    d.systemFolder = [this] { return sysFolder; };
    d.takeOverWays = [this] { return ways; };
    d.ownUser = [this] { return agentUser; };
    d.tcpTable = [this] { return tcpRows; };
    d.openProcess = [this](std::uint32_t pid) -> std::optional<openedProcess> {
        const auto user = processUsers.find(pid);
        if (user == processUsers.end()) return std::nullopt;
        openedProcess p{user->second, 0, std::nullopt};
        if (auto it = processCreated.find(pid); it != processCreated.end()) p.created = it->second;
        if (whileProcessOpen) whileProcessOpen();
        p.tableWhileOpen = tcpRows;
        return p;
    };
    d.socketUser = [this](const tcpEnds& socket) {
        if (socket.listener())
            if (auto it = listenerUsers.find(socket.localPort); it != listenerUsers.end()) return it->second;
        return everyClient;
    };
    return d;
}

}  // namespace tandrel
