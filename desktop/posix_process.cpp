// PLACEHOLDER, so that the X11 agent links and starts: the real process operations
// (detached children that inherit no descriptor of the agent) come from their own branch.
// This one reads the environment and files honestly and starts nothing.
#include "desktop/posix_process.h"

#include <cstdlib>
#include <sys/stat.h>

namespace tandrel {

void bindProcesses(desktop& d) {
    d.getEnv = [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
    d.fileExists = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    };
    // PLACEHOLDER: starts nothing and says so.
    d.startHidden = [](const std::string&, const std::vector<std::string>&) { return false; };
    d.runCapture = [](const std::string&, const std::vector<std::string>&) {
        return runResult{false, 0, ""};
    };
    d.systemFolder = [] { return std::string("/usr/bin"); };
}

}  // namespace tandrel
