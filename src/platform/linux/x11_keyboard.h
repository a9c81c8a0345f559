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
    struct Task {
        std::function<void()> work;
        std::promise<bool> done;  // true once run, false when the thread ended first
    };

    static void on_record(XPointer self, XRecordInterceptData* data);
    void run();
    // Runs `work` on the hook's thread (at once when called there) and returns once
    // it has run; false when the thread is not running.
    bool call(std::function<void()> work);
    void wake();
    // Runs the queued tasks; true when a stop was asked for.
    bool run_tasks();
    void begin_stop();
    void set_state(bool enabled, bool finished);
    void handle(const unsigned char* wire_event);
    void load_keymap();
    void release_connections();

    Handler handler_;
    // `control_` creates, disables and frees the context and answers keymap queries;
    // `data_` carries the recorded events.
    std::unique_ptr<X11Connection> control_;
    std::unique_ptr<X11Connection> data_;
    XRecordContext context_ = 0;
    int wake_fd_ = -1;  // eventfd: a task queued or a stop asked for
    std::thread thread_;
    std::atomic<bool> alive_{false};

    std::mutex queue_mutex_;
    std::vector<Task> queue_;
    bool stop_asked_ = false;
    bool accepting_ = false;  // tasks are taken while the thread runs

    std::mutex state_mutex_;
    std::condition_variable state_changed_;
    bool enabled_ = false;
    bool finished_ = false;

    // Touched by `start` before the thread exists and afterwards only on the thread.
    int min_keycode_ = 0;
    std::vector<std::vector<std::uint32_t>> keymap_;
    std::unique_ptr<X11KeyGrabs> grabs_;  // made on the first grab, released by stop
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
