#include "endpoint/page.h"

#include "web/web_files.h"

namespace tandrel {
namespace {

std::string_view contentTypeOf(std::string_view path) {
    auto ends = [&](std::string_view suffix) {
        return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    return "application/octet-stream";
}

std::string_view findFile(std::string_view name) {
    for (const webFile& f : webFiles())
        if (f.path.substr(0, 4) == "web/" && f.path.substr(4) == name) return f.data;
    return {};
}

}  // namespace

std::string takeOverWords(const takeOver& ways) {
    if (ways.mouse && ways.pauseKey) return "mouse pause";
    if (ways.mouse) return "mouse";
    if (ways.pauseKey) return "pause";
    return "";
}

reply staticFile(std::string_view path, const takeOver& ways) {
    if (path == "/index.html") return {301, "", "", "./"};  // index files answer at their folder
    const std::string_view name = path == "/" ? "index.html" : path.substr(1);
    if (path.empty() || path[0] != '/' || name.find('/') != std::string_view::npos ||
        name.empty())
        return {404, "text/plain; charset=utf-8", "404 page not found\n", ""};
    const std::string_view data = findFile(name);
    if (data.data() == nullptr) return {404, "text/plain; charset=utf-8", "404 page not found\n", ""};
    reply r{200, contentTypeOf(name), data, "", true};
    if (name == "index.html") {
        // Filled when served, not when built: what works can depend on the session the
        // agent runs in (a Wayland desktop may hear no Pause key).
        std::string page(data);
        const std::string_view slot = "{{TAKE_OVER}}";
        for (std::size_t at = page.find(slot); at != std::string::npos; at = page.find(slot, at))
            page.replace(at, slot.size(), takeOverWords(ways));
        r.made = std::move(page);
    }
    return r;
}

}  // namespace tandrel
