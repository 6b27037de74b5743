// A native Wayland client that shows what input reaches Wayland programs: one full-screen
// xdg-shell window that prints every wl_pointer and wl_keyboard event it receives on
// standard output, one JSON object per line, flushed at once.
//
//   {"ev":"ready","w":1280,"h":800}            the window is mapped at that size
//   {"ev":"enter","x":640,"y":400}             pointer events: surface pixels (fractions
//   {"ev":"motion","x":640,"y":400}            kept as wl_fixed gives them)
//   {"ev":"button","code":272,"down":true}     evdev codes
//   {"ev":"axis","axis":0,"v":15}              0 vertical, 1 horizontal
//   {"ev":"discrete","axis":0,"steps":1}
//   {"ev":"key","code":30,"down":true,"sym":"a","text":"a","mods":""}
//   {"ev":"mods","mods":"Shift"}               the modifiers in effect after a change
//
// Also "leave", "frame", "axis_source", "axis_stop", "kb_enter", "kb_leave", "keymap", and
// "caps" when the seat gains or loses its pointer or keyboard.
// Full screen, so surface coordinates are those of the monitor it covers.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "xdg-shell-client-protocol.h"

struct app {
    struct wl_display* dpy;
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct wl_seat* seat;
    struct xdg_wm_base* wm;
    struct wl_surface* surface;
    struct xdg_surface* xsurface;
    struct xdg_toplevel* toplevel;
    struct wl_pointer* pointer;
    struct wl_keyboard* keyboard;
    struct wl_buffer* buffer;
    struct xkb_context* xkb;
    struct xkb_keymap* keymap;
    struct xkb_state* state;
    int32_t w, h;
    bool configured, ready;
};

static void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
    fflush(stdout);
}

// Writes s as the inside of a JSON string.
static void jsonText(char* out, size_t room, const char* s) {
    size_t n = 0;
    for (const unsigned char* p = (const unsigned char*)s; *p && n + 7 < room; ++p) {
        if (*p == '"' || *p == '\\') {
            out[n++] = '\\';
            out[n++] = (char)*p;
        } else if (*p < 0x20) {
            n += (size_t)snprintf(out + n, room - n, "\\u%04x", *p);
        } else {
            out[n++] = (char)*p;
        }
    }
    out[n] = 0;
}

static double fx(wl_fixed_t v) { return wl_fixed_to_double(v); }

static void modNames(struct app* a, char* out, size_t room) {
    out[0] = 0;
    if (!a->state) return;
    const char* names[] = {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CTRL, XKB_MOD_NAME_ALT,
                           XKB_MOD_NAME_LOGO, XKB_MOD_NAME_CAPS, XKB_MOD_NAME_NUM, "Mod5"};
    for (size_t i = 0; i < sizeof names / sizeof *names; ++i) {
        if (xkb_state_mod_name_is_active(a->state, names[i], XKB_STATE_MODS_EFFECTIVE) > 0) {
            if (out[0]) strncat(out, "+", room - strlen(out) - 1);
            strncat(out, names[i], room - strlen(out) - 1);
        }
    }
}

// ---- pointer

static void pEnter(void* d, struct wl_pointer* p, uint32_t serial, struct wl_surface* s,
                   wl_fixed_t x, wl_fixed_t y) {
    (void)d; (void)p; (void)serial; (void)s;
    line("{\"ev\":\"enter\",\"x\":%g,\"y\":%g}", fx(x), fx(y));
}
static void pLeave(void* d, struct wl_pointer* p, uint32_t serial, struct wl_surface* s) {
    (void)d; (void)p; (void)serial; (void)s;
    line("{\"ev\":\"leave\"}");
}
static void pMotion(void* d, struct wl_pointer* p, uint32_t t, wl_fixed_t x, wl_fixed_t y) {
    (void)d; (void)p; (void)t;
    line("{\"ev\":\"motion\",\"x\":%g,\"y\":%g}", fx(x), fx(y));
}
static void pButton(void* d, struct wl_pointer* p, uint32_t serial, uint32_t t, uint32_t button,
                    uint32_t state) {
    (void)d; (void)p; (void)serial; (void)t;
    line("{\"ev\":\"button\",\"code\":%u,\"down\":%s}", button,
         state == WL_POINTER_BUTTON_STATE_PRESSED ? "true" : "false");
}
static void pAxis(void* d, struct wl_pointer* p, uint32_t t, uint32_t axis, wl_fixed_t v) {
    (void)d; (void)p; (void)t;
    line("{\"ev\":\"axis\",\"axis\":%u,\"v\":%g}", axis, fx(v));
}
static void pFrame(void* d, struct wl_pointer* p) {
    (void)d; (void)p;
    line("{\"ev\":\"frame\"}");
}
static void pSource(void* d, struct wl_pointer* p, uint32_t source) {
    (void)d; (void)p;
    line("{\"ev\":\"axis_source\",\"source\":%u}", source);
}
static void pStop(void* d, struct wl_pointer* p, uint32_t t, uint32_t axis) {
    (void)d; (void)p; (void)t;
    line("{\"ev\":\"axis_stop\",\"axis\":%u}", axis);
}
static void pDiscrete(void* d, struct wl_pointer* p, uint32_t axis, int32_t steps) {
    (void)d; (void)p;
    line("{\"ev\":\"discrete\",\"axis\":%u,\"steps\":%d}", axis, steps);
}

static const struct wl_pointer_listener pointerListener = {
    .enter = pEnter, .leave = pLeave, .motion = pMotion, .button = pButton, .axis = pAxis,
    .frame = pFrame, .axis_source = pSource, .axis_stop = pStop, .axis_discrete = pDiscrete,
};

// ---- keyboard

static void kKeymap(void* d, struct wl_keyboard* k, uint32_t format, int32_t fd, uint32_t size) {
    struct app* a = d;
    (void)k;
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    char* map = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return;
    struct xkb_keymap* km = xkb_keymap_new_from_string(a->xkb, map, XKB_KEYMAP_FORMAT_TEXT_V1,
                                                       XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(map, size);
    if (!km) return;
    if (a->state) xkb_state_unref(a->state);
    if (a->keymap) xkb_keymap_unref(a->keymap);
    a->keymap = km;
    a->state = xkb_state_new(km);
    line("{\"ev\":\"keymap\"}");
}
static void kEnter(void* d, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s,
                   struct wl_array* keys) {
    (void)d; (void)k; (void)serial; (void)s;
    line("{\"ev\":\"kb_enter\",\"held\":%zu}", keys->size / sizeof(uint32_t));
}
static void kLeave(void* d, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s) {
    (void)d; (void)k; (void)serial; (void)s;
    line("{\"ev\":\"kb_leave\"}");
}
static void kKey(void* d, struct wl_keyboard* k, uint32_t serial, uint32_t t, uint32_t key,
                 uint32_t state) {
    struct app* a = d;
    (void)k; (void)serial; (void)t;
    char sym[64] = "", text[64] = "", jsym[160], jtext[400], mods[96];
    if (a->state) {
        // The text a press gives in the state before it, as a client types it.
        const xkb_keycode_t code = key + 8;
        xkb_keysym_get_name(xkb_state_key_get_one_sym(a->state, code), sym, sizeof sym);
        if (state == WL_KEYBOARD_KEY_STATE_PRESSED)
            xkb_state_key_get_utf8(a->state, code, text, sizeof text);
    }
    jsonText(jsym, sizeof jsym, sym);
    jsonText(jtext, sizeof jtext, text);
    modNames(a, mods, sizeof mods);
    line("{\"ev\":\"key\",\"code\":%u,\"down\":%s,\"sym\":\"%s\",\"text\":\"%s\",\"mods\":\"%s\"}",
         key, state == WL_KEYBOARD_KEY_STATE_PRESSED ? "true" : "false", jsym, jtext, mods);
}
static void kMods(void* d, struct wl_keyboard* k, uint32_t serial, uint32_t depressed,
                  uint32_t latched, uint32_t locked, uint32_t group) {
    struct app* a = d;
    (void)k; (void)serial;
    if (!a->state) return;
    xkb_state_update_mask(a->state, depressed, latched, locked, 0, 0, group);
    char mods[96];
    modNames(a, mods, sizeof mods);
    line("{\"ev\":\"mods\",\"mods\":\"%s\",\"group\":%u}", mods, group);
}
static void kRepeat(void* d, struct wl_keyboard* k, int32_t rate, int32_t delay) {
    (void)d; (void)k; (void)rate; (void)delay;
}

static const struct wl_keyboard_listener keyboardListener = {
    .keymap = kKeymap, .enter = kEnter, .leave = kLeave, .key = kKey, .modifiers = kMods,
    .repeat_info = kRepeat,
};

// ---- seat, shell, globals

// A headless compositor's seat has a keyboard and a pointer only while a virtual one exists
// (a remote-desktop session): the capabilities come and go, and so do the objects here.
static void seatCaps(void* d, struct wl_seat* seat, uint32_t caps) {
    struct app* a = d;
    line("{\"ev\":\"caps\",\"pointer\":%s,\"keyboard\":%s}",
         (caps & WL_SEAT_CAPABILITY_POINTER) ? "true" : "false",
         (caps & WL_SEAT_CAPABILITY_KEYBOARD) ? "true" : "false");
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !a->pointer) {
        a->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(a->pointer, &pointerListener, a);
    } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && a->pointer) {
        wl_pointer_release(a->pointer);
        a->pointer = NULL;
    }
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !a->keyboard) {
        a->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(a->keyboard, &keyboardListener, a);
    } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && a->keyboard) {
        wl_keyboard_release(a->keyboard);
        a->keyboard = NULL;
    }
}
static void seatName(void* d, struct wl_seat* s, const char* name) { (void)d; (void)s; (void)name; }
static const struct wl_seat_listener seatListener = {.capabilities = seatCaps, .name = seatName};

static void wmPing(void* d, struct xdg_wm_base* wm, uint32_t serial) {
    (void)d;
    xdg_wm_base_pong(wm, serial);
}
static const struct xdg_wm_base_listener wmListener = {.ping = wmPing};

static void global(void* d, struct wl_registry* r, uint32_t name, const char* iface, uint32_t v) {
    struct app* a = d;
    if (!strcmp(iface, wl_compositor_interface.name))
        a->compositor = wl_registry_bind(r, name, &wl_compositor_interface, v < 4 ? v : 4);
    else if (!strcmp(iface, wl_shm_interface.name))
        a->shm = wl_registry_bind(r, name, &wl_shm_interface, 1);
    else if (!strcmp(iface, wl_seat_interface.name) && !a->seat) {
        // Version 5 has axis_discrete and frame.
        a->seat = wl_registry_bind(r, name, &wl_seat_interface, v < 7 ? v : 7);
        wl_seat_add_listener(a->seat, &seatListener, a);
    } else if (!strcmp(iface, xdg_wm_base_interface.name)) {
        a->wm = wl_registry_bind(r, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(a->wm, &wmListener, a);
    }
}
static void globalGone(void* d, struct wl_registry* r, uint32_t name) { (void)d; (void)r; (void)name; }
static const struct wl_registry_listener registryListener = {.global = global,
                                                             .global_remove = globalGone};

// A plain grey buffer of the window's size, so that the surface is mapped.
static struct wl_buffer* makeBuffer(struct app* a) {
    const int32_t stride = a->w * 4;
    const size_t size = (size_t)stride * (size_t)a->h;
    int fd = memfd_create("observer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)size) < 0) return NULL;
    void* px = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (px == MAP_FAILED) {
        close(fd);
        return NULL;
    }
    memset(px, 0x80, size);
    munmap(px, size);
    struct wl_shm_pool* pool = wl_shm_create_pool(a->shm, fd, (int32_t)size);
    struct wl_buffer* b = wl_shm_pool_create_buffer(pool, 0, a->w, a->h, stride,
                                                    WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return b;
}

static void xsConfigure(void* d, struct xdg_surface* xs, uint32_t serial) {
    struct app* a = d;
    xdg_surface_ack_configure(xs, serial);
    if (!a->configured) return;
    if (a->w <= 0 || a->h <= 0) {
        a->w = 1280;
        a->h = 800;
    }
    if (!a->buffer) {
        a->buffer = makeBuffer(a);
        if (!a->buffer) {
            fprintf(stderr, "observer: no shared-memory buffer\n");
            exit(1);
        }
        wl_surface_attach(a->surface, a->buffer, 0, 0);
        wl_surface_damage(a->surface, 0, 0, a->w, a->h);
        wl_surface_commit(a->surface);
        a->ready = true;
        line("{\"ev\":\"ready\",\"w\":%d,\"h\":%d}", a->w, a->h);
    }
}
static const struct xdg_surface_listener xsListener = {.configure = xsConfigure};

static void tlConfigure(void* d, struct xdg_toplevel* t, int32_t w, int32_t h,
                        struct wl_array* states) {
    struct app* a = d;
    (void)t; (void)states;
    if (!a->buffer && w > 0 && h > 0) {
        a->w = w;
        a->h = h;
    }
    a->configured = true;
}
static void tlClose(void* d, struct xdg_toplevel* t) {
    (void)d; (void)t;
    exit(0);
}
static const struct xdg_toplevel_listener tlListener = {.configure = tlConfigure, .close = tlClose};

int main(void) {
    struct app a = {0};
    a.dpy = wl_display_connect(NULL);
    if (!a.dpy) {
        fprintf(stderr, "observer: cannot connect to the Wayland display\n");
        return 1;
    }
    a.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct wl_registry* reg = wl_display_get_registry(a.dpy);
    wl_registry_add_listener(reg, &registryListener, &a);
    wl_display_roundtrip(a.dpy);
    if (!a.compositor || !a.shm || !a.wm || !a.seat) {
        fprintf(stderr, "observer: the compositor lacks a global this client needs\n");
        return 1;
    }
    a.surface = wl_compositor_create_surface(a.compositor);
    a.xsurface = xdg_wm_base_get_xdg_surface(a.wm, a.surface);
    xdg_surface_add_listener(a.xsurface, &xsListener, &a);
    a.toplevel = xdg_surface_get_toplevel(a.xsurface);
    xdg_toplevel_add_listener(a.toplevel, &tlListener, &a);
    xdg_toplevel_set_title(a.toplevel, "Tandrel observer");
    xdg_toplevel_set_app_id(a.toplevel, "tandrel-observer");
    xdg_toplevel_set_fullscreen(a.toplevel, NULL);
    wl_surface_commit(a.surface);
    while (wl_display_dispatch(a.dpy) != -1) {
    }
    // The compositor went away or closed the connection.
    line("{\"ev\":\"gone\",\"errno\":%d}", errno);
    return 0;
}
