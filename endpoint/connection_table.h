// The open HTTP connections, so that their number stays bounded: a program that opens
// connections and holds them would otherwise leave the page and the control channel without
// a descriptor to be answered on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

namespace tandrel {

struct connectionTable {
    struct entry {
        std::uint64_t lastUse = 0;  // an order of activity, not a time
        bool control = false;       // carries the control channel: never dropped
        bool dropping = false;
        std::function<void()> drop;  // closes the connection; its task then removes it
    };
    std::map<std::uint64_t, entry> open;
    std::uint64_t nextId = 1;
    std::uint64_t uses = 0;
    std::uint64_t lastPage = 0;  // the connection whose request last passed the page rule

    std::uint64_t add(std::function<void()> drop);
    void remove(std::uint64_t id);
    // The connection was used (a request arrived on it, an event was taken).
    void touch(std::uint64_t id);
    void pageAsked(std::uint64_t id);
    void controlFrom(std::uint64_t id);
    // The connection moved to another owner of its socket, which closes it from now on.
    void setDrop(std::uint64_t id, std::function<void()> drop);
    // Connections not yet being dropped.
    std::size_t live() const;
    // Before another connection is taken in: drops the least recently used ones until fewer
    // than limit remain, never the control channel nor the page that asked last.
    void makeRoom(std::size_t limit);
};

}  // namespace tandrel
