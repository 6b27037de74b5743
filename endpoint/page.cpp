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

reply staticFile(std::string_view path) {
    if (path == "/index.html") return {301, "", "", "./"};  // index files answer at their folder
    const std::string_view name = path == "/" ? "index.html" : path.substr(1);
    if (path.empty() || path[0] != '/' || name.find('/') != std::string_view::npos ||
        name.empty())
        return {404, "text/plain; charset=utf-8", "404 page not found\n", ""};
    const std::string_view data = findFile(name);
    if (data.data() == nullptr) return {404, "text/plain; charset=utf-8", "404 page not found\n", ""};
    return {200, contentTypeOf(name), data, "", true};
}

}  // namespace tandrel
