// A remote-desktop session of its own on mutter, independent of the agent's: the suite's
// stand-in for the local user's own mouse and keyboard (mutter offers no other way to make
// input on a headless compositor). Reads commands from standard input, one per line, and
// answers each with one line, "ok" or "error NAME: TEXT":
//
//   move X Y          absolute motion to pixels of the primary monitor
//   rel DX DY         relative motion
//   button CODE 1|0   evdev button
//   key CODE 1|0      evdev key
//   tap CODE          key press and release
//
// Prints "ready STREAMPATH" once the session has started.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>

static sd_bus* bus;
static const char* rdName = "org.gnome.Mutter.RemoteDesktop";
static const char* scName = "org.gnome.Mutter.ScreenCast";
static char session[256], stream[256];

static void fail(const char* what, int r, const sd_bus_error* e) {
    fprintf(stderr, "remote: %s: %s (%s)\n", what, e && e->message ? e->message : strerror(-r),
            e && e->name ? e->name : "");
    exit(1);
}

static int answer(int r, sd_bus_error* e) {
    if (r < 0) printf("error %s: %s\n", e->name ? e->name : "errno", e->message ? e->message : strerror(-r));
    else printf("ok\n");
    fflush(stdout);
    sd_bus_error_free(e);
    return r;
}

int main(void) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = NULL;
    const char* path = NULL;
    int r = sd_bus_open_user(&bus);
    if (r < 0) fail("session bus", r, NULL);

    r = sd_bus_call_method(bus, rdName, "/org/gnome/Mutter/RemoteDesktop", rdName, "CreateSession",
                           &err, &reply, "");
    if (r < 0 || sd_bus_message_read(reply, "o", &path) < 0) fail("CreateSession", r, &err);
    snprintf(session, sizeof session, "%s", path);
    sd_bus_message_unref(reply);

    char* id = NULL;
    r = sd_bus_get_property_string(bus, rdName, session, "org.gnome.Mutter.RemoteDesktop.Session",
                                   "SessionId", &err, &id);
    if (r < 0) fail("SessionId", r, &err);

    char scSession[256];
    r = sd_bus_call_method(bus, scName, "/org/gnome/Mutter/ScreenCast", scName, "CreateSession", &err,
                           &reply, "a{sv}", 1, "remote-desktop-session-id", "s", id);
    if (r < 0 || sd_bus_message_read(reply, "o", &path) < 0) fail("ScreenCast.CreateSession", r, &err);
    snprintf(scSession, sizeof scSession, "%s", path);
    sd_bus_message_unref(reply);
    free(id);

    // The empty connector is the primary monitor; no cursor in the stream (mode 0, hidden).
    r = sd_bus_call_method(bus, scName, scSession, "org.gnome.Mutter.ScreenCast.Session",
                           "RecordMonitor", &err, &reply, "sa{sv}", "", 1, "cursor-mode", "u", 0);
    if (r < 0 || sd_bus_message_read(reply, "o", &path) < 0) fail("RecordMonitor", r, &err);
    snprintf(stream, sizeof stream, "%s", path);
    sd_bus_message_unref(reply);

    r = sd_bus_call_method(bus, rdName, session, "org.gnome.Mutter.RemoteDesktop.Session", "Start",
                           &err, NULL, "");
    if (r < 0) fail("Start", r, &err);
    printf("ready %s\n", stream);
    fflush(stdout);

    const char* iface = "org.gnome.Mutter.RemoteDesktop.Session";
    char buf[256];
    while (fgets(buf, sizeof buf, stdin)) {
        double x = 0, y = 0;
        unsigned code = 0;
        int down = 0;
        // Signals and other traffic that arrived meanwhile.
        while (sd_bus_process(bus, NULL) > 0) {
        }
        if (sscanf(buf, "move %lf %lf", &x, &y) == 2) {
            answer(sd_bus_call_method(bus, rdName, session, iface, "NotifyPointerMotionAbsolute",
                                      &err, NULL, "sdd", stream, x, y), &err);
        } else if (sscanf(buf, "rel %lf %lf", &x, &y) == 2) {
            answer(sd_bus_call_method(bus, rdName, session, iface, "NotifyPointerMotionRelative",
                                      &err, NULL, "dd", x, y), &err);
        } else if (sscanf(buf, "button %u %d", &code, &down) == 2) {
            answer(sd_bus_call_method(bus, rdName, session, iface, "NotifyPointerButton", &err,
                                      NULL, "ib", (int)code, down), &err);
        } else if (sscanf(buf, "key %u %d", &code, &down) == 2) {
            answer(sd_bus_call_method(bus, rdName, session, iface, "NotifyKeyboardKeycode", &err,
                                      NULL, "ub", code, down), &err);
        } else if (sscanf(buf, "tap %u", &code) == 1) {
            int a = sd_bus_call_method(bus, rdName, session, iface, "NotifyKeyboardKeycode", &err,
                                       NULL, "ub", code, 1);
            if (a >= 0) a = sd_bus_call_method(bus, rdName, session, iface, "NotifyKeyboardKeycode",
                                               &err, NULL, "ub", code, 0);
            answer(a, &err);
        } else {
            printf("error usage: %s", buf);
            fflush(stdout);
        }
    }
    sd_bus_call_method(bus, rdName, session, iface, "Stop", &err, NULL, "");
    sd_bus_error_free(&err);
    sd_bus_flush_close_unref(bus);
    return 0;
}
