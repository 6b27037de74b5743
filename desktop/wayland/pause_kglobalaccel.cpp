#include "desktop/wayland/pause_kglobalaccel.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tandrel::wayland {

struct pauseShortcut {
    bus* b = nullptr;
    bool wanted = false;
    bool held = false;  // kglobalaccel answered with Pause as the action's key
    bool down = false;
    bool pressed = false;  // since the last look
    std::chrono::steady_clock::time_point ownUntil{};
    // Bumped on every change of wanted, so that answers to an earlier one are dropped.
    std::uint64_t generation = 0;
    subscription pressedSig, releasedSig;
};

namespace {

constexpr const char* service = "org.kde.kglobalaccel";
constexpr const char* path = "/kglobalaccel";
constexpr const char* iface = "org.kde.KGlobalAccel";
constexpr const char* componentIface = "org.kde.kglobalaccel.Component";
// The action's id: component, action, and their names as the shortcut settings show them.
constexpr const char* component = "tandrel-agent";
constexpr const char* action = "stop-remote-control";
constexpr std::array<const char*, 4> actionId = {component, action, "Tandrel agent",
                                                 "Stop remote control"};
// kglobalaccel's object for the component: its name with every other character as '_'.
constexpr const char* componentPath = "/component/tandrel_agent";
constexpr std::int32_t qtKeyPause = 0x01000008;
// setShortcut: the keys given are the action's (NoAutoloading) and it is present now
// (SetPresent).
constexpr std::uint32_t setPresent = 2, noAutoloading = 4;
// The agent's own Pause comes back from KWin within this time.
constexpr std::chrono::milliseconds ownEcho{500};
constexpr std::chrono::milliseconds probeTime{2000};

int appendActionId(sd_bus_message* m) {
    int r = sd_bus_message_open_container(m, 'a', "s");
    for (const char* s : actionId)
        if (r >= 0) r = sd_bus_message_append(m, "s", s);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

bool ours(sd_bus_message* m) {
    const char *comp = nullptr, *act = nullptr;
    std::int64_t stamp = 0;
    return sd_bus_message_read(m, "ssx", &comp, &act, &stamp) >= 0 && comp && act &&
           std::strcmp(comp, component) == 0 && std::strcmp(act, action) == 0;
}

void unregister(bus& b) {
    call(b, service, path, iface, "unregister",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", component, action); }, "b",
         nullptr);
}

void set(const std::shared_ptr<pauseShortcut>& p) {
    std::weak_ptr<pauseShortcut> weak = p;
    const std::uint64_t gen = p->generation;
    call(*p->b, service, path, iface, "doRegister", appendActionId, "", nullptr);
    call(*p->b, service, path, iface, "setShortcut",
         [](sd_bus_message* m) {
             int r = appendActionId(m);
             if (r >= 0) r = sd_bus_message_append(m, "aiu", 1, qtKeyPause, setPresent | noAutoloading);
             return r;
         },
         "ai", [weak, gen](sd_bus_message* m, const busError* e) {
             const auto p = weak.lock();
             if (!p || p->generation != gen || e) return;
             // The keys the action has now: without Pause when another action holds it.
             const void* keys = nullptr;
             std::size_t size = 0;
             if (sd_bus_message_read_array(m, 'i', &keys, &size) < 0) return;
             const auto* k = static_cast<const std::int32_t*>(keys);
             for (std::size_t i = 0; i < size / sizeof(std::int32_t); ++i)
                 if (k[i] == qtKeyPause) p->held = true;
         });
}

}  // namespace

std::shared_ptr<pauseShortcut> openPauseShortcut(bus& session, std::string& why) {
    if (!nameHasOwner(session, service, probeTime)) {
        why = "no global shortcuts on this desktop (org.kde.kglobalaccel is not running)";
        return nullptr;
    }
    bool answered = false;
    // What an agent that ended with control on left behind; "false" when there is none.
    callNow(session, service, path, iface, "unregister",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", component, action); }, "b",
            [&](sd_bus_message*, const busError* e) {
                answered = !e;
                if (e) why = "no global shortcuts on this desktop (" + (e->text.empty() ? e->name : e->text) + ")";
            },
            probeTime);
    if (!answered) return nullptr;
    auto p = std::make_shared<pauseShortcut>();
    p->b = &session;
    std::weak_ptr<pauseShortcut> weak = p;
    p->pressedSig = onSignal(session, service, componentPath, componentIface, "globalShortcutPressed",
                             [weak](sd_bus_message* m) {
                                 const auto p = weak.lock();
                                 if (!p || !p->wanted || !ours(m)) return;
                                 if (std::chrono::steady_clock::now() < p->ownUntil) return;
                                 p->down = true;
                                 p->pressed = true;
                             });
    p->releasedSig = onSignal(session, service, componentPath, componentIface, "globalShortcutReleased",
                              [weak](sd_bus_message* m) {
                                  const auto p = weak.lock();
                                  if (p && ours(m)) p->down = false;
                              });
    return p;
}

void pauseShortcutWanted(const std::shared_ptr<pauseShortcut>& p, bool on) {
    if (!p || p->wanted == on) return;
    p->wanted = on;
    ++p->generation;
    p->down = false;
    p->pressed = false;
    if (on) {
        set(p);
    } else {
        p->held = false;
        unregister(*p->b);
    }
}

bool pauseSinceLook(pauseShortcut& p) {
    const bool heard = p.down || p.pressed;
    p.pressed = false;
    return heard;
}

void ownPauseSent(pauseShortcut& p) { p.ownUntil = std::chrono::steady_clock::now() + ownEcho; }

bool pauseShortcutHeld(const pauseShortcut& p) { return p.held; }

}  // namespace tandrel::wayland
