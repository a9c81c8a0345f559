#pragma once
// The X11 keyboard: a RECORD context that observes every key of the display, the
// sided modifier keys found by their XKB key names, the keysym name database, and
// XTest for the raw key tap.

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <atomic>
#include <condition_variable>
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
class X11KeyboardHook final : public KeyboardHook {
public:
    X11KeyboardHook() = default;
    ~X11KeyboardHook() override;
    X11KeyboardHook(const X11KeyboardHook&) = delete;
    X11KeyboardHook& operator=(const X11KeyboardHook&) = delete;

    bool start(Handler handler) override;
    void stop() override;
    bool is_running() const override { return alive_.load(); }
    bool grab(const KeyGrab& grab) override;
    void ungrab(const KeyGrab& grab) override;

private:
    static void on_record(XPointer self, XRecordInterceptData* data);
    void run();
    void handle(const unsigned char* wire_event);
    void load_keymap();
    void release_connections();

    Handler handler_;
    // `control_` creates, disables and frees the context and answers keymap queries;
    // `data_` is blocked inside XRecordEnableContext on the hook's thread.
    std::unique_ptr<X11Connection> control_;
    std::unique_ptr<X11Connection> data_;
    XRecordContext context_ = 0;
    std::thread thread_;
    std::atomic<bool> alive_{false};

    std::mutex grabs_mutex_;
    std::unique_ptr<X11KeyGrabs> grabs_;  // made on the first grab, released by stop

    std::mutex state_mutex_;
    std::condition_variable state_changed_;
    bool enabled_ = false;
    bool finished_ = false;

    // Touched by `start` before the thread exists and afterwards only on the thread.
    int min_keycode_ = 0;
    std::vector<std::vector<std::uint32_t>> keymap_;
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
