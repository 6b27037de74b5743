#include "desktop/wayland/layout.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string.h>
#include <unordered_set>

namespace tandrel::wayland {

namespace asio = boost::asio;

struct layout {
    wl_display* dpy = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    xkb_context* xkb = nullptr;
    bool keymapSeen = false;
    std::uint32_t group = 0;
    // Every keysym of the current group, at any level.
    std::unordered_set<std::uint32_t> syms;
    xkb_keymap* keymap = nullptr;
    std::unique_ptr<asio::posix::stream_descriptor> sock;
    std::function<void(const std::string&)> gone;
    bool ended = false;

    ~layout();
};

namespace {

void loadGroup(layout& l) {
    l.syms.clear();
    if (!l.keymap) return;
    const xkb_layout_index_t groups = xkb_keymap_num_layouts(l.keymap);
    const xkb_layout_index_t g = groups ? l.group % groups : 0;
    for (xkb_keycode_t k = xkb_keymap_min_keycode(l.keymap); k <= xkb_keymap_max_keycode(l.keymap); ++k) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(l.keymap, k, g);
        for (xkb_level_index_t lv = 0; lv < levels; ++lv) {
            const xkb_keysym_t* syms = nullptr;
            const int n = xkb_keymap_key_get_syms_by_level(l.keymap, k, g, lv, &syms);
            for (int i = 0; i < n; ++i) l.syms.insert(syms[i]);
        }
    }
}

void onKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto& l = *static_cast<layout*>(data);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        ::close(fd);
        return;
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return;
    // The keymap text ends in a NUL within size.
    xkb_keymap* km = xkb_keymap_new_from_buffer(l.xkb, static_cast<const char*>(map),
                                                ::strnlen(static_cast<const char*>(map), size),
                                                XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ::munmap(map, size);
    if (!km) return;
    if (l.keymap) xkb_keymap_unref(l.keymap);
    l.keymap = km;
    l.keymapSeen = true;
    loadGroup(l);
}

void onEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
// Told only to a client with keyboard focus (the agent never has one): the group switches
// of the user's layouts are followed when they are told.
void onModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t, std::uint32_t group) {
    auto& l = *static_cast<layout*>(data);
    if (group == l.group) return;
    l.group = group;
    loadGroup(l);
}
void onRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener keyboardListener = {onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeat};

// The seat's keyboard can come and go (a headless compositor has one only while a virtual
// keyboard exists); the last keymap stays the one to go by meanwhile.
void onCaps(void* data, wl_seat* seat, std::uint32_t caps) {
    auto& l = *static_cast<layout*>(data);
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !l.keyboard) {
        l.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(l.keyboard, &keyboardListener, &l);
    } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && l.keyboard) {
        if (wl_keyboard_get_version(l.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(l.keyboard);
        else
            wl_keyboard_destroy(l.keyboard);
        l.keyboard = nullptr;
    }
}
void onSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener = {onCaps, onSeatName};

void onGlobal(void* data, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t version) {
    auto& l = *static_cast<layout*>(data);
    if (!l.seat && std::strcmp(iface, wl_seat_interface.name) == 0) {
        l.seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, version < 5 ? version : 5));
        wl_seat_add_listener(l.seat, &seatListener, &l);
    }
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

// Reads and handles what the compositor sent, waiting at most `wait`. False when the
// connection broke.
bool pump(layout& l, int waitMs) {
    while (wl_display_prepare_read(l.dpy) != 0)
        if (wl_display_dispatch_pending(l.dpy) < 0) return false;
    if (wl_display_flush(l.dpy) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(l.dpy);
        return false;
    }
    pollfd p{wl_display_get_fd(l.dpy), POLLIN, 0};
    const int n = ::poll(&p, 1, waitMs);
    if (n > 0) {
        if (wl_display_read_events(l.dpy) < 0) return false;
    } else {
        wl_display_cancel_read(l.dpy);
    }
    if (wl_display_dispatch_pending(l.dpy) < 0) return false;
    // What the handlers asked (the keyboard, once the seat says it has one) goes out now:
    // nothing else would send it.
    return wl_display_flush(l.dpy) >= 0 || errno == EAGAIN;
}

void watch(const std::shared_ptr<layout>& l) {
    if (l->ended || !l->sock) return;
    std::weak_ptr<layout> weak = l;
    l->sock->async_wait(asio::posix::stream_descriptor::wait_read,
                        [weak](const boost::system::error_code& ec) {
                            const auto l = weak.lock();
                            if (ec || !l || l->ended) return;
                            if (!pump(*l, 0) || wl_display_get_error(l->dpy) != 0) {
                                l->ended = true;
                                if (l->gone) l->gone("the Wayland compositor closed the connection");
                                return;
                            }
                            watch(l);
                        });
}

}  // namespace

layout::~layout() {
    if (sock) {
        boost::system::error_code ignored;
        sock->release();  // the descriptor is the display's own
    }
    if (keyboard) wl_keyboard_destroy(keyboard);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (dpy) wl_display_disconnect(dpy);
    if (keymap) xkb_keymap_unref(keymap);
    if (xkb) xkb_context_unref(xkb);
}

std::shared_ptr<layout> openLayout(std::string& why, std::chrono::milliseconds wait) {
    auto l = std::make_shared<layout>();
    l->dpy = wl_display_connect(nullptr);
    if (!l->dpy) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        why = std::string("no Wayland compositor answers at WAYLAND_DISPLAY=") + (name ? name : "");
        return nullptr;
    }
    l->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    l->registry = wl_display_get_registry(l->dpy);
    wl_registry_add_listener(l->registry, &registryListener, l.get());
    if (wait.count() <= 0) {
        if (wl_display_flush(l->dpy) < 0 && errno != EAGAIN) {
            why = "the Wayland compositor closed the connection";
            return nullptr;
        }
        return l;
    }
    // The seat comes with the registry, its capabilities once it is bound, the keymap once
    // the keyboard is asked for: three exchanges, bounded in time. (With two, KWin's keymap
    // never came: the request for the keyboard stayed unsent.)
    const auto until = std::chrono::steady_clock::now() + wait;
    for (int exchange = 0; exchange < 3; ++exchange) {
        wl_callback* done = wl_display_sync(l->dpy);
        bool finished = false;
        static const wl_callback_listener doneListener = {
            [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(done, &doneListener, &finished);
        while (!finished) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !pump(*l, static_cast<int>(left.count()))) break;
        }
        wl_callback_destroy(done);
        if (!finished) {
            why = "the Wayland compositor does not answer";
            return nullptr;
        }
    }
    return l;
}

void attachLayout(const std::shared_ptr<layout>& l, const asio::any_io_executor& ex,
                  std::function<void(const std::string& why)> gone) {
    if (!l || l->sock) return;
    l->gone = std::move(gone);
    l->sock = std::make_unique<asio::posix::stream_descriptor>(ex, wl_display_get_fd(l->dpy));
    watch(l);
}

bool canType(const layout& l, std::uint32_t keysym) {
    if (!l.keymapSeen) return true;
    return l.syms.count(keysym) > 0;
}

std::uint32_t keysymOfChar(char32_t cp) {
    switch (cp) {
        case 8: return XKB_KEY_BackSpace;
        case 9: return XKB_KEY_Tab;
        case 10:
        case 13: return XKB_KEY_Return;
        case 27: return XKB_KEY_Escape;
        case 127: return XKB_KEY_Delete;
        default: break;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return XKB_KEY_NoSymbol;
    return xkb_utf32_to_keysym(static_cast<std::uint32_t>(cp));
}

}  // namespace tandrel::wayland
