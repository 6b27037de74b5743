#include "desktop/wayland/pause_atspi.h"

#include <cstdint>

namespace tandrel::wayland {

struct pauseHearer {
    std::unique_ptr<bus> a11y;
    sd_bus_slot* object = nullptr;
    bool down = false;
    bool pressed = false;  // since the last look
    std::chrono::steady_clock::time_point ownUntil{};

    ~pauseHearer() {
        if (object) sd_bus_slot_unref(object);
    }
};

namespace {

constexpr const char* listenerPath = "/org/tandrel/agent/pause";
constexpr std::int32_t pauseKeysym = 0xff13;
constexpr std::uint32_t pauseKeycode = 127;  // evdev KEY_PAUSE, 119, as an XKB keycode
constexpr std::uint32_t keyPressed = 0, keyReleased = 1;
// A Pause the agent injects comes back through the registry within this time.
constexpr std::chrono::milliseconds ownEcho{500};
constexpr std::chrono::milliseconds probeTime{2000};

// org.a11y.atspi.DeviceEventListener.NotifyEvent((uiuuisb) event) -> b consumed
int onNotify(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& h = *static_cast<pauseHearer*>(data);
    std::uint32_t type = 0, hw = 0, mods = 0;
    std::int32_t id = 0, stamp = 0;
    const char* text = nullptr;
    int isText = 0;
    if (sd_bus_message_read(m, "(uiuuisb)", &type, &id, &hw, &mods, &stamp, &text, &isText) >= 0 &&
        (id == pauseKeysym || hw == pauseKeycode)) {
        if (type == keyPressed && std::chrono::steady_clock::now() >= h.ownUntil) {
            h.down = true;
            h.pressed = true;
        } else if (type == keyReleased) {
            h.down = false;
        }
    }
    // Never consumed: the key goes on to whoever else wants it.
    return sd_bus_reply_method_return(m, "b", 0);
}

const sd_bus_vtable listenerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("NotifyEvent", "(uiuuisb)", "b", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

std::shared_ptr<pauseHearer> openPauseHearer(bus& session, std::string& why) {
    bool enabled = false;
    getProperty(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled", "b",
        [&](sd_bus_message* m, const busError* e) {
            int b = 0;
            if (!e && sd_bus_message_read(m, "b", &b) >= 0) enabled = b != 0;
        },
        true, probeTime);
    if (!enabled) {
        why = "accessibility is off, so the Pause key cannot be heard on this desktop";
        return nullptr;
    }
    std::string address;
    callNow(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "s",
            [&](sd_bus_message* m, const busError* e) {
                const char* a = nullptr;
                if (!e && sd_bus_message_read(m, "s", &a) >= 0 && a) address = a;
            },
            probeTime);
    if (address.empty()) {
        why = "the accessibility bus cannot be found, so the Pause key cannot be heard";
        return nullptr;
    }
    auto h = std::make_shared<pauseHearer>();
    h->a11y = openBusAt(address, why);
    if (!h->a11y) return nullptr;
    if (sd_bus_add_object_vtable(h->a11y->b, &h->object, listenerPath,
                                 "org.a11y.atspi.DeviceEventListener", listenerVtable, h.get()) < 0) {
        why = "no keystroke listener could be offered on the accessibility bus";
        return nullptr;
    }
    bool registered = false;
    std::string refusal;
    callNow(
        *h->a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry/deviceeventcontroller",
        "org.a11y.atspi.DeviceEventController", "RegisterKeystrokeListener",
        [](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "o", listenerPath);
            // Only Pause, by its keycode and keysym.
            if (r >= 0) r = sd_bus_message_append(m, "a(iisi)", 1, static_cast<int>(pauseKeycode),
                                                  pauseKeysym, "", 0);
            // Without modifiers; presses and releases as a mask (the registry takes a
            // plain "u" here, as libatspi sends it, though it introspects as "au"); told
            // after the fact, never consuming.
            if (r >= 0) r = sd_bus_message_append(m, "u", 0u);
            if (r >= 0) r = sd_bus_message_append(m, "u", (1u << keyPressed) | (1u << keyReleased));
            if (r >= 0) r = sd_bus_message_append(m, "(bbb)", 0, 0, 0);
            return r;
        },
        "b",
        // The answer's boolean is false for a listener that works (at-spi2-core 2.46): only
        // an error reply is a refusal.
        [&](sd_bus_message*, const busError* e) {
            if (e) refusal = e->text.empty() ? e->name : e->text;
            else registered = true;
        },
        probeTime);
    if (!registered) {
        why = "the accessibility registry refused a keystroke listener" +
              (refusal.empty() ? std::string() : " (" + refusal + ")");
        return nullptr;
    }
    return h;
}

void attachPauseHearer(const std::shared_ptr<pauseHearer>& h, const boost::asio::any_io_executor& ex,
                       std::function<void(const std::string& why)> gone) {
    if (!h || !h->a11y) return;
    h->a11y->lost = [h = std::weak_ptr<pauseHearer>(h), gone = std::move(gone)](const std::string& why) {
        if (auto p = h.lock()) p->down = p->pressed = false;
        if (gone) gone(why);
    };
    attach(*h->a11y, ex);
}

bool pauseSinceLook(pauseHearer& h) {
    const bool seen = h.down || h.pressed;
    h.pressed = false;
    return seen;
}

void ownPauseSent(pauseHearer& h) { h.ownUntil = std::chrono::steady_clock::now() + ownEcho; }

}  // namespace tandrel::wayland
