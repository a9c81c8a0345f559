#pragma once
// Passive key grabs on the root window, so the application under a hotkey never
// receives the combination. The RECORD hook keeps observing every key; the grabs only
// divert the hotkey's key press from the focused window to us.
//
// The grabs live on a connection of their own, driven by the keyboard hook's thread
// (every call below is made there): it makes and releases the grabs, lets go of the
// keyboard the moment a grab activates (otherwise every key, the program's own
// injected Ctrl+C included, would come to us until the user releases the hotkey's
// key), and grabs again after a keymap change.

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/linux/x11_connection.h"

namespace velno {

class X11KeyGrabs {
public:
    X11KeyGrabs();
    // Releases every grab.
    ~X11KeyGrabs();
    // False when the display could not be opened; nothing can be grabbed then.
    bool ok() const { return connection_.ok(); }
    // The connection's descriptor: readable when process_events has work.
    int descriptor() const { return ConnectionNumber(connection_.get()); }
    // Handles every event the connection has received, without waiting.
    void process_events();
    X11KeyGrabs(const X11KeyGrabs&) = delete;
    X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

    // Grabs the combination, whatever state Caps Lock, Num Lock and Scroll Lock are
    // in; false when the server refused (another client holds it) or the combination's
    // key is not on the keyboard. Counted: each grab needs its own ungrab.
    bool grab(const KeyGrab& grab);
    void ungrab(const KeyGrab& grab);

private:
    struct Held {
        int count = 0;
        // What the server holds for it: keycode and full modifier mask.
        std::vector<std::pair<int, unsigned>> server_grabs;
    };
    struct Masks {
        std::vector<unsigned> alt;  // every modifier bit an Alt key sets
        unsigned cmd = 0;
        std::vector<unsigned> locks;  // every combination of the lock modifiers
    };

    bool acquire(const KeyGrab& grab, Held& held);
    void release(Held& held);
    void reload_keymap();
    // The keys that carry `keysym` in any group and level; for a Latin letter or digit
    // that no key carries, the key where a US keyboard has it.
    std::vector<int> keycodes_of(std::uint32_t keysym) const;
    std::vector<unsigned> masks_of(unsigned modifiers) const;
    void handle_event(XEvent& event);

    X11Connection connection_;
    Window root_ = 0;
    std::map<KeyGrab, Held> held_;
    Masks masks_;
    int min_keycode_ = 0;
    int syms_per_key_ = 0;
    std::vector<KeySym> keymap_;
    std::vector<std::pair<KeyCode, KeySym>> us_keys_;  // the US letters' and digits' keys
};

}  // namespace velno
