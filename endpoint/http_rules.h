// Request tests that decide where a request goes, on plain header texts.
#pragma once

#include <optional>
#include <string_view>

namespace tandrel {

inline constexpr std::string_view agentHost = "127.0.0.1:47831";
inline constexpr std::string_view agentOrigin = "http://127.0.0.1:47831";
inline constexpr std::string_view pageAddress = "http://127.0.0.1:47831/";

// A WebSocket upgrade: "Connection" holds the token "upgrade" and "Upgrade" the token
// "websocket", both compared without regard to case.
bool isUpgrade(std::string_view connection, std::string_view upgrade);

// The rule for the agent's own page: Host exactly the agent's address, and no Origin, an
// empty one, or exactly the agent's origin. origin is nothing when the header is absent.
bool sameOrigin(std::string_view host, std::optional<std::string_view> origin);

// What a browser says of a request's source (Sec-Fetch-Site, Sec-Fetch-Dest; nothing when
// absent): false for a request of another site, or one made for a frame or an embedded
// object, which no page of the agent asks for. A page of any other origin can otherwise load
// the agent's stream in a frame (keeping the agent alive after its window closed) or its
// files as images (telling that it runs), and such requests carry no Origin header.
bool ownPageFetch(std::optional<std::string_view> site, std::optional<std::string_view> dest);

// The path of a request target, without its query.
std::string_view targetPath(std::string_view target);

}  // namespace tandrel
