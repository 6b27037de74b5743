// State names carried to the open status pages, and the exit when none has been open.
#pragma once

#include <string>
#include <string_view>

#include "core/server.h"

namespace tandrel {

void publish(server& s, const std::string& name);
// One server-sent event carrying a published text: a "data: " line per line of the text
// (a block's kind is the second line), then the empty line that ends the event. A page's
// EventSource joins the lines again with "\n".
std::string eventText(std::string_view text);
// Adds a stream and hands it the current name first.
void subscribe(server& s, subscriber& sub);
void unsubscribe(server& s, subscriber& sub);

// The idle-exit rule, checked once a second: true when no stream has been open for more
// than 15 seconds since start (last's first value) or since the last one closed.
struct idleWatch {
    timePoint last;
    bool due(server& s);
};

}  // namespace tandrel
