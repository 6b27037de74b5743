#include "desktop/x11/raw_events.h"

#include <X11/extensions/XInput2.h>

namespace tandrel::x11 {
namespace {

using clock = std::chrono::steady_clock;

void select(connection& c, bool on, bool motion = true, bool flush = true) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        if (motion) XISetMask(bits, XI_RawMotion);
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
    }
    // The master devices carry the events of every physical and XTest device attached to
    // them, once each.
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(c.dpy, c.root, &mask, 1);
    if (flush) XFlush(c.dpy);
    c.raw.selected = on;
    c.raw.motionSelected = on && motion;
}

// Starts listening for a look: what happened before is not known, so the pointer is asked
// and the keys are read once.
void startListening(connection& c) {
    rawEvents& r = c.raw;
    select(c, true);
    // After the selection: a key pressed from here on is seen either way. A press taken in
    // just before listening stopped for a stall (the look that follows a stall comes at
    // once) is kept; older ones are of a session gone.
    r.down = keymapNow(c);
    r.pressed.reset();
    if (clock::now() - r.stoppedAt < lookersGone) r.pressed = r.pressedAtStop;
    r.pressedAtStop.reset();
    r.moved = true;
    r.ownMotion = false;
}

void look(connection& c) {
    takeRawEvents(c);
    if (!c.raw.selected) startListening(c);
    c.raw.lastLook = clock::now();
}

}  // namespace

std::bitset<256> keymapNow(connection& c) {
    char keys[32] = {};
    XQueryKeymap(c.dpy, keys);
    std::bitset<256> down;
    for (int k = 0; k < 256; ++k) down[k] = (keys[k / 8] >> (k % 8)) & 1;
    return down;
}

void probeRawEvents(connection& c) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(c.dpy, "XInputExtension", &opcode, &event, &error)) return;
    int major = 2, minor = 1;
    if (XIQueryVersion(c.dpy, &major, &minor) != Success) return;
    if (major < 2 || (major == 2 && minor < 1)) return;
    c.raw.available = true;
    c.raw.opcode = opcode;
}

void takeRawEvents(connection& c) {
    rawEvents& r = c.raw;
    if (!r.selected) return;
    XEvent e;
    // Only the generic events: the keyboard takes the mapping events it needs itself.
    while (XCheckTypedEvent(c.dpy, GenericEvent, &e)) {
        XGenericEventCookie& cookie = e.xcookie;
        if (cookie.extension != r.opcode || !XGetEventData(c.dpy, &cookie)) continue;
        const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
        const int key = raw->detail;
        switch (cookie.evtype) {
            case XI_RawMotion: r.moved = true; break;
            case XI_RawKeyPress:
                if (key >= 0 && key < 256) r.down[key] = r.pressed[key] = true;
                break;
            case XI_RawKeyRelease:
                if (key >= 0 && key < 256) r.down[key] = false;
                break;
            default: break;
        }
        XFreeEventData(c.dpy, &cookie);
    }
    if (clock::now() - r.lastLook > lookersGone) {
        select(c, false);
        r.stoppedAt = clock::now();
        r.pressedAtStop = r.pressed;
    }
}

void ownMotionSent(connection& c) {
    rawEvents& r = c.raw;
    r.ownMotion = true;
    // Each motion of the agent's own would come back as a raw event, to be read and thrown
    // away: the watcher asks for the pointer after such a motion anyway. Ahead of the motion
    // in the request stream, so the server sends none for it.
    if (r.motionSelected) select(c, true, false, false);
}

bool pointerStale(connection& c) {
    rawEvents& r = c.raw;
    if (!r.available) return true;
    look(c);
    if (r.ownMotion) {
        r.ownMotion = false;
        r.moved = true;
    } else if (r.selected && !r.motionSelected) {
        // A look with no motion of the agent's since the last: the local user's motion is
        // told again from here on, and what happened before is asked.
        select(c, true);
        r.moved = true;
    }
    const auto now = clock::now();
    if (!r.moved && now - r.pointerAt < pointerRecheck) return false;
    r.moved = false;
    r.pointerAt = now;
    return true;
}

std::optional<bool> keyDownSinceLook(connection& c, const std::vector<KeyCode>& codes) {
    rawEvents& r = c.raw;
    if (!r.available) return std::nullopt;
    look(c);
    bool down = false;
    for (KeyCode k : codes) {
        down = down || r.down[k] || r.pressed[k];
        r.pressed[k] = false;
    }
    return down;
}

}  // namespace tandrel::x11
