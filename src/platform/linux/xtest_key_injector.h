#pragma once
// Key injection on X11 through the XTest extension, on a Display connection of its own.
//
// A key is found by its keysym under the layout that is active when it is pressed:
// first on a key that carries it in the active group, then on one that carries it
// in another group (Qt and GTK take Ctrl+C on the key that has C in any group, so
// Ctrl+C copies on Russian with English as second layout whichever is active). A
// keysym no group carries (Russian alone has no C) is bound for a moment to a spare
// keycode that no physical key sends, and that binding is taken back once the
// keystroke has been idle for a while.

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/key_injector.h"
#include "platform/linux/x11_connection.h"

namespace velno {

class XkbKeymap;

class XTestKeyInjector final : public KeyInjector {
public:
    XTestKeyInjector();
    // Gives back every keycode it borrowed.
    ~XTestKeyInjector() override;
    XTestKeyInjector(const XTestKeyInjector&) = delete;
    XTestKeyInjector& operator=(const XTestKeyInjector&) = delete;

    void press(Key key) override;
    void release(Key key) override;
    // Read with XQueryKeymap: the server's state, the physical keyboard's keys and
    // every injected one alike.
    std::optional<std::vector<Key>> held_modifiers() override;

    // True when the display was reached and has the XTest extension.
    bool usable() const { return connection_.ok() && has_xtest_; }
    // Sends one key-down or key-up of a raw keycode; false when the keyboard has no
    // such keycode or the server refused the event.
    bool send_keycode(unsigned code, bool down);

    // How long a borrowed keycode keeps its keysym after its last use. The focused
    // application reads the new keymap when it gets to the mapping change, which may
    // be well after the key event was sent; taking the binding back before then would
    // turn the key into nothing for it.
    static constexpr std::chrono::milliseconds BORROW_HOLD{1500};

private:
    struct Borrowed {
        KeyCode code = 0;
        std::chrono::steady_clock::time_point last_used;
    };

    void send(Key key, bool down);
    // The keycode that types the first of `syms` it can find, by the rule above; 0 when
    // none is on the keyboard and no keycode could be borrowed.
    KeyCode keycode_for(const std::vector<KeySym>& syms, int group);
    // The keymap as last read (read now when a change made it stale), and the
    // active group, asked of the server each time.
    XkbKeymap& keymap();
    int active_group();
    KeyCode borrow_keycode(KeySym sym);
    // The keycodes that are down now and carry one of `syms` at some level.
    std::vector<KeyCode> held_keycodes_carrying(const std::vector<KeySym>& syms);
    bool fake_key_locked(unsigned code, bool down);
    void return_idle_borrowed(bool all);
    void run_returner();

    std::mutex mutex_;
    X11Connection connection_;
    bool has_xtest_ = false;
    // The keycode each key was pressed on, so its key-up goes to the same key even
    // when the layout changed in between.
    std::map<Key, KeyCode> pressed_;
    std::map<KeySym, Borrowed> borrowed_;
    std::unique_ptr<XkbKeymap> keymap_;
    std::condition_variable returner_wake_;
    std::thread returner_;  // started with the first borrowed keycode
    bool stopping_ = false;
};

}  // namespace velno
