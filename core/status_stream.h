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
// The status page's "since" event: how long ago, in milliseconds of the agent's own clock,
// the service page connected and control went on, as far as either holds now, e.g.
// "event: since\ndata: {"control":5000,"linked":60000}\n\n". Only the page's own stream asks
// for it, and it comes as a named event before each state event: a reader of the state
// names (an EventSource's onmessage, or a plain reader of "/events") never sees it.
std::string sinceEventText(const server& s);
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
