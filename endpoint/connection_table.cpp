#include "endpoint/connection_table.h"

namespace tandrel {

std::uint64_t connectionTable::add(std::function<void()> drop) {
    const std::uint64_t id = nextId++;
    open[id] = entry{++uses, false, false, std::move(drop)};
    return id;
}

void connectionTable::remove(std::uint64_t id) {
    open.erase(id);
    if (lastPage == id) lastPage = 0;
}

void connectionTable::touch(std::uint64_t id) {
    if (auto it = open.find(id); it != open.end()) it->second.lastUse = ++uses;
}

void connectionTable::pageAsked(std::uint64_t id) {
    touch(id);
    lastPage = id;
}

void connectionTable::controlFrom(std::uint64_t id) {
    if (auto it = open.find(id); it != open.end()) it->second.control = true;
}

void connectionTable::setDrop(std::uint64_t id, std::function<void()> drop) {
    if (auto it = open.find(id); it != open.end()) it->second.drop = std::move(drop);
}

std::size_t connectionTable::live() const {
    std::size_t n = 0;
    for (const auto& [id, e] : open) n += !e.dropping;
    return n;
}

void connectionTable::makeRoom(std::size_t limit) {
    std::size_t n = live();
    while (n >= limit && n > 0) {
        entry* oldest = nullptr;
        for (auto& [id, e] : open) {
            if (e.dropping || e.control || id == lastPage) continue;
            if (oldest == nullptr || e.lastUse < oldest->lastUse) oldest = &e;
        }
        if (oldest == nullptr) return;  // only what must stay is open
        oldest->dropping = true;
        --n;
        // Last: the drop may run the connection's own clean-up, which erases the entry.
        if (oldest->drop) std::function<void()>(oldest->drop)();
    }
}

}  // namespace tandrel
