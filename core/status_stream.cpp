#include "core/status_stream.h"

namespace tandrel {
namespace {
constexpr auto idleLimit = 15s;
}

void publish(server& s, const std::string& name) {
    s.state = name;
    for (subscriber* sub : s.subs) sub->offer(name);  // a full queue misses this name
}

void subscribe(server& s, subscriber& sub) {
    s.subs.insert(&sub);
    sub.offer(s.state);
}

void unsubscribe(server& s, subscriber& sub) { s.subs.erase(&sub); }

bool idleWatch::due(server& s) {
    const timePoint now = s.now();
    if (!s.subs.empty()) {
        last = now;
        return false;
    }
    return now - last > idleLimit;
}

}  // namespace tandrel
