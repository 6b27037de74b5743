// The life of one control connection, apart from its transport: admission makes it
// current (closing any older one) and greets it; each message is decoded and dispatched;
// the end returns the agent to idle unless a newer connection has taken over.
#pragma once

#include <memory>
#include <string_view>

#include "core/server.h"

namespace tandrel {

bool originAllowed(std::string_view origin);

void sessionBegin(server& s, const std::shared_ptr<channel>& c);
// Handles one data message; false means the message did not decode and the session ends.
bool sessionMessage(server& s, std::string_view text);
void sessionEnd(server& s, const std::shared_ptr<channel>& c);

}  // namespace tandrel
