#include "core/status_stream.h"

#include <algorithm>

namespace tandrel {
namespace {
constexpr auto idleLimit = 15s;

// Control is on in every state but these two: also while paused or blocked.
bool controlOn(std::string_view name) { return name != "idle" && name != "linked"; }
}  // namespace

void publish(server& s, const std::string& name) {
    const timePoint now = s.now();
    if (name == "idle") s.linkedSince = distantPast;
    else if (s.state == "idle") s.linkedSince = now;
    if (!controlOn(name)) s.controlSince = distantPast;
    else if (!controlOn(s.state)) s.controlSince = now;
    s.state = name;
    for (subscriber* sub : s.subs) sub->offer(name);  // a full queue misses this name
}

std::string eventText(std::string_view text) {
    std::string out;
    for (;;) {
        const std::size_t end = text.find('\n');
        out += "data: ";
        out += text.substr(0, end);
        out += '\n';
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    out += '\n';
    return out;
}

std::string sinceEventText(const server& s) {
    const timePoint now = s.now();
    const auto ago = [now](timePoint t) {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count());
    };
    jobject since;  // keys in ascending order, as the writer keeps them
    if (s.controlSince != distantPast) since.emplace_back("control", ago(s.controlSince));
    if (s.linkedSince != distantPast) since.emplace_back("linked", ago(s.linkedSince));
    std::string out = "event: since\ndata: ";
    writeJson(out, since);
    out += "\n\n";
    return out;
}

void subscribe(server& s, subscriber& sub) {
    s.subs.insert(&sub);
    sub.offer(s.state);
}

void unsubscribe(server& s, subscriber& sub) {
    if (s.subs.erase(&sub) && s.subs.empty()) s.subsEmptied = s.now();
}

bool idleWatch::due(server& s) {
    const timePoint now = s.now();
    if (!s.subs.empty()) {
        last = now;
        return false;
    }
    // Counted from the moment the last stream closed, not from the last check that saw
    // it open, so closing the page quits the agent 15 to 16 seconds later.
    last = std::max(last, s.subsEmptied);
    return now - last > idleLimit;
}

}  // namespace tandrel
