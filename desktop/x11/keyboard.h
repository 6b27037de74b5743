// The keyboard side of the X binding: presses keysyms through XTest on the current layout,
// and types keysyms the layout lacks on spare keycodes borrowed for them.
//
// A client resolves a key event's keysym only when it reads the event, after it has seen
// the MappingNotify that came before it; a keycode mapped anew while a client still holds
// an unread event for it would make that client read the wrong character. So the borrowed
// keycodes form a ring, reused least recently used first, and one is mapped anew only when
// it has been up for reuseDelay (the agent asks slotsWait and waits on a timer, never here). The keycodes borrowed are listed on the root window with the
// keysym each was given, so a later agent on the same display takes back those that still
// hold it instead of losing them, and leaves alone those given a real key since.
#pragma once

#include <X11/Xlib.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/x11/connection.h"

namespace tandrel::x11 {

inline constexpr std::chrono::milliseconds reuseDelay{400};

struct keyboard {
    struct slot {
        KeyCode code = 0;
        KeySym sym = NoSymbol;    // first level
        KeySym upper = NoSymbol;  // second level: sym again, or its capital (see charDown)
        int downs = 0;  // presses not yet released
        std::chrono::steady_clock::time_point upSince{};
    };

    connection* c = nullptr;
    int minCode = 8;
    int maxCode = 255;
    int per = 0;                 // keysyms per keycode in map
    std::vector<KeySym> map;     // the core keyboard map, minCode first
    std::vector<slot> ring;
    bool xkb = false;
    int xkbEvent = 0;  // the XKB extension's event type
    Atom borrowedAtom = None;
    Atom borrowedSymsAtom = None;
    bool serving = false;  // takeBack has run: the list on the root window is ours

    // The keycode each key held through key() went down on, by keysym: its release goes
    // there, whatever the map says by then (a layout switch, xmodmap, another agent).
    std::map<KeySym, KeyCode> heldOn;

    // A key as pressed: its keycode, the Shift keycode pressed around it (0 for none), and
    // its ring slot.
    struct press {
        KeyCode code = 0;
        KeyCode shift = 0;
        int slot = -1;
    };

    // Reads the layout and borrows the keycodes that have no keysym. Changes nothing on the
    // server: a second agent that finds the port taken must leave the first one's keys be.
    void open(connection& conn);
    // Once the agent serves: takes back the keycodes an earlier agent borrowed and left
    // with the keysym it gave them (one mapping change for all), and lists the ring.
    void takeBack();
    // Re-reads the layout when another client changed it.
    void refresh();
    // Presses (or releases) the key of a keysym, as a physical key: the keysym must be the
    // key's first level (no Shift is added). False when the keysym has no key and no spare
    // keycode is free.
    bool key(KeySym sym, bool down);
    // Types one character's keysym: down presses it (with Shift where the layout has it on
    // the second level), up releases what that press pressed.
    bool charDown(KeySym sym, press& p);
    void charUp(const press& p);
    // Keycodes whose first level is sym, ring slots included.
    std::vector<KeyCode> codesOf(KeySym sym) const;
    // The two levels a ring slot must be given anew to type sym as a character (charDown)
    // or press it as a key (key); nothing when no slot must change: a key of the layout
    // has it, or a slot has it already.
    std::optional<std::pair<KeySym, KeySym>> slotNeeded(KeySym sym, bool asChar);
    // How long until n slots can be given new keysyms: until the n-th free one has been up
    // for reuseDelay. Zero when they can now, or when fewer than n are free at all.
    std::chrono::milliseconds slotsWait(std::size_t n) const;

   private:
    // How a character is typed: on a key of the layout (code), or on a ring slot with the
    // levels first and second; with Shift held around it where shift is set.
    struct charPlan {
        KeyCode code = 0;
        KeyCode shift = 0;
        KeySym first = NoSymbol;
        KeySym second = NoSymbol;
    };
    // Reads the keyboard's state (one round trip) to see which key types sym now.
    charPlan planChar(KeySym sym) const;
    KeySym at(int code, int level) const;
    bool isRing(int code) const;
    // The first keycode of the layout itself (no ring slot) with sym at level; 0 for none.
    KeyCode layoutKey(KeySym sym, int level) const;
    int slotOf(KeyCode code) const;
    int findInRing(KeySym sym, KeySym upper) const;
    int borrow(KeySym sym, KeySym upper);
    void load();
    void listBorrowed();
    bool asLeft(int code, KeySym sym) const;
    bool clearKeys(const std::vector<KeyCode>& codes);
    // One XTest key event, with the guardian told (a release only once it left for the server).
    void fake(KeyCode code, bool down);
};

}  // namespace tandrel::x11
