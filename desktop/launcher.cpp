// The app-window launcher: the status page in a small app-mode browser
// window, else the shell's URL handler.
#include "desktop/launcher.h"

namespace tandrel {

std::vector<std::string> browserCandidates(desktop& d) {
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
