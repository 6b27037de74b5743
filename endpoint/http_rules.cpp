#include "endpoint/http_rules.h"

#include <boost/beast/http/rfc7230.hpp>

namespace tandrel {

bool isUpgrade(std::string_view connection, std::string_view upgrade) {
    // The same token-list reading as Beast's own handshake, so a request routed to the
    // control channel is one Beast accepts as an upgrade.
    namespace http = boost::beast::http;
    return http::token_list(connection).exists("upgrade") &&
           http::token_list(upgrade).exists("websocket");
}

bool sameOrigin(std::string_view host, std::optional<std::string_view> origin) {
    if (host != agentHost) return false;
    if (!origin || origin->empty()) return true;
    return *origin == agentOrigin;
}

bool ownPageFetch(std::optional<std::string_view> site, std::optional<std::string_view> dest) {
    // "none": the user's own navigation (the app window); "same-origin": the page's own
    // requests. Both values are lower case as browsers send them.
    if (site && *site != "same-origin" && *site != "none") return false;
    static constexpr std::string_view framed[] = {"iframe", "frame", "embed", "object", "fencedframe"};
    if (dest)
        for (std::string_view f : framed)
            if (*dest == f) return false;
    return true;
}

std::string_view targetPath(std::string_view target) {
    return target.substr(0, target.find('?'));
}

}  // namespace tandrel
