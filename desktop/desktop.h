// The desktop seam: every operating-system call the agent makes, as one record of functions.
// Each binding fills it in a folder of its own: desktop/win32 with the real Win32 calls,
// desktop/x11 with an X server's requests that mean the same, and desktop/sim with an
// in-memory desktop that records every call (the unit tests and the simulated agent).
// Everything above this record (record layouts, key tables, window filtering, the gather
// cascade, launcher candidates, SAS texts) is portable code in desktop/.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// A window handle as it travels on the control channel.
using hwnd = std::uint64_t;

// One INPUT structure of 64-bit Windows, as raw bytes (see input.h for the layouts).
using inputBytes = std::array<std::byte, 40>;

// What a child process run to completion reported.
struct runResult {
    bool started = false;   // false when the program could not be started at all
    std::uint32_t exitCode = 0;
    std::string output;     // standard output and standard error together
};

// What the chain of calls that finds a window's integrity level answered, call by call:
// GetWindowThreadProcessId, OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION), OpenProcessToken
// and GetTokenInformation(TokenIntegrityLevel). A call that failed leaves the later ones
// unmade (their fields stay as they are here).
struct ownerAnswers {
    std::uint32_t pid = 0;           // 0: the window has gone
    bool ownProcess = false;         // the pid is the agent's own
    std::uint32_t openError = 0;     // GetLastError after OpenProcess failed; 0: it opened
    std::uint32_t tokenError = 0;    // the same for OpenProcessToken
    std::optional<std::uint32_t> level;  // the token's mandatory level (0x2000 medium)
};

// The ways the local user can take control back on this desktop; the page promises only
// these. A desktop where the agent cannot see the pointer move, or cannot hear the Pause key,
// says so here.
struct takeOver {
    bool mouse = true;
    bool pauseKey = true;
};

// The two ends of a TCP connection on this machine, seen from one of its sockets: its own
// address and port, and the other end's. IPv4 addresses and ports in host byte order. With
// no other end (0.0.0.0:0) they name the socket listening for connections to the local end.
struct tcpEnds {
    std::uint32_t localAddr = 0;
    std::uint16_t localPort = 0;
    std::uint32_t remoteAddr = 0;
    std::uint16_t remotePort = 0;

    bool listener() const { return remoteAddr == 0 && remotePort == 0; }
};

// One row of the system's TCP table with the owning process (MIB_TCPROW_OWNER_MODULE): the
// addresses and ports in network byte order, as the table gives them (a port in the low
// 16 bits of its field), the pid of the process that bound the socket, and when it was
// bound (FILETIME ticks; 0 where the table does not say: Wine, or a table read without it).
struct tcpOwnerRow {
    std::uint32_t state = 0;
    std::uint32_t localAddr = 0;
    std::uint32_t localPort = 0;
    std::uint32_t remoteAddr = 0;
    std::uint32_t remotePort = 0;
    std::uint32_t pid = 0;
    std::uint64_t created = 0;
};

// A process opened by its pid, and what was read while it was held open (so that its pid
// could not pass to another process meanwhile): its token's user (nothing: unreadable), its
// creation time (FILETIME ticks, as the table's; 0: unknown) and the TCP table read again
// (nothing: the call failed).
struct openedProcess {
    std::optional<std::string> user;
    std::uint64_t created = 0;
    std::optional<std::vector<tcpOwnerRow>> tableWhileOpen;
};

// Which desktop fills the record: the portable code above the seam keeps the Windows
// behaviour, and takes the few platform turns (launcher candidates, Ctrl+Alt+Del) from this.
enum class desktopKind { windows, x11, wayland };

// The Linux desktops, which share the launcher and the answer to Ctrl+Alt+Del.
inline bool isLinux(desktopKind k) { return k == desktopKind::x11 || k == desktopKind::wayland; }

struct desktop {
    desktopKind kind = desktopKind::windows;

    // user32 / dwmapi
    std::function<void()> setProcessDPIAware;
    std::function<std::int32_t(std::int32_t index)> getSystemMetrics;
    // GetCursorPos; nothing when the call fails (as it does while a secure screen is up).
    std::function<std::optional<point>()> getCursorPos;
    std::function<std::int16_t(std::int32_t vk)> getAsyncKeyState;
    std::function<std::uint32_t(std::uint32_t code, std::uint32_t mapType)> mapVirtualKey;
    // SendInput(1, &record, 40): the number of records that entered the input stream, 0 when
    // the system refused it.
    std::function<std::uint32_t(const inputBytes& record)> sendInput;
    // How long until these records can all be sent without the desktop holding one back;
    // zero when they can go now. X11 types a character its layout lacks on a spare keycode,
    // and maps one anew only once it has been up long enough for every client to have read
    // its last character. Asked before a command or character is carried out, so that the
    // agent waits on a timer and not inside sendInput. Unset: always zero.
    std::function<std::chrono::milliseconds(const std::vector<inputBytes>& records)> inputWait;
    // Hands every record sent so far to the system now. SendInput delivers before it
    // returns, so on Windows this does nothing; a binding that buffers its writes (X11)
    // writes them out. Called before the agent waits for more commands or answers a ping,
    // and after releasing what was held.
    std::function<void()> flushInput;
    // The name of the desktop that receives input (OpenInputDesktop, UOI_NAME): "Default"
    // for the user's own; nothing when it cannot be opened, as for a secure screen.
    std::function<std::optional<std::u16string>()> inputDesktopName;
    // The name of the agent's own desktop (GetThreadDesktop of its thread, UOI_NAME), which
    // the input desktop must match: "Default" unless the agent was started on another one.
    // Nothing when it cannot be read; unset: "Default".
    std::function<std::optional<std::u16string>()> ownDesktopName;
    // The window in front (GetForegroundWindow) and the top-level window under a screen
    // point (WindowFromPoint, then GetAncestor GA_ROOT), which gets a click; 0 for none.
    // Unset on desktops without integrity levels: no window is ever higher there.
    std::function<hwnd()> foregroundWindow;
    std::function<hwnd(point)> topWindowAt;
    // What the calls that find the integrity level of a window's process answered
    // (desktop/integrity.h judges them), and the agent's own level (nothing: unreadable).
    std::function<ownerAnswers(hwnd)> windowOwner;
    std::function<std::optional<std::uint32_t>()> ownIntegrityLevel;
    // Calls back once per top-level window, front to back, while the callback returns true.
    std::function<void(const std::function<bool(hwnd)>& each)> enumWindows;
    std::function<bool(hwnd)> isWindowVisible;
    std::function<std::int32_t(hwnd, std::int32_t index)> getWindowLong;
    std::function<std::uint32_t(hwnd)> dwmCloaked;  // DWMWA_CLOAKED; 0 when the call fails
    // GetWindowTextW into 256 units: the units the call copied (empty for none).
    std::function<std::u16string(hwnd)> getWindowText;
    std::function<bool(hwnd)> isIconic;
    // ShowWindow. On Windows a restored window is where it belongs when the call returns;
    // a window manager may take its time (openbox slides the frame in for about 150 ms), so
    // its rectangle counts as restored once it has kept still this long (0: at once).
    std::function<void(hwnd, std::int32_t cmd)> showWindow;
    std::chrono::milliseconds restoreQuiet{0};
    std::function<rect(hwnd)> getWindowRect;
    std::function<void(hwnd, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                       std::uint32_t flags)>
        setWindowPos;
    std::function<void(hwnd)> setForegroundWindow;
    // MessageBoxW(0, text, caption, flags); a null text is passed as "no text".
    std::function<void(const std::u16string* text, std::u16string_view caption,
                       std::uint32_t flags)>
        messageBox;
    // Loads "sas.dll" from the system folder and calls SendSAS(0). Returns the system's
    // description of a load failure (trailing white space trimmed), or nothing on success.
    std::function<std::optional<std::string>()> sendSAS;

    // Process environment and child processes, for the launcher and the policy mode.
    std::function<std::optional<std::string>(std::string_view name)> getEnv;
    // True only for a file: a folder of that name does not count.
    std::function<bool(const std::string& path)> fileExists;
    // Starts a program with its initial window hidden; true when the process started.
    std::function<bool(const std::string& program, const std::vector<std::string>& args)>
        startHidden;
    std::function<runResult(const std::string& program, const std::vector<std::string>& args)>
        runCapture;
    // The Windows system folder ("C:\Windows\system32"), where reg and rundll32 live.
    std::function<std::string()> systemFolder;

    // The status page: which ways of taking over work here (asked each time the page is
    // served). Unset: both.
    std::function<takeOver()> takeOverWays;

    // Hands every record sent so far to the system and returns once the system has handled
    // them, so that what they do has happened (a pong can then mean "done"). SendInput
    // delivers before it returns, so on Windows this does nothing; on X11 it is one round
    // trip to the server, which handles requests in order. Never called per record.
    std::function<void()> syncInput;

    // A desktop that gives input only through a session it must ask for (Wayland: a
    // compositor's remote-desktop session) opens it when control goes on and ends it when
    // control goes off, after the releases. Unset: nothing to do.
    std::function<void(bool on)> controlChanged;
    // After a command was carried out: what the helper must be told because this desktop
    // could do it only in part (characters the keyboard layout cannot type, a window list
    // it does not give), as the text of one "err"; nothing when all went as asked.
    // Unset: never anything.
    std::function<std::optional<std::string>(std::string_view command)> noticeAfter;

    // (Wayland, the desktop portal) True while the desktop shows its own consent dialog
    // for the remote-control session and waits for the person at the computer: the
    // helper's input waits meanwhile, and both people are told what to click. Unset: never.
    std::function<bool()> awaitingConsent;

    // (X11) True while a screen locker holds the keyboard, so that synthesised keys go to
    // it: another program holds the keyboard and shows a window over the whole primary
    // monitor on top of every other (or the screen saver is on). A menu or a switcher
    // holding it is not one, however long. Asked only while control is on. Unset: never.
    std::function<bool()> keyboardHeldElsewhere;

    // Who owns a socket on this machine (desktop/peer_user.h asks these). Users are named as
    // the system names them (a SID's text on Windows, a uid in decimal on Linux); an
    // unset operation answers nothing.
    // The agent's own user.
    std::function<std::optional<std::string>()> ownUser;
    // GetExtendedTcpTable(AF_INET, TCP_TABLE_OWNER_MODULE_ALL, or TCP_TABLE_OWNER_PID_ALL
    // where that class fails); nothing when the call fails.
    std::function<std::optional<std::vector<tcpOwnerRow>>()> tcpTable;
    // Opens the process with this pid and, holding it open, reads its user and creation
    // time and then the TCP table again; nothing when the process cannot be opened.
    std::function<std::optional<openedProcess>(std::uint32_t pid)> openProcess;
    // The user owning the socket with exactly these ends, from the kernel's socket table
    // (Linux: the socket diagnostics, /proc/net/tcp where they cannot be used); nothing when
    // not found, and for a socket that is neither connected nor listening (one already
    // closed has no owner left, and the kernel lists it as root's).
    std::function<std::optional<std::string>(const tcpEnds& socket)> socketUser;
};

// The desktop of this program, defined by the binding it links: Win32, X11, or the
// simulated one.
desktop& systemDesktop();

}  // namespace tandrel
