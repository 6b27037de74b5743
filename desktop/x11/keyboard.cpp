#include "desktop/x11/keyboard.h"

#include "desktop/x11/guardian.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <thread>

namespace tandrel::x11 {
namespace {

constexpr char borrowedName[] = "_TANDREL_BORROWED_KEYCODES";

// Keycodes an earlier agent on this display borrowed and left mapped.
std::vector<int> readBorrowed(connection& c, Atom atom) {
    std::vector<int> codes;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.dpy, c.root, atom, 0, 256, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32) {
        const auto* v = reinterpret_cast<const long*>(data);  // format 32 arrives as long
        for (unsigned long i = 0; i < n; ++i) codes.push_back(static_cast<int>(v[i]));
    }
    if (data) XFree(data);
    return codes;
}

// Gives the key both levels sym with an explicit letter type, which takes in Shift and Caps
// Lock: whatever of them is on, a reader gets sym itself (a plain two-level key would let
// Caps Lock make a small letter a capital).
bool mapLetterKey(Display* dpy, KeyCode code, KeySym sym) {
    XkbDescPtr xkb = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbExplicitComponentsMask,
                               XkbUseCoreKbd);
    if (!xkb) return false;
    bool ok = false;
    XkbMapChangesRec changes{};
    int types[XkbNumKbdGroups] = {XkbAlphabeticIndex};
    if (xkb->map && xkb->server &&
        XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, types, &changes) == Success) {
        if (KeySym* syms = XkbResizeKeySyms(xkb, code, 2)) {
            syms[0] = sym;
            syms[1] = sym;
            xkb->server->c_explicit[code] |= XkbExplicitKeyType1Mask;  // "explicit" in C
            changes.changed |= XkbKeySymsMask | XkbExplicitComponentsMask;
            changes.first_key_sym = code;
            changes.num_key_syms = 1;
            changes.first_key_explicit = code;
            changes.num_key_explicit = 1;
            ok = XkbChangeMap(dpy, xkb, &changes);
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return ok;
}

}  // namespace

void keyboard::open(connection& conn) {
    c = &conn;
    XDisplayKeycodes(c->dpy, &minCode, &maxCode);
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    xkb = XkbQueryExtension(c->dpy, &opcode, &event, &error, &major, &minor);
    if (xkb) {
        // With XKB in use, a layout change arrives as XkbMapNotify.
        xkbEvent = event;
        XkbSelectEvents(c->dpy, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    }
    borrowedAtom = XInternAtom(c->dpy, borrowedName, False);
    load();
    std::vector<int> spare = readBorrowed(*c, borrowedAtom);
    spare.erase(std::remove_if(spare.begin(), spare.end(),
                               [&](int k) { return k < std::max(minCode, 9) || k > maxCode; }),
                spare.end());
    // Keycode 8 is left alone: clients read it unreliably (seen here as NoSymbol).
    for (int k = std::max(minCode, 9); k <= maxCode && per > 0; ++k) {
        bool empty = true;
        for (int l = 0; l < per && empty; ++l) empty = at(k, l) == NoSymbol;
        if (empty && std::find(spare.begin(), spare.end(), k) == spare.end()) spare.push_back(k);
    }
    std::sort(spare.begin(), spare.end());
    for (int k : spare) {
        slot s;
        s.code = static_cast<KeyCode>(k);
        ring.push_back(s);
    }
    // Start from a clean state: what an earlier agent left on them is no one's key.
    if (!ring.empty()) {
        for (const slot& s : ring) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(c->dpy, s.code, 1, &none, 1);
        }
        load();
    }
    listBorrowed();
}

void keyboard::load() {
    map.clear();
    per = 0;
    const int count = maxCode - minCode + 1;
    KeySym* syms = XGetKeyboardMapping(c->dpy, static_cast<KeyCode>(minCode), count, &per);
    if (syms) {
        map.assign(syms, syms + static_cast<std::size_t>(count) * per);
        XFree(syms);
    } else {
        per = 0;
    }
}

void keyboard::listBorrowed() {
    std::vector<long> codes;
    for (const slot& s : ring) codes.push_back(s.code);
    XChangeProperty(c->dpy, c->root, borrowedAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(codes.data()),
                    static_cast<int>(codes.size()));
}

void keyboard::refresh() {
    // MappingNotify reaches every client without selection. Other events stay queued for
    // whoever selected them.
    bool changed = false;
    XEvent e;
    while (XCheckTypedEvent(c->dpy, MappingNotify, &e)) {
        XRefreshKeyboardMapping(&e.xmapping);
        changed = true;
    }
    while (xkb && XCheckTypedEvent(c->dpy, xkbEvent, &e)) changed = true;
    if (!changed) return;
    load();
    // The ring's own keysyms as the map now shows them (an X client may have changed one).
    // A slot held down stays counted: its key is released on its keycode all the same.
    for (slot& s : ring) {
        if (s.sym != NoSymbol && at(s.code, 0) != s.sym) {
            s.sym = NoSymbol;
            s.upper = NoSymbol;
        }
    }
}

KeySym keyboard::at(int code, int level) const {
    if (code < minCode || code > maxCode || level >= per) return NoSymbol;
    return map[static_cast<std::size_t>(code - minCode) * per + level];
}

bool keyboard::isRing(int code) const {
    return std::any_of(ring.begin(), ring.end(), [&](const slot& s) { return s.code == code; });
}

int keyboard::slotOf(KeyCode code) const {
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (ring[i].code == code) return static_cast<int>(i);
    return -1;
}

int keyboard::findInRing(KeySym sym, KeySym upper) const {
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (ring[i].sym == sym && ring[i].upper == upper) return static_cast<int>(i);
    return -1;
}

std::vector<KeyCode> keyboard::codesOf(KeySym sym) const {
    std::vector<KeyCode> codes;
    for (int k = minCode; k <= maxCode; ++k)
        if (at(k, 0) == sym) codes.push_back(static_cast<KeyCode>(k));
    return codes;
}

// Maps a spare keycode to sym and upper (its two levels), the one up for longest first;
// waits out the rest of reuseDelay when even that one was up only briefly. -1 when every
// spare keycode is held down or there is none.
int keyboard::borrow(KeySym sym, KeySym upper) {
    int best = -1;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (ring[i].downs > 0) continue;
        if (ring[i].sym == NoSymbol) {
            best = static_cast<int>(i);
            break;
        }
        if (best < 0 || ring[i].upSince < ring[best].upSince) best = static_cast<int>(i);
    }
    if (best < 0) return -1;
    slot& s = ring[best];
    if (s.sym != NoSymbol) {
        const auto ready = s.upSince + reuseDelay;
        if (std::chrono::steady_clock::now() < ready) {
            XSync(c->dpy, False);
            std::this_thread::sleep_until(ready);
        }
    }
    if (!(xkb && sym == upper && mapLetterKey(c->dpy, s.code, sym))) {
        KeySym both[2] = {sym, upper};
        XChangeKeyboardMapping(c->dpy, s.code, 2, both, 1);
    }
    s.sym = sym;
    s.upper = upper;
    // Keep the local copy in step without a round trip.
    for (int l = 0; l < per; ++l)
        map[static_cast<std::size_t>(s.code - minCode) * per + l] =
            l == 0 ? sym : l == 1 ? upper : NoSymbol;
    return best;
}

bool keyboard::key(KeySym sym, bool down) {
    if (sym == NoSymbol) return false;
    refresh();
    if (const auto was = heldOn.find(sym); was != heldOn.end()) {
        // Held already: a repeat presses the same keycode again, a release lets go of it.
        const KeyCode code = was->second;
        if (!down) heldOn.erase(was);
        fake(code, down);
        XFlush(c->dpy);
        if (const int i = slotOf(code); i >= 0 && !down && ring[i].downs > 0 && --ring[i].downs == 0)
            ring[i].upSince = std::chrono::steady_clock::now();
        return true;
    }
    for (int k = minCode; k <= maxCode; ++k) {
        if (at(k, 0) == sym && !isRing(k)) {
            if (down) heldOn[sym] = static_cast<KeyCode>(k);
            fake(static_cast<KeyCode>(k), down);
            XFlush(c->dpy);
            return true;
        }
    }
    int i = findInRing(sym, sym);
    if (i < 0) {
        if (!down) return false;  // never pressed: nothing to release
        i = borrow(sym, sym);
        if (i < 0) return false;
    }
    slot& s = ring[i];
    if (down) heldOn[sym] = s.code;
    fake(s.code, down);
    XFlush(c->dpy);
    if (down) {
        ++s.downs;
    } else if (s.downs > 0 && --s.downs == 0) {
        s.upSince = std::chrono::steady_clock::now();
    }
    return true;
}

bool keyboard::charDown(KeySym sym, press& p) {
    p = {};
    if (sym == NoSymbol) return false;
    refresh();
    // The layout's own keys type the right character only in the plain state: no Shift,
    // Caps Lock or third level already on, and the first group.
    unsigned mods = 0;
    int group = 0;
    if (xkb) {
        XkbStateRec st{};
        if (XkbGetState(c->dpy, XkbUseCoreKbd, &st) == Success) {
            mods = st.mods;
            group = st.group;
        }
    } else {
        Window r = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (XQueryPointer(c->dpy, c->root, &r, &child, &rx, &ry, &wx, &wy, &mask)) mods = mask & 0xFF;
    }
    const bool plain = (mods & (ShiftMask | LockMask | Mod5Mask)) == 0 && group == 0;
    if (plain) {
        KeyCode shifted = 0;
        for (int k = minCode; k <= maxCode && !p.code; ++k) {
            if (isRing(k)) continue;
            if (at(k, 0) == sym) p.code = static_cast<KeyCode>(k);
            else if (!shifted && at(k, 1) == sym) shifted = static_cast<KeyCode>(k);
        }
        if (!p.code && shifted) {
            const std::vector<KeyCode> shift = codesOf(XK_Shift_L);
            if (!shift.empty()) {
                p.code = shifted;
                p.shift = shift.front();
                fake(p.shift, true);
            }
        }
    }
    if (!p.code) {
        // Both levels are the character, so a Shift held changes nothing; with XKB the key
        // takes in Caps Lock too (mapLetterKey). Without XKB, a reader makes a lone letter a
        // capital while Caps Lock is on: the key then gets the letter's two cases and Shift
        // (cancelling the lock) types the small letter.
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(sym, &lower, &upper);
        const bool cased = !xkb && (mods & LockMask) && lower != upper;
        const KeySym first = cased ? lower : sym, second = cased ? upper : sym;
        int i = findInRing(first, second);
        if (i < 0) i = borrow(first, second);
        if (i < 0) return false;
        p.slot = i;
        p.code = ring[i].code;
        ++ring[i].downs;
        if (cased && sym == lower && !(mods & ShiftMask)) {
            const std::vector<KeyCode> shift = codesOf(XK_Shift_L);
            if (!shift.empty()) {
                p.shift = shift.front();
                fake(p.shift, true);
            }
        }
    }
    fake(p.code, true);
    XFlush(c->dpy);
    return true;
}

void keyboard::charUp(const press& p) {
    if (!p.code) return;
    fake(p.code, false);
    if (p.shift) fake(p.shift, false);
    if (p.slot >= 0 && static_cast<std::size_t>(p.slot) < ring.size()) {
        slot& s = ring[p.slot];
        if (s.downs > 0 && --s.downs == 0) s.upSince = std::chrono::steady_clock::now();
    }
    XFlush(c->dpy);
}

void keyboard::fake(KeyCode code, bool down) {
    if (down) tellGuardian(*c, held::key, code, true);
    XTestFakeKeyEvent(c->dpy, code, down ? True : False, CurrentTime);
    if (!down) {
        XFlush(c->dpy);
        tellGuardian(*c, held::key, code, false);
    }
}

}  // namespace tandrel::x11
