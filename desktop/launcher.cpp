// The app-window launcher: the status page in a small app-mode browser
// window, else the shell's URL handler.
#include "desktop/launcher.h"

#include <algorithm>

namespace tandrel {
namespace {

// Where PATH is unset, the folders a shell would search.
constexpr std::string_view defaultPath = "/usr/local/bin:/usr/bin:/bin";

// The folders of PATH, in order. Only absolute entries count: an empty or relative entry
// names a folder under the agent's current folder, where a file called "chromium" may have
// been left by anyone, and the agent would start it with the user's rights.
std::vector<std::string> searchFolders(desktop& d) {
    const std::string path = d.getEnv("PATH").value_or(std::string(defaultPath));
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        std::string dir = path.substr(start, end - start);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (!dir.empty() && dir.front() == '/') out.push_back(dir == "/" ? "" : dir);
        if (end == path.size()) break;
        start = end + 1;
    }
    return out;
}

// Each place on PATH where a program of this name would be.
std::vector<std::string> onPath(desktop& d, std::string_view name) {
    std::vector<std::string> out;
    for (const std::string& dir : searchFolders(d)) out.push_back(dir + "/" + std::string(name));
    return out;
}

std::vector<std::string> x11BrowserCandidates(desktop& d) {
    static constexpr std::string_view names[] = {"microsoft-edge", "google-chrome", "chromium",
                                                 "chromium-browser"};
    std::vector<std::string> out;
    for (std::string_view name : names)
        for (std::string& path : onPath(d, name)) out.push_back(std::move(path));
    return out;
}

// An X11 desktop: the first browser found on PATH that starts, else the desktop's own
// handler for the address. A file that is there but cannot be executed fails to start and
// is passed over, as a shell's PATH search would.
void openWindowX11(desktop& d, const std::string& address) {
    for (const std::string& candidate : x11BrowserCandidates(d)) {
        if (!d.fileExists(candidate)) continue;
        if (d.startHidden(candidate, {"--app=" + address, "--window-size=480,640"})) return;
    }
    for (const std::string& opener : onPath(d, "xdg-open")) {
        if (!d.fileExists(opener)) continue;
        if (d.startHidden(opener, {address})) return;
    }
}

}  // namespace

std::vector<std::string> browserCandidates(desktop& d) {
    if (isLinux(d.kind)) return x11BrowserCandidates(d);
    static constexpr std::string_view bases[] = {"ProgramFiles(x86)", "ProgramFiles",
                                                 "LocalAppData"};
    static constexpr std::string_view suffixes[] = {
        "\\Microsoft\\Edge\\Application\\msedge.exe",
        "\\Google\\Chrome\\Application\\chrome.exe",
    };
    std::vector<std::string> out;
    for (std::string_view name : bases) {
        // An unset variable gives a path that starts at the suffix.
        const std::string base = d.getEnv(name).value_or("");
        for (std::string_view suffix : suffixes) out.push_back(base + std::string(suffix));
    }
    return out;
}

void openWindow(desktop& d, std::string_view url) {
    const std::string address(url);
    if (isLinux(d.kind)) {
        openWindowX11(d, address);
        return;
    }
    for (const std::string& candidate : browserCandidates(d)) {
        if (!d.fileExists(candidate)) continue;
        if (d.startHidden(candidate, {"--app=" + address, "--window-size=480,640"})) return;
    }
    // Whether the shell's handler starts is not examined; without the system folder there
    // is no handler to start.
    if (auto rundll32 = systemProgram(d, "rundll32.exe"))
        d.startHidden(*rundll32, {"url.dll,FileProtocolHandler", address});
}

std::optional<std::string> systemProgram(desktop& d, std::string_view file) {
    std::string path = d.systemFolder();
    // Never a path from the drive's root, or the current drive's: whatever lies there would
    // run in place of the system's program.
    if (path.empty()) return std::nullopt;
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    path += file;
    return path;
}

}  // namespace tandrel
