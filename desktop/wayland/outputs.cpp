#include "desktop/wayland/outputs.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tandrel::wayland {
namespace {

struct output {
    wl_output* o = nullptr;
    std::int32_t x = 0, y = 0;
    std::int32_t w = 0, h = 0;  // the current mode
    std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    std::string name;
};

struct probe {
    std::vector<std::unique_ptr<output>> outputs;
};

void onGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                std::int32_t, const char*, const char* model, std::int32_t transform) {
    auto& o = *static_cast<output*>(data);
    o.x = x;
    o.y = y;
    o.transform = transform;
    if (o.name.empty() && model) o.name = model;
}
void onMode(void* data, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h, std::int32_t) {
    auto& o = *static_cast<output*>(data);
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        o.w = w;
        o.h = h;
    }
}
void onDone(void*, wl_output*) {}
void onScale(void*, wl_output*, std::int32_t) {}
const wl_output_listener outputListener = {onGeometry, onMode, onDone, onScale, nullptr, nullptr};

void onGlobal(void* data, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t version) {
    auto& p = *static_cast<probe*>(data);
    if (std::strcmp(iface, wl_output_interface.name) != 0) return;
    auto o = std::make_unique<output>();
    // Version 2 has everything read here; a later one would add events this listener lacks.
    o->o = static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, version < 2 ? version : 2));
    wl_output_add_listener(o->o, &outputListener, o.get());
    p.outputs.push_back(std::move(o));
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

// Reads and handles what the compositor sent, waiting until at most until. False when the
// connection broke.
bool pump(wl_display* dpy, std::chrono::steady_clock::time_point until) {
    while (wl_display_prepare_read(dpy) != 0)
        if (wl_display_dispatch_pending(dpy) < 0) return false;
    if (wl_display_flush(dpy) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(dpy);
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{wl_display_get_fd(dpy), POLLIN, 0};
    if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0) {
        if (wl_display_read_events(dpy) < 0) return false;
    } else {
        wl_display_cancel_read(dpy);
    }
    return wl_display_dispatch_pending(dpy) >= 0;
}

// One round trip, bounded by until.
bool roundTrip(wl_display* dpy, std::chrono::steady_clock::time_point until) {
    bool finished = false;
    wl_callback* done = wl_display_sync(dpy);
    static const wl_callback_listener doneListener = {
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(done, &doneListener, &finished);
    while (!finished && std::chrono::steady_clock::now() < until && pump(dpy, until)) {
    }
    wl_callback_destroy(done);
    return finished;
}

}  // namespace

std::optional<monitorInfo> readPrimaryOutput(std::chrono::milliseconds wait) {
    wl_display* dpy = wl_display_connect(nullptr);
    if (!dpy) return std::nullopt;
    probe p;
    wl_registry* reg = wl_display_get_registry(dpy);
    wl_registry_add_listener(reg, &registryListener, &p);
    const auto until = std::chrono::steady_clock::now() + wait;
    // The outputs with the registry, their modes once bound.
    const bool told = roundTrip(dpy, until) && roundTrip(dpy, until);
    std::optional<monitorInfo> out;
    if (told) {
        const output* pick = nullptr;
        for (const auto& o : p.outputs) {
            if (o->w <= 0 || o->h <= 0) continue;
            if (!pick || (o->x == 0 && o->y == 0 && (pick->x != 0 || pick->y != 0))) pick = o.get();
        }
        if (pick) {
            // A quarter turn either way (and its flipped forms) swaps the sides.
            const bool turned = pick->transform % 2 == 1;
            out = monitorInfo{turned ? pick->h : pick->w, turned ? pick->w : pick->h, ""};
        }
    }
    for (const auto& o : p.outputs) wl_output_destroy(o->o);
    wl_registry_destroy(reg);
    wl_display_disconnect(dpy);
    return out;
}

}  // namespace tandrel::wayland
