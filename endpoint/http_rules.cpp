#include "endpoint/http_rules.h"

#include "core/ascii.h"

namespace tandrel {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool headerHasToken(std::string_view value, std::string_view token) {
    while (true) {
        const std::size_t comma = value.find(',');
        if (equalFoldAscii(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

bool isUpgrade(std::string_view connection, std::string_view upgrade) {
    return headerHasToken(connection, "upgrade") && headerHasToken(upgrade, "websocket");
}

bool sameOrigin(std::string_view host, std::optional<std::string_view> origin) {
    if (host != agentHost) return false;
    if (!origin || origin->empty()) return true;
    return *origin == agentOrigin;
}

std::string_view targetPath(std::string_view target) {
    return target.substr(0, target.find('?'));
}

}  // namespace tandrel
