#pragma once
// The X11 keyboard: a RECORD context that observes every key of the display, the
// sided modifier keys found by their XKB key names, the keysym name database, and
// XTest for the raw key tap.

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_key_grabs.h"
#include "platform/linux/xtest_key_injector.h"

namespace velno {

// One RECORD context on a connection of its own, enabled on the hook's thread. The
// context also records the MappingNotify events the server delivers, so the keymap
// the events are translated with follows layout changes. RECORD only observes, so a
// hotkey is kept from the focused application by a passive grab (X11KeyGrabs).
//
// The hook's one thread waits in poll() on the recording connection, the grabs'
// connection and a wake-up descriptor, so it costs nothing while no key is pressed;
// grabs are made and released on it too, and it is the only user of both connections
// while it runs.
class X11KeyboardHook final : public KeyboardHook {
public:
    X11KeyboardHook();
    ~X11KeyboardHook() override;
    X11KeyboardHook(const X11KeyboardHook&) = delete;
    X11KeyboardHook& operator=(const X11KeyboardHook&) = delete;

    bool start(Handler handler) override;
    void stop() override;
    bool is_running() const override;
    bool grab(const KeyGrab& grab) override;
    void ungrab(const KeyGrab& grab) override;
    // RECORD reports the keys XTest injects like any other.
    std::optional<std::uint64_t> key_events_seen() const override;

private:
    class Core;
    // Everything the hook's thread uses, which it co-owns: a thread that stop() had to
    // leave behind keeps it alive after this object is gone.
    std::shared_ptr<Core> core_;
};

class X11KeyboardPlatform final : public KeyboardPlatform {
public:
    std::unique_ptr<KeyboardHook> make_hook() override;
    std::optional<std::uint32_t> modifier_key_code(ModifierKey key) override;
    std::optional<std::uint32_t> key_symbol(std::string_view name) override;
    bool inject_key(std::uint32_t code, KeyDirection direction) override;

private:
    std::mutex inject_mutex_;
    std::unique_ptr<XTestKeyInjector> injector_;  // made on first use, again while unusable
};

}  // namespace velno
