// Observes, without focus, every key, button and motion event that reaches the X server's
// master devices (XInput2 raw events on the root), one line each on standard output:
//   ready
//   key down|up KEYSYM KEYCODE      the keysym of the key's first level, as the map is now
//   button down|up N
//   motion X Y                      the pointer's position on the root after the motion
//   mapping FIRST COUNT             a change of the keyboard map, as every client is told
// Runs until killed.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "raw: cannot open the display\n");
        return 1;
    }
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) {
        fprintf(stderr, "raw: no XInput extension\n");
        return 1;
    }
    int major = 2, minor = 1;
    if (XIQueryVersion(dpy, &major, &minor) != Success) {
        fprintf(stderr, "raw: XInput 2.1 missing\n");
        return 1;
    }
    // Changes of the keyboard map reach an XKB client as XkbMapNotify, once it asks for them.
    int xkbEvent = -1, xkbOpcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(dpy, &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor))
        XkbSelectEvents(dpy, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    else
        xkbEvent = -1;
    Window root = DefaultRootWindow(dpy);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)];
    memset(bits, 0, sizeof bits);
    XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    XISelectEvents(dpy, root, &mask, 1);
    XSync(dpy, False);
    printf("ready\n");
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == xkbEvent && ((XkbEvent*)&ev)->any.xkb_type == XkbMapNotify) {
            const XkbMapNotifyEvent* m = &((XkbEvent*)&ev)->map;
            if (m->changed & XkbKeySymsMask) printf("mapping %d %d\n", m->first_key_sym, m->num_key_syms);
            continue;
        }
        if (ev.type == MappingNotify) {
            if (xkbEvent < 0 && ev.xmapping.request == MappingKeyboard)
                printf("mapping %d %d\n", ev.xmapping.first_keycode, ev.xmapping.count);
            XRefreshKeyboardMapping(&ev.xmapping);
            continue;
        }
        if (ev.type != GenericEvent || ev.xcookie.extension != opcode) continue;
        if (!XGetEventData(dpy, &ev.xcookie)) continue;
        const XIRawEvent* raw = (const XIRawEvent*)ev.xcookie.data;
        switch (ev.xcookie.evtype) {
            case XI_RawKeyPress:
            case XI_RawKeyRelease: {
                KeySym sym = XkbKeycodeToKeysym(dpy, (KeyCode)raw->detail, 0, 0);
                const char* name = sym == NoSymbol ? "NoSymbol" : XKeysymToString(sym);
                char hex[32];
                if (!name) {
                    snprintf(hex, sizeof hex, "0x%lx", (unsigned long)sym);
                    name = hex;
                }
                printf("key %s %s %d\n", ev.xcookie.evtype == XI_RawKeyPress ? "down" : "up", name,
                       raw->detail);
                break;
            }
            case XI_RawButtonPress:
            case XI_RawButtonRelease:
                printf("button %s %d\n", ev.xcookie.evtype == XI_RawButtonPress ? "down" : "up",
                       raw->detail);
                break;
            case XI_RawMotion: {
                Window r, child;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned m = 0;
                XQueryPointer(dpy, root, &r, &child, &rx, &ry, &wx, &wy, &m);
                printf("motion %d %d\n", rx, ry);
                break;
            }
            default:
                break;
        }
        XFreeEventData(dpy, &ev.xcookie);
    }
}
