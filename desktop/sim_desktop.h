// An in-memory desktop: the Linux build's desktop and the unit tests' observer. Every
// operation reads or records plain fields, so a test sets the scene and checks the calls.
#pragma once

#include <cstdint>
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
    bool pauseDown = false;  // GetAsyncKeyState(19)
    std::vector<simWindow> wins;  // front to back
    std::optional<std::string> sasLoadError;  // e.g. "The specified module could not be found."
    std::map<std::string, std::string> env;
    std::vector<std::string> files;          // paths that exist
    std::vector<std::string> unstartable;    // programs whose start fails
    runResult runReply{true, 0, ""};
    std::string sysFolder = "C:\\Windows\\system32";

    // What was done.
    std::vector<inputBytes> sent;
    std::vector<std::string> calls;  // one line per window/SAS/message-box call, in order
    std::vector<simStart> started;   // startHidden calls
    std::vector<simStart> ran;       // runCapture calls
    int cursorReads = 0;
    int keyStateReads = 0;
    bool dpiAware = false;

    // A desktop record bound to this simulation (it must outlive the record's use).
    desktop bind();
};

}  // namespace tandrel
