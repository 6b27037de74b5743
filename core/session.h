// The life of one control connection, apart from its transport: admission makes it
// current (closing any older one) and greets it; each message is decoded and dispatched;
// the end returns the agent to idle unless a newer connection has taken over.
#pragma once

#include <memory>
#include <string_view>

#include "core/dispatch.h"
#include "core/server.h"

namespace tandrel {

// The service's origin, or one of the development origins where the build allows them.
bool originAllowed(std::string_view origin);

// One of the development origins (http://127.0.0.1:8787, http://localhost:8787), where the
// build allows them.
bool devOrigin(std::string_view origin);

void sessionBegin(server& s, const std::shared_ptr<channel>& c);
// What handling one data message came to: ok false when it did not decode and the session
// ends; a wait when its command is unfinished, to be carried on by resumeCommand (see
// dispatch) before the next message is handled.
struct handled {
    bool ok = false;
    commandWait wait;
    explicit operator bool() const { return ok; }
};
handled sessionMessage(server& s, std::string_view text);
void sessionEnd(server& s, const std::shared_ptr<channel>& c);

}  // namespace tandrel
