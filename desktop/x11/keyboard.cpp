#include "desktop/x11/keyboard.h"

#include "desktop/x11/guardian.h"
#include "desktop/x11/raw_events.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>

namespace tandrel::x11 {
namespace {

constexpr char borrowedName[] = "_TANDREL_BORROWED_KEYCODES";
// The keysym each listed keycode was last given, in the same order (NoSymbol for none).
constexpr char borrowedSymsName[] = "_TANDREL_BORROWED_KEYSYMS";

// A list of CARDINALs on the root window: the keycodes an earlier agent on this display
// borrowed and left mapped, or the keysyms it gave them.
std::vector<long> readBorrowed(connection& c, Atom atom) {
    std::vector<long> codes;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.dpy, c.root, atom, 0, 256, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32) {
        const auto* v = reinterpret_cast<const long*>(data);  // format 32 arrives as long
        for (unsigned long i = 0; i < n; ++i) codes.push_back(v[i]);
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
    borrowedSymsAtom = XInternAtom(c->dpy, borrowedSymsName, False);
    load();
    // Keycode 8 is left alone: clients read it unreliably (seen here as NoSymbol).
    for (int k = std::max(minCode, 9); k <= maxCode && per > 0; ++k) {
        bool empty = true;
        for (int l = 0; l < per && empty; ++l) empty = at(k, l) == NoSymbol;
        if (!empty) continue;
        slot s;
        s.code = static_cast<KeyCode>(k);
        ring.push_back(s);
    }
}

// Whether an agent could have left the keycode as it is now, having given it sym: both of
// its levels sym (or, without XKB, the two cases of the letter), nothing else on it.
bool keyboard::asLeft(int code, KeySym sym) const {
    if (sym == NoSymbol) return false;
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(sym, &lower, &upper);
    for (int l = 0; l < per; ++l) {
        const KeySym now = at(code, l);
        if (now != NoSymbol && now != sym && now != lower && now != upper) return false;
    }
    return at(code, 0) == sym;
}

void keyboard::takeBack() {
    if (serving) return;
    serving = true;
    const std::vector<long> codes = readBorrowed(*c, borrowedAtom);
    const std::vector<long> syms = readBorrowed(*c, borrowedSymsAtom);
    std::vector<KeyCode> reset;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const long k = codes[i];
        if (k < std::max(minCode, 9) || k > maxCode || isRing(static_cast<int>(k))) continue;
        const KeySym sym = i < syms.size() ? static_cast<KeySym>(syms[i]) : NoSymbol;
        // Anything else on it was put there since (a layout change, xmodmap): a real key.
        if (!asLeft(static_cast<int>(k), sym)) continue;
        reset.push_back(static_cast<KeyCode>(k));
    }
    std::sort(reset.begin(), reset.end());
    reset.erase(std::unique(reset.begin(), reset.end()), reset.end());
    if (!reset.empty() && clearKeys(reset)) {
        for (KeyCode k : reset) {
            slot s;
            s.code = k;
            ring.push_back(s);
        }
        std::sort(ring.begin(), ring.end(), [](const slot& a, const slot& b) { return a.code < b.code; });
        load();
    }
    listBorrowed();
    // Now, not whenever the next request goes: the helper may send none for a while.
    XFlush(c->dpy);
}

// Gives every one of codes no keysym, in one change of the keyboard map: each change makes
// every client of the display read its map again.
bool keyboard::clearKeys(const std::vector<KeyCode>& codes) {
    const KeyCode lo = codes.front(), hi = codes.back();
    if (xkb) {
        XkbDescPtr desc = XkbGetMap(c->dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbExplicitComponentsMask,
                                    XkbUseCoreKbd);
        if (!desc) return false;
        bool ok = false;
        if (desc->map && desc->server && desc->map->key_sym_map) {
            for (KeyCode k : codes) {
                XkbSymMapPtr m = &desc->map->key_sym_map[k];
                m->group_info = XkbSetNumGroups(m->group_info, 0);
                m->width = 0;
                m->offset = 0;
                desc->server->c_explicit[k] &= static_cast<unsigned char>(~XkbExplicitKeyTypesMask);
            }
            // The keys between them go back as they are.
            XkbMapChangesRec changes{};
            changes.changed = XkbKeySymsMask | XkbExplicitComponentsMask;
            changes.first_key_sym = lo;
            changes.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
            changes.first_key_explicit = lo;
            changes.num_key_explicit = static_cast<unsigned char>(hi - lo + 1);
            ok = XkbChangeMap(c->dpy, desc, &changes);
        }
        XkbFreeKeyboard(desc, 0, True);
        return ok;
    }
    // Without XKB a core change is all there is; one per run of adjacent keycodes.
    for (std::size_t i = 0; i < codes.size();) {
        std::size_t j = i + 1;
        while (j < codes.size() && codes[j] == codes[j - 1] + 1) ++j;
        const std::vector<KeySym> none(j - i, NoSymbol);
        XChangeKeyboardMapping(c->dpy, codes[i], 1, const_cast<KeySym*>(none.data()), static_cast<int>(j - i));
        i = j;
    }
    return true;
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
    // A second agent that found the port taken writes nothing: the list is the first one's.
    if (!serving) return;
    std::vector<long> codes, syms;
    for (const slot& s : ring) {
        codes.push_back(s.code);
        syms.push_back(static_cast<long>(s.sym));
    }
    XChangeProperty(c->dpy, c->root, borrowedAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(codes.data()),
                    static_cast<int>(codes.size()));
    XChangeProperty(c->dpy, c->root, borrowedSymsAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(syms.data()),
                    static_cast<int>(syms.size()));
}

void keyboard::refresh() {
    // Every key the agent presses comes back as raw events while the watcher listens. Taken
    // out first, they do not pile up in Xlib's queue, which each check below scans whole:
    // the cost of a press would grow with the presses before it.
    takeRawEvents(*c);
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

KeyCode keyboard::layoutKey(KeySym sym, int level) const {
    for (int k = minCode; k <= maxCode; ++k)
        if (at(k, level) == sym && !isRing(k)) return static_cast<KeyCode>(k);
    return 0;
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

// Maps a spare keycode to sym and upper (its two levels), the one up for longest first. -1
// when every spare keycode is held down or there is none. The agent asks slotsWait first
// and waits on a timer while a slot is too freshly used, so this never waits; should the
// map have changed meanwhile, the slot is given anew at once rather than hold the agent.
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
    if (!(xkb && sym == upper && mapLetterKey(c->dpy, s.code, sym))) {
        KeySym both[2] = {sym, upper};
        XChangeKeyboardMapping(c->dpy, s.code, 2, both, 1);
    }
    s.sym = sym;
    s.upper = upper;
    listBorrowed();
    // Keep the local copy in step without a round trip.
    for (int l = 0; l < per; ++l)
        map[static_cast<std::size_t>(s.code - minCode) * per + l] =
            l == 0 ? sym : l == 1 ? upper : NoSymbol;
    return best;
}

std::chrono::milliseconds keyboard::slotsWait(std::size_t n) const {
    using namespace std::chrono;
    if (n == 0) return milliseconds{0};
    std::vector<steady_clock::time_point> ready;
    for (const slot& s : ring) {
        if (s.downs > 0) continue;
        ready.push_back(s.sym == NoSymbol ? steady_clock::time_point{} : s.upSince + reuseDelay);
    }
    // Too few free slots: waiting would not help, and the press fails as it would now.
    if (ready.size() < n) return milliseconds{0};
    std::nth_element(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(n - 1), ready.end());
    const auto left = ready[n - 1] - steady_clock::now();
    return left <= steady_clock::duration{0} ? milliseconds{0} : ceil<milliseconds>(left);
}

std::optional<std::pair<KeySym, KeySym>> keyboard::slotNeeded(KeySym sym, bool asChar) {
    if (sym == NoSymbol) return std::nullopt;
    refresh();
    KeySym first = sym, second = sym;
    if (asChar) {
        const charPlan plan = planChar(sym);
        if (plan.code) return std::nullopt;
        first = plan.first;
        second = plan.second;
    } else {
        if (heldOn.count(sym) || layoutKey(sym, 0)) return std::nullopt;
    }
    if (findInRing(first, second) >= 0) return std::nullopt;
    return std::pair{first, second};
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
    if (const KeyCode k = layoutKey(sym, 0)) {
        if (down) heldOn[sym] = k;
        fake(k, down);
        XFlush(c->dpy);
        return true;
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

keyboard::charPlan keyboard::planChar(KeySym sym) const {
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
    charPlan plan;
    const bool plain = (mods & (ShiftMask | LockMask | Mod5Mask)) == 0 && group == 0;
    if (plain) {
        if ((plan.code = layoutKey(sym, 0))) return plan;
        if (const KeyCode shifted = layoutKey(sym, 1)) {
            const std::vector<KeyCode> shift = codesOf(XK_Shift_L);
            if (!shift.empty()) {
                plan.code = shifted;
                plan.shift = shift.front();
                return plan;
            }
        }
    }
    // Both levels are the character, so a Shift held changes nothing; with XKB the key
    // takes in Caps Lock too (mapLetterKey). Without XKB, a reader makes a lone letter a
    // capital while Caps Lock is on: the key then gets the letter's two cases and Shift
    // (cancelling the lock) types the small letter.
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(sym, &lower, &upper);
    const bool cased = !xkb && (mods & LockMask) && lower != upper;
    plan.first = cased ? lower : sym;
    plan.second = cased ? upper : sym;
    if (cased && sym == lower && !(mods & ShiftMask)) {
        const std::vector<KeyCode> shift = codesOf(XK_Shift_L);
        if (!shift.empty()) plan.shift = shift.front();
    }
    return plan;
}

bool keyboard::charDown(KeySym sym, press& p) {
    p = {};
    if (sym == NoSymbol) return false;
    refresh();
    const charPlan plan = planChar(sym);
    if (plan.code) {
        p.code = plan.code;
    } else {
        int i = findInRing(plan.first, plan.second);
        if (i < 0) i = borrow(plan.first, plan.second);
        if (i < 0) return false;
        p.slot = i;
        p.code = ring[i].code;
        ++ring[i].downs;
    }
    p.shift = plan.shift;
    if (p.shift) fake(p.shift, true);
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
