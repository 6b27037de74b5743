// A remote-desktop session of its own through the desktop portal, independent of the
// agent's: the suite's stand-in for the local user's own mouse and keyboard on KWin (a
// headless KWin has no other input; KDE's portal backend gives every session a device of
// its own). The same commands as wl-remote, one per line on standard input, each answered
// with one line, "ok" or "error NAME: TEXT":
//
//   move X Y          absolute motion to pixels of the shared monitor
//   rel DX DY         relative motion
//   button CODE 1|0   evdev button
//   key CODE 1|0      evdev key
//   tap CODE          key press and release
//
// Prints "ready NODE" once the session has started. Every wait is bounded (10 s).
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

static sd_bus* bus;
static const char* portal = "org.freedesktop.portal.Desktop";
static const char* portalPath = "/org/freedesktop/portal/desktop";
static const char* rd = "org.freedesktop.portal.RemoteDesktop";
static const char* sc = "org.freedesktop.portal.ScreenCast";
static char sender[128], session[256];
static uint32_t node;
static int tokens;

static void fail(const char* what, int r, const sd_bus_error* e) {
    fprintf(stderr, "portal-remote: %s: %s (%s)\n", what, e && e->message ? e->message : strerror(-r),
            e && e->name ? e->name : "");
    exit(1);
}

static uint64_t nowUsec(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

struct answer {
    int got;
    uint32_t code;
    sd_bus_message* results;
};

static int onResponse(sd_bus_message* m, void* data, sd_bus_error* e) {
    (void)e;
    struct answer* a = data;
    if (sd_bus_message_read(m, "u", &a->code) < 0) a->code = 2;
    a->results = sd_bus_message_ref(m);
    a->got = 1;
    return 0;
}

// Calls a portal method (fill appends its arguments, the options with the token), waits for
// its Response, and returns the Response with the results dict next to read.
typedef int (*fillFn)(sd_bus_message* m, const char* token);

static sd_bus_message* request(const char* iface, const char* member, fillFn fill) {
    char token[32], path[512];
    snprintf(token, sizeof token, "remote%d", ++tokens);
    snprintf(path, sizeof path, "%s/request/%s/%s", portalPath, sender, token);
    struct answer a = {0};
    sd_bus_slot* slot = NULL;
    int r = sd_bus_match_signal(bus, &slot, portal, path, "org.freedesktop.portal.Request",
                                "Response", onResponse, &a);
    if (r < 0) fail("match", r, NULL);
    sd_bus_message* m = NULL;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    r = sd_bus_message_new_method_call(bus, &m, portal, portalPath, iface, member);
    if (r >= 0) r = fill(m, token);
    if (r < 0) fail(member, r, NULL);
    r = sd_bus_call(bus, m, 10000000, &err, NULL);
    sd_bus_message_unref(m);
    if (r < 0) fail(member, r, &err);
    const uint64_t until = nowUsec() + 10000000;
    while (!a.got && nowUsec() < until) {
        if (sd_bus_process(bus, NULL) > 0) continue;
        sd_bus_wait(bus, 100000);
    }
    sd_bus_slot_unref(slot);
    if (!a.got) fail(member, -ETIMEDOUT, NULL);
    if (a.code != 0) {
        fprintf(stderr, "portal-remote: %s answered %u\n", member, a.code);
        exit(1);
    }
    return a.results;
}

static int fillCreate(sd_bus_message* m, const char* token) {
    char st[48];
    snprintf(st, sizeof st, "remote_s%d", (int)getpid());
    return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token, "session_handle_token", "s", st);
}
static int fillDevices(sd_bus_message* m, const char* token) {
    return sd_bus_message_append(m, "oa{sv}", session, 2, "handle_token", "s", token, "types", "u", 3);
}
static int fillSources(sd_bus_message* m, const char* token) {
    // No cursor in this stream (mode 1, hidden): it is only there for the absolute motions.
    return sd_bus_message_append(m, "oa{sv}", session, 3, "handle_token", "s", token, "types", "u", 1,
                                 "cursor_mode", "u", 1);
}
static int fillStart(sd_bus_message* m, const char* token) {
    return sd_bus_message_append(m, "osa{sv}", session, "", 1, "handle_token", "s", token);
}

// Finds key in the a{sv} the message is at and enters its variant; 1 when found.
static int findKey(sd_bus_message* m, const char* key, const char* type) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* k = NULL;
        if (sd_bus_message_read(m, "s", &k) < 0) return 0;
        if (k && strcmp(k, key) == 0 && sd_bus_message_enter_container(m, 'v', type) > 0) return 1;
        sd_bus_message_skip(m, "v");
        sd_bus_message_exit_container(m);
    }
    return 0;
}

static void reply(int r, sd_bus_error* e) {
    if (r < 0) printf("error %s: %s\n", e->name ? e->name : "errno", e->message ? e->message : strerror(-r));
    else printf("ok\n");
    fflush(stdout);
    sd_bus_error_free(e);
}

int main(void) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int r = sd_bus_open_user(&bus);
    if (r < 0) fail("session bus", r, NULL);
    const char* unique = NULL;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique) fail("unique name", -EINVAL, NULL);
    size_t n = 0;
    for (const char* p = unique + 1; *p && n + 1 < sizeof sender; ++p) sender[n++] = *p == '.' ? '_' : *p;

    sd_bus_message* res = request(rd, "CreateSession", fillCreate);
    const char* s = NULL;
    if (!findKey(res, "session_handle", "s") || sd_bus_message_read(res, "s", &s) < 0 || !s)
        fail("session_handle", -EINVAL, NULL);
    snprintf(session, sizeof session, "%s", s);
    sd_bus_message_unref(res);
    sd_bus_message_unref(request(rd, "SelectDevices", fillDevices));
    sd_bus_message_unref(request(sc, "SelectSources", fillSources));
    res = request(rd, "Start", fillStart);
    if (!findKey(res, "streams", "a(ua{sv})") || sd_bus_message_enter_container(res, 'a', "(ua{sv})") <= 0 ||
        sd_bus_message_enter_container(res, 'r', "ua{sv}") <= 0 || sd_bus_message_read(res, "u", &node) < 0)
        fail("streams", -EINVAL, NULL);
    sd_bus_message_unref(res);
    printf("ready %u\n", node);
    fflush(stdout);

    char buf[256];
    while (fgets(buf, sizeof buf, stdin)) {
        double x = 0, y = 0;
        int code = 0, down = 0;
        while (sd_bus_process(bus, NULL) > 0) {
        }
        if (sscanf(buf, "move %lf %lf", &x, &y) == 2) {
            reply(sd_bus_call_method(bus, portal, portalPath, rd, "NotifyPointerMotionAbsolute", &err, NULL,
                                     "oa{sv}udd", session, 0, node, x, y), &err);
        } else if (sscanf(buf, "rel %lf %lf", &x, &y) == 2) {
            reply(sd_bus_call_method(bus, portal, portalPath, rd, "NotifyPointerMotion", &err, NULL,
                                     "oa{sv}dd", session, 0, x, y), &err);
        } else if (sscanf(buf, "button %d %d", &code, &down) == 2) {
            reply(sd_bus_call_method(bus, portal, portalPath, rd, "NotifyPointerButton", &err, NULL,
                                     "oa{sv}iu", session, 0, code, (uint32_t)down), &err);
        } else if (sscanf(buf, "key %d %d", &code, &down) == 2) {
            reply(sd_bus_call_method(bus, portal, portalPath, rd, "NotifyKeyboardKeycode", &err, NULL,
                                     "oa{sv}iu", session, 0, code, (uint32_t)down), &err);
        } else if (sscanf(buf, "tap %d", &code) == 1) {
            int a = sd_bus_call_method(bus, portal, portalPath, rd, "NotifyKeyboardKeycode", &err, NULL,
                                       "oa{sv}iu", session, 0, code, (uint32_t)1);
            if (a >= 0)
                a = sd_bus_call_method(bus, portal, portalPath, rd, "NotifyKeyboardKeycode", &err, NULL,
                                       "oa{sv}iu", session, 0, code, (uint32_t)0);
            reply(a, &err);
        } else {
            printf("error usage: %s", buf);
            fflush(stdout);
        }
    }
    sd_bus_call_method(bus, portal, session, "org.freedesktop.portal.Session", "Close", &err, NULL, "");
    sd_bus_error_free(&err);
    sd_bus_flush_close_unref(bus);
    return 0;
}
