#pragma once
// Key injection on X11 through the XTest extension, on a Display connection of its own.

#include <X11/Xlib.h>

#include <mutex>
#include <vector>

#include "platform/key_injector.h"
#include "platform/linux/x11_connection.h"

namespace velno {

class XTestKeyInjector final : public KeyInjector {
public:
    XTestKeyInjector();
    void press(Key key) override;
    void release(Key key) override;

    // True when the display was reached and has the XTest extension.
    bool usable() const { return connection_.ok() && has_xtest_; }
    // Sends one key-down or key-up of a raw keycode; false when the keyboard has no
    // such keycode or the server refused the event.
    bool send_keycode(unsigned code, bool down);

private:
    void send(Key key, bool down);
    // The keycodes that are down now and carry one of `syms` at some level.
    std::vector<KeyCode> held_keycodes_carrying(const std::vector<KeySym>& syms);
    bool fake_key_locked(unsigned code, bool down);

    std::mutex mutex_;
    X11Connection connection_;
    bool has_xtest_ = false;
};

}  // namespace velno
