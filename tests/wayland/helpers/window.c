// A plain xdg-shell window with a title, for the window list's tests: a program of the
// local user's whose window the agent lists, raises and moves.
//
//   wl-window TITLE [W H]
//
// Prints {"ev":"ready","w":W,"h":H} once mapped, {"ev":"focus","on":true|false} as the
// keyboard comes and goes, and {"ev":"size","w":W,"h":H} when the compositor resizes it.
// Reads commands on standard input: "min" (asks to be minimised), "title TEXT". Ends on
// end of input or when the compositor closes it.
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

struct app {
    struct wl_display* dpy;
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct wl_seat* seat;
    struct xdg_wm_base* wm;
    struct wl_surface* surface;
    struct xdg_toplevel* toplevel;
    struct wl_keyboard* keyboard;
    struct wl_buffer* buffer;
    int32_t w, h, nextW, nextH;
};

static void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
    fflush(stdout);
}

static struct wl_buffer* makeBuffer(struct app* a) {
    const int stride = a->w * 4, size = stride * a->h;
    const int fd = memfd_create("wl-window", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) < 0) return NULL;
    uint32_t* px = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (px == MAP_FAILED) {
        close(fd);
        return NULL;
    }
    for (int i = 0; i < a->w * a->h; ++i) px[i] = 0xff406080;
    munmap(px, (size_t)size);
    struct wl_shm_pool* pool = wl_shm_create_pool(a->shm, fd, size);
    struct wl_buffer* b = wl_shm_pool_create_buffer(pool, 0, a->w, a->h, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return b;
}

static void kbKeymap(void* d, struct wl_keyboard* k, uint32_t f, int32_t fd, uint32_t s) {
    (void)d; (void)k; (void)f; (void)s;
    close(fd);
}
static void kbEnter(void* d, struct wl_keyboard* k, uint32_t s, struct wl_surface* sf, struct wl_array* keys) {
    (void)d; (void)k; (void)s; (void)sf; (void)keys;
    say("{\"ev\":\"focus\",\"on\":true}");
}
static void kbLeave(void* d, struct wl_keyboard* k, uint32_t s, struct wl_surface* sf) {
    (void)d; (void)k; (void)s; (void)sf;
    say("{\"ev\":\"focus\",\"on\":false}");
}
static void kbKey(void* d, struct wl_keyboard* k, uint32_t s, uint32_t t, uint32_t key, uint32_t st) {
    (void)d; (void)k; (void)s; (void)t; (void)key; (void)st;
}
static void kbMods(void* d, struct wl_keyboard* k, uint32_t s, uint32_t a, uint32_t b, uint32_t c, uint32_t g) {
    (void)d; (void)k; (void)s; (void)a; (void)b; (void)c; (void)g;
}
static void kbRepeat(void* d, struct wl_keyboard* k, int32_t r, int32_t delay) {
    (void)d; (void)k; (void)r; (void)delay;
}
static const struct wl_keyboard_listener kbListener = {kbKeymap, kbEnter, kbLeave, kbKey, kbMods, kbRepeat};

static void seatCaps(void* d, struct wl_seat* seat, uint32_t caps) {
    struct app* a = d;
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !a->keyboard) {
        a->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(a->keyboard, &kbListener, a);
    }
}
static void seatName(void* d, struct wl_seat* s, const char* n) {
    (void)d; (void)s; (void)n;
}
static const struct wl_seat_listener seatListener = {seatCaps, seatName};

static void wmPing(void* d, struct xdg_wm_base* wm, uint32_t serial) {
    (void)d;
    xdg_wm_base_pong(wm, serial);
}
static const struct xdg_wm_base_listener wmListener = {wmPing};

static void global(void* d, struct wl_registry* r, uint32_t name, const char* iface, uint32_t v) {
    struct app* a = d;
    if (!strcmp(iface, wl_compositor_interface.name))
        a->compositor = wl_registry_bind(r, name, &wl_compositor_interface, 4);
    else if (!strcmp(iface, wl_shm_interface.name))
        a->shm = wl_registry_bind(r, name, &wl_shm_interface, 1);
    else if (!strcmp(iface, wl_seat_interface.name) && !a->seat) {
        a->seat = wl_registry_bind(r, name, &wl_seat_interface, v < 5 ? v : 5);
        wl_seat_add_listener(a->seat, &seatListener, a);
    } else if (!strcmp(iface, xdg_wm_base_interface.name)) {
        a->wm = wl_registry_bind(r, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(a->wm, &wmListener, a);
    }
}
static void globalRemove(void* d, struct wl_registry* r, uint32_t name) {
    (void)d; (void)r; (void)name;
}
static const struct wl_registry_listener registryListener = {global, globalRemove};

static void xsConfigure(void* d, struct xdg_surface* xs, uint32_t serial) {
    struct app* a = d;
    xdg_surface_ack_configure(xs, serial);
    const bool first = !a->buffer;
    if (a->nextW > 0 && a->nextH > 0 && (a->nextW != a->w || a->nextH != a->h)) {
        a->w = a->nextW;
        a->h = a->nextH;
        if (a->buffer) wl_buffer_destroy(a->buffer);
        a->buffer = NULL;
        if (!first) say("{\"ev\":\"size\",\"w\":%d,\"h\":%d}", a->w, a->h);
    }
    if (!a->buffer) {
        a->buffer = makeBuffer(a);
        if (!a->buffer) {
            fprintf(stderr, "window: no shared-memory buffer\n");
            exit(1);
        }
        wl_surface_attach(a->surface, a->buffer, 0, 0);
        wl_surface_damage(a->surface, 0, 0, a->w, a->h);
    }
    wl_surface_commit(a->surface);
    if (first) say("{\"ev\":\"ready\",\"w\":%d,\"h\":%d}", a->w, a->h);
}
static const struct xdg_surface_listener xsListener = {xsConfigure};

static void tlConfigure(void* d, struct xdg_toplevel* t, int32_t w, int32_t h, struct wl_array* s) {
    struct app* a = d;
    (void)t; (void)s;
    a->nextW = w;
    a->nextH = h;
}
static void tlClose(void* d, struct xdg_toplevel* t) {
    (void)d; (void)t;
    exit(0);
}
static const struct xdg_toplevel_listener tlListener = {.configure = tlConfigure, .close = tlClose};

int main(int argc, char** argv) {
    struct app a = {0};
    const char* title = argc > 1 ? argv[1] : "Tandrel window";
    a.w = argc > 3 ? atoi(argv[2]) : 400;
    a.h = argc > 3 ? atoi(argv[3]) : 300;
    if (a.w <= 0 || a.h <= 0 || a.w > 4096 || a.h > 4096) a.w = 400, a.h = 300;
    a.dpy = wl_display_connect(NULL);
    if (!a.dpy) {
        fprintf(stderr, "window: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry* reg = wl_display_get_registry(a.dpy);
    wl_registry_add_listener(reg, &registryListener, &a);
    wl_display_roundtrip(a.dpy);
    if (!a.compositor || !a.shm || !a.wm) {
        fprintf(stderr, "window: the compositor lacks a global this client needs\n");
        return 1;
    }
    a.surface = wl_compositor_create_surface(a.compositor);
    struct xdg_surface* xs = xdg_wm_base_get_xdg_surface(a.wm, a.surface);
    xdg_surface_add_listener(xs, &xsListener, &a);
    a.toplevel = xdg_surface_get_toplevel(xs);
    xdg_toplevel_add_listener(a.toplevel, &tlListener, &a);
    xdg_toplevel_set_title(a.toplevel, title);
    xdg_toplevel_set_app_id(a.toplevel, "tandrel-window");
    wl_surface_commit(a.surface);

    struct pollfd fds[2] = {{wl_display_get_fd(a.dpy), POLLIN, 0}, {0, POLLIN, 0}};
    char line[512];
    size_t used = 0;
    for (;;) {
        while (wl_display_prepare_read(a.dpy) != 0) wl_display_dispatch_pending(a.dpy);
        wl_display_flush(a.dpy);
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(a.dpy) < 0) break;
        } else {
            wl_display_cancel_read(a.dpy);
        }
        if (wl_display_dispatch_pending(a.dpy) < 0) break;
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = read(0, line + used, sizeof line - 1 - used);
            if (n <= 0) break;
            used += (size_t)n;
            line[used] = 0;
            char* nl;
            while ((nl = strchr(line, '\n'))) {
                *nl = 0;
                if (!strcmp(line, "min")) xdg_toplevel_set_minimized(a.toplevel);
                else if (!strncmp(line, "title ", 6)) xdg_toplevel_set_title(a.toplevel, line + 6);
                const size_t rest = used - (size_t)(nl + 1 - line);
                memmove(line, nl + 1, rest + 1);
                used = rest;
            }
            if (used == sizeof line - 1) used = 0;  // a line too long for the buffer
        }
    }
    return 0;
}
