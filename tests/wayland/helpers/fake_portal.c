// A stand-in for the desktop portal on the suite's private bus, for what a headless
// compositor cannot show: a backend whose consent dialog waits for a person (GNOME's), who
// then allows or refuses, and a portal that keeps grants (restore tokens). It offers
// org.freedesktop.portal.RemoteDesktop and ScreenCast as xdg-desktop-portal does (requests
// answered by Response signals) and prints every call it gets, one JSON object a line:
//
//   {"call":"SelectDevices","types":3,"persist_mode":2}     options as numbers or texts
//   {"call":"NotifyKeyboardKeycode","a":30,"b":1}            a Notify call's numbers
//   {"call":"Close"}                                         the session was closed
//   {"ev":"asking"}                                          Start waits for an answer
//
//   fake-portal [--version N] [--restore-token TOKEN]
//
// Start is answered when a line comes on standard input: "allow" or "refuse". Prints
// "ready" once it owns org.freedesktop.portal.Desktop.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

static sd_bus* bus;
static const char* portalPath = "/org/freedesktop/portal/desktop";
static unsigned version = 1;
static const char* restoreToken = NULL;
static char pendingStart[512];  // the request path of a Start that waits for an answer
static char sessionPath[512];
static int sessions;

// Prints the call's a{sv}: numbers and texts as they are, anything else by its type.
static int printOptions(sd_bus_message* m) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = NULL;
        char type = 0;
        const char* contents = NULL;
        if (sd_bus_message_read(m, "s", &key) < 0 || sd_bus_message_peek_type(m, &type, &contents) < 0) return -EINVAL;
        if (sd_bus_message_enter_container(m, 'v', contents) < 0) return -EINVAL;
        if (!strcmp(contents, "u")) {
            uint32_t u = 0;
            sd_bus_message_read(m, "u", &u);
            printf(",\"%s\":%u", key, u);
        } else if (!strcmp(contents, "b")) {
            int b = 0;
            sd_bus_message_read(m, "b", &b);
            printf(",\"%s\":%s", key, b ? "true" : "false");
        } else if (!strcmp(contents, "s")) {
            const char* s = NULL;
            sd_bus_message_read(m, "s", &s);
            // The agent's texts here are tokens: no quotes or backslashes to escape.
            printf(",\"%s\":\"%s\"", key, s ? s : "");
        } else {
            sd_bus_message_skip(m, contents);
            printf(",\"%s\":\"(%s)\"", key, contents);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }
    return sd_bus_message_exit_container(m);
}

static void requestPath(sd_bus_message* m, const char* token, char* out, size_t size) {
    char sender[128] = "";
    const char* s = sd_bus_message_get_sender(m);
    size_t n = 0;
    for (const char* p = s ? s + 1 : ""; *p && n + 1 < sizeof sender; ++p) sender[n++] = *p == '.' ? '_' : *p;
    sender[n] = 0;
    snprintf(out, size, "%s/request/%s/%s", portalPath, sender, token);
}

// The handle_token of the options the message is at (read again from a copy).
static void tokenOf(sd_bus_message* m, const char* lead, char* out, size_t size) {
    snprintf(out, size, "t%d", rand());
    sd_bus_message_rewind(m, 1);
    if (*lead && sd_bus_message_skip(m, lead) < 0) return;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = NULL;
        sd_bus_message_read(m, "s", &key);
        if (key && !strcmp(key, "handle_token") && sd_bus_message_enter_container(m, 'v', "s") > 0) {
            const char* t = NULL;
            sd_bus_message_read(m, "s", &t);
            if (t) snprintf(out, size, "%s", t);
            sd_bus_message_exit_container(m);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
}

static void respond(const char* path, uint32_t code, int start) {
    sd_bus_message* sig = NULL;
    if (sd_bus_message_new_signal(bus, &sig, path, "org.freedesktop.portal.Request", "Response") < 0) return;
    sd_bus_message_append(sig, "u", code);
    sd_bus_message_open_container(sig, 'a', "{sv}");
    if (start && code == 0) {
        sd_bus_message_append(sig, "{sv}", "devices", "u", 3);
        sd_bus_message_open_container(sig, 'e', "sv");
        sd_bus_message_append(sig, "s", "streams");
        sd_bus_message_open_container(sig, 'v', "a(ua{sv})");
        sd_bus_message_append(sig, "a(ua{sv})", 1, 4242, 1, "size", "(ii)", 1280, 800);
        sd_bus_message_close_container(sig);
        sd_bus_message_close_container(sig);
        if (restoreToken) sd_bus_message_append(sig, "{sv}", "restore_token", "s", restoreToken);
    } else if (!start && code == 0 && sessionPath[0]) {
        sd_bus_message_append(sig, "{sv}", "session_handle", "s", sessionPath);
    }
    sd_bus_message_close_container(sig);
    sd_bus_send(bus, sig, NULL);
    sd_bus_message_unref(sig);
}

// CreateSession, SelectDevices, SelectSources: answered at once. lead: the arguments before
// the options.
static int request(sd_bus_message* m, const char* name, const char* lead) {
    char token[128], path[512];
    printf("{\"call\":\"%s\"", name);
    if (*lead) sd_bus_message_skip(m, lead);
    printOptions(m);
    printf("}\n");
    fflush(stdout);
    tokenOf(m, lead, token, sizeof token);
    requestPath(m, token, path, sizeof path);
    if (!strcmp(name, "CreateSession")) {
        snprintf(sessionPath, sizeof sessionPath, "%s/session/fake/s%d", portalPath, ++sessions);
    }
    sd_bus_reply_method_return(m, "o", path);
    respond(path, 0, 0);
    return 1;
}

static int onCreate(sd_bus_message* m, void* d, sd_bus_error* e) {
    (void)d; (void)e;
    return request(m, "CreateSession", "");
}
static int onDevices(sd_bus_message* m, void* d, sd_bus_error* e) {
    (void)d; (void)e;
    return request(m, "SelectDevices", "o");
}
static int onSources(sd_bus_message* m, void* d, sd_bus_error* e) {
    (void)d; (void)e;
    return request(m, "SelectSources", "o");
}
static int onStart(sd_bus_message* m, void* d, sd_bus_error* e) {
    (void)d; (void)e;
    char token[128];
    printf("{\"call\":\"Start\"}\n{\"ev\":\"asking\"}\n");
    fflush(stdout);
    tokenOf(m, "os", token, sizeof token);
    requestPath(m, token, pendingStart, sizeof pendingStart);
    return sd_bus_reply_method_return(m, "o", pendingStart);
}
static int onRemote(sd_bus_message* m, void* d, sd_bus_error* e) {
    (void)m; (void)d;
    printf("{\"call\":\"OpenPipeWireRemote\"}\n");
    fflush(stdout);
    return sd_bus_error_set_const(e, "org.freedesktop.DBus.Error.NotSupported", "no PipeWire here");
}
// The Notify calls: the session, options, then numbers.
static int onNotify(sd_bus_message* m, void* d, sd_bus_error* e) {
    (void)d; (void)e;
    const char* member = sd_bus_message_get_member(m);
    const char* sig = sd_bus_message_get_signature(m, 1);
    printf("{\"call\":\"%s\"", member);
    sd_bus_message_skip(m, "oa{sv}");
    const char names[] = "abc";
    // After "oa{sv}": up to three numbers.
    for (int i = 0; sig && strlen(sig) > 6 && sig[6 + i] && i < 3; ++i) {
        const char t = sig[6 + i];
        if (t == 'd') {
            double v = 0;
            sd_bus_message_read_basic(m, 'd', &v);
            printf(",\"%c\":%g", names[i], v);
        } else if (t == 'i') {
            int32_t v = 0;
            sd_bus_message_read_basic(m, 'i', &v);
            printf(",\"%c\":%d", names[i], v);
        } else if (t == 'u') {
            uint32_t v = 0;
            sd_bus_message_read_basic(m, 'u', &v);
            printf(",\"%c\":%u", names[i], v);
        }
    }
    printf("}\n");
    fflush(stdout);
    return sd_bus_reply_method_return(m, "");
}
static int onClose(sd_bus_message* m, void* d, sd_bus_error* e) {
    (void)d; (void)e;
    printf("{\"call\":\"Close\"}\n");
    fflush(stdout);
    pendingStart[0] = 0;
    return sd_bus_reply_method_return(m, "");
}

static int propU(sd_bus* b, const char* path, const char* iface, const char* prop, sd_bus_message* reply,
                 void* data, sd_bus_error* e) {
    (void)b; (void)path; (void)iface; (void)e; (void)data;
    uint32_t v = 0;
    if (!strcmp(prop, "version")) v = version;
    else if (!strcmp(prop, "AvailableDeviceTypes")) v = 7;
    else if (!strcmp(prop, "AvailableSourceTypes")) v = 3;
    else if (!strcmp(prop, "AvailableCursorModes")) v = 7;
    return sd_bus_message_append(reply, "u", v);
}

static const sd_bus_vtable rdVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateSession", "a{sv}", "o", onCreate, 0),
    SD_BUS_METHOD("SelectDevices", "oa{sv}", "o", onDevices, 0),
    SD_BUS_METHOD("Start", "osa{sv}", "o", onStart, 0),
    SD_BUS_METHOD("NotifyPointerMotion", "oa{sv}dd", "", onNotify, 0),
    SD_BUS_METHOD("NotifyPointerMotionAbsolute", "oa{sv}udd", "", onNotify, 0),
    SD_BUS_METHOD("NotifyPointerButton", "oa{sv}iu", "", onNotify, 0),
    SD_BUS_METHOD("NotifyPointerAxis", "oa{sv}dd", "", onNotify, 0),
    SD_BUS_METHOD("NotifyPointerAxisDiscrete", "oa{sv}ui", "", onNotify, 0),
    SD_BUS_METHOD("NotifyKeyboardKeycode", "oa{sv}iu", "", onNotify, 0),
    SD_BUS_METHOD("NotifyKeyboardKeysym", "oa{sv}iu", "", onNotify, 0),
    SD_BUS_PROPERTY("AvailableDeviceTypes", "u", propU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("version", "u", propU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};
static const sd_bus_vtable scVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SelectSources", "oa{sv}", "o", onSources, 0),
    SD_BUS_METHOD("OpenPipeWireRemote", "oa{sv}", "h", onRemote, 0),
    SD_BUS_PROPERTY("AvailableSourceTypes", "u", propU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AvailableCursorModes", "u", propU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("version", "u", propU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};
static const sd_bus_vtable sessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", onClose, 0),
    SD_BUS_VTABLE_END,
};

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--version")) version = (unsigned)atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--restore-token")) restoreToken = argv[i + 1];
    }
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        fprintf(stderr, "fake-portal: no session bus: %s\n", strerror(-r));
        return 1;
    }
    sd_bus_add_object_vtable(bus, NULL, portalPath, "org.freedesktop.portal.RemoteDesktop", rdVtable, NULL);
    sd_bus_add_object_vtable(bus, NULL, portalPath, "org.freedesktop.portal.ScreenCast", scVtable, NULL);
    sd_bus_add_fallback_vtable(bus, NULL, "/org/freedesktop/portal/desktop/session", "org.freedesktop.portal.Session",
                               sessionVtable, NULL, NULL);
    r = sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
    if (r < 0) {
        fprintf(stderr, "fake-portal: the portal's name is taken: %s\n", strerror(-r));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char line[128];
    size_t used = 0;
    for (;;) {
        while ((r = sd_bus_process(bus, NULL)) > 0) {
        }
        if (r < 0) break;
        sd_bus_flush(bus);
        struct pollfd fds[2] = {{sd_bus_get_fd(bus), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = read(0, line + used, sizeof line - 1 - used);
            if (n <= 0) break;
            used += (size_t)n;
            line[used] = 0;
            char* nl;
            while ((nl = strchr(line, '\n'))) {
                *nl = 0;
                if (pendingStart[0] && (!strcmp(line, "allow") || !strcmp(line, "refuse"))) {
                    respond(pendingStart, strcmp(line, "allow") ? 1 : 0, 1);
                    pendingStart[0] = 0;
                }
                const size_t rest = used - (size_t)(nl + 1 - line);
                memmove(line, nl + 1, rest + 1);
                used = rest;
            }
            if (used == sizeof line - 1) used = 0;
        }
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}
