#include "core/session.h"

#include <array>

#include "build_config.h"
#include "core/dispatch.h"
#include "core/msg.h"

namespace tandrel {

bool devOrigin(std::string_view origin) {
    static constexpr std::array<std::string_view, 2> devOrigins = {"http://127.0.0.1:8787",
                                                                   "http://localhost:8787"};
    if constexpr (build::devOrigins)
        for (std::string_view o : devOrigins)
            if (origin == o) return true;
    return false;
}

bool originAllowed(std::string_view origin) { return origin == build::serviceOrigin || devOrigin(origin); }

void sessionBegin(server& s, const std::shared_ptr<channel>& c) {
    if (s.conn && s.conn != c) {
        // The older page loses the channel at once; its read fails and it cleans up,
        // finding itself no longer current.
        const std::shared_ptr<channel> old = s.conn;
        s.conn = c;
        old->close();
    }
    s.conn = c;
    s.setEnabled(false);  // a new page always starts with control off
    s.send({{"t", "hello"}});
}

handled sessionMessage(server& s, std::string_view text) {
    std::optional<msg> m = decodeMsg(text);
    if (!m) return {};
    return {true, dispatch(s, *m)};
}

void sessionEnd(server& s, const std::shared_ptr<channel>& c) {
    // A connection replaced by a newer one leaves the state alone.
    if (s.conn != c) return;
    s.conn = nullptr;
    s.setEnabled(false);
}

}  // namespace tandrel
