#pragma once
// One connection to the X server, owned RAII-style. Every connection the program
// opens goes through here, so the process-wide error handler that keeps a bad
// request (a keycode of 0, a window that just vanished) from killing the program is
// installed before the first request.

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace velno {

class X11Connection {
public:
    // Opens the display named by DISPLAY; check `ok()`.
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool ok() const { return display_ != nullptr; }
    Display* get() const { return display_; }

    // Sends everything queued and waits until the server has handled it. Returns
    // false when one of those requests of this connection failed (the error was
    // logged, not fatal).
    bool sync();

    // Asks for MappingNotify events on this connection. A client that speaks XKB (as
    // Xlib does by default) is sent none unless it selects XKB's map notifications,
    // and a connection that reads the keymap itself (XGetKeyboardMapping) would keep
    // the layout it saw first.
    // Also asks for XKB's new-keyboard notices: a layout switch (setxkbmap, a desktop's
    // layout setting) loads a whole new keymap and may send only those.
    void follow_keymap_changes();
    // Whether `event`, read from this connection, says the keymap changed: a
    // MappingNotify of the keys or modifiers, or one of XKB's map or new-keyboard
    // notices (after follow_keymap_changes).
    bool is_keymap_change(const XEvent& event) const;

private:
    Display* display_;
    int xkb_event_base_ = -1;
};

// Installs the non-fatal X error handler once for the process (done by
// X11Connection; exposed for code that opens displays another way).
void install_x11_error_handler();

// The number of X protocol errors seen so far in this process.
unsigned long x11_error_count();

}  // namespace velno
