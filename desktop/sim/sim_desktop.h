// An in-memory desktop: the unit tests' observer, and the desktop of the simulated agent
// (tandrel-agent-sim) that the end-to-end tests play through standard input. Every
// operation reads or records plain fields, so a test sets the scene and checks the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace tandrel {

struct simWindow {
    hwnd h = 0;
    std::u16string title;
    bool visible = true;
    std::int32_t exStyle = 0;
    std::uint32_t cloaked = 0;
    bool iconic = false;
    rect r{};
};

struct simStart {
    std::string program;
    std::vector<std::string> args;
    bool hidden = false;
};

struct simDesktop {
    // The scene.
    std::int32_t width = 1920;
    std::int32_t height = 1080;
    point cursor{};
    bool cursorFails = false;  // GetCursorPos fails, as while a secure screen is up
    bool pauseDown = false;  // GetAsyncKeyState(19)
    // The input desktop's name; nothing when it cannot be opened.
    std::optional<std::u16string> inputDesktop = u"Default";
    // The agent's own desktop (GetThreadDesktop); nothing: it cannot be read.
    std::optional<std::u16string> ownDesktop = u"Default";
    // The integrity chain: the window in front and the top-level window under the cursor
    // (0: none), what the integrity-level calls answer for each window's process (a window
    // not listed answers as a process of the agent's own level) and the agent's own level.
    hwnd foreground = 0;
    hwnd underCursor = 0;
    std::map<hwnd, ownerAnswers> owners;
    std::optional<std::uint32_t> ownLevel = 0x2000;
    bool keyboardHeld = false;  // another program holds the keyboard (a screen locker)
    int grabProbes = 0;         // keyboardHeldElsewhere calls
    bool refuseInput = false;       // SendInput returns 0 (the record is still recorded)
    takeOver ways;                  // what takeOverWays answers
    std::vector<simWindow> wins;  // front to back
    std::optional<std::string> sasLoadError;  // e.g. "The specified module could not be found."
    std::map<std::string, std::string> env;
    std::vector<std::string> files;          // paths of files that exist
    std::vector<std::string> folders;        // paths of folders: no file, and nothing starts
    std::vector<std::string> unstartable;    // programs whose start fails
    runResult runReply{true, 0, ""};
    std::string sysFolder = "C:\\Windows\\system32";
    // Who owns sockets: ownUser and openProcess answer these; tcpTable answers tcpRows
    // (nothing: the call fails), and so does openProcess's second read, after
    // whileProcessOpen (if set) has run; socketUser answers everyClient for every socket but
    // the listeners on the ports in listenerUsers, which have their own answer.
    std::optional<std::string> agentUser = "S-1-5-21-1-1-1-1001";
    std::optional<std::vector<tcpOwnerRow>> tcpRows;
    std::map<std::uint32_t, std::string> processUsers;  // a pid not here cannot be opened
    std::map<std::uint32_t, std::uint64_t> processCreated;  // a pid not here: 0, unknown
    std::function<void()> whileProcessOpen;
    std::optional<std::string> everyClient = "S-1-5-21-1-1-1-1001";
    std::map<std::uint16_t, std::optional<std::string>> listenerUsers;

    // What was done.
    std::vector<inputBytes> sent;    // kept only while keepSent is set
    bool keepSent = true;
    // One line per window/SAS/message-box call, in order, also for handles that do not
    // exist (those calls change nothing):
    //   "ShowWindow <h> <cmd>"            "SetWindowPos <h> 0 <x> <y> <w> <h> <flags>"
    //   "SetForegroundWindow <h>"         "MessageBox <caption> <flags> <text>" (a null
    //   text gives "MessageBox <caption> <flags>", with no trailing space)
    //   "SendSAS 0" (sas.dll loaded)      "LoadLibrary sas.dll failed" (sasLoadError set)
    // Handles and numbers are decimal.
    std::vector<std::string> calls;
    std::vector<simStart> started;   // every startHidden call, also those that fail
    std::vector<simStart> ran;       // every runCapture call
    std::vector<std::size_t> flushedAt;  // sent.size() at each flushInput, kept as sent is
    std::size_t unflushed = 0;           // records sent since the last flushInput
    int cursorReads = 0;
    int keyStateReads = 0;
    int desktopReads = 0;     // inputDesktopName calls
    int foregroundReads = 0;  // foregroundWindow calls
    int pointReads = 0;       // topWindowAt calls
    bool dpiAware = false;

    // A desktop record bound to this simulation (it must outlive the record's use).
    //   - An absolute move (flags 0x8001) puts the cursor at dx * width / 65536,
    //     dy * height / 65536 (as Windows: 32767 on 1920 gives 959); a relative move adds;
    //     the cursor stays on the screen. Every record is appended to sent.
    //   - GetAsyncKeyState(19) has bit 15 set while pauseDown; GetCursorPos gives nothing
    //     while cursorFails; SendInput gives 0 while refuseInput, else 1. These and the
    //     input-desktop, foreground and window-at-point queries count their calls.
    //   - MapVirtualKeyW(vk, 0) gives the US-layout scan code of the key-table keys.
    //   - GetWindowTextW gives at most 255 units of the title. GetWindowRect of a minimised
    //     window gives (-32000,-32000)-(-31840,-31976), as Windows does.
    //   - ShowWindow 9 (and 1, 3) restores, 2/6/7/11 minimise, 0 hides; SetWindowPos sets
    //     the rectangle (honouring SWP_NOSIZE 1 and SWP_NOMOVE 2); SetForegroundWindow
    //     brings the window to the front of wins.
    //   - Environment names are matched without regard to case, as on Windows; files and
    //     programs exactly. A program in unstartable or in folders fails to start
    //     (startHidden false, runCapture {started false}); any other runCapture returns
    //     runReply.
    desktop bind();

    // The window with handle h, or null.
    simWindow* find(hwnd h);
    // Puts a window of an administrator's process (high level) in front, or takes it away.
    void putHigherInFront(bool on);
};

#ifndef _WIN32
// The simulated agent's desktop, the one systemDesktop() is bound to (desktop/sim/system.cpp).
simDesktop& systemSim();
#endif

}  // namespace tandrel
