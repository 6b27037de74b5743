// State names carried to the open status pages, and the exit when none has been open.
#pragma once

#include <string>

#include "core/server.h"

namespace tandrel {

void publish(server& s, const std::string& name);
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
