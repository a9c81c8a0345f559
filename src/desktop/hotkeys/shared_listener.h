#pragma once
// The one global keyboard hook of the process, shared by every hotkey listener: each
// key event is offered, in registration order, to every registered entry. The hook
// exists exactly while entries exist (unless the system refused it; the next
// registration tries again), and holds the reservations of the entries that want
// their combination kept from the focused application.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/hotkeys/keys.h"
#include "platform/keyboard_hook.h"

namespace velno {

// What a listener registers: the receiver of raw key events on the hook's thread.
class ListenerEntry {
public:
    virtual ~ListenerEntry() = default;
    // `raw_vk` is the platform code of the physical key as reported (absent when none),
    // `canonical_key` its side-less identities, the primary one first. Each returns
    // true when the event belongs to the entry's hotkey and the focused application
    // must not receive it.
    virtual bool on_raw_press(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>& canonical_key) = 0;
    virtual bool on_raw_release(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>& canonical_key) = 0;
    // The combination to reserve with the system while the entry is registered.
    virtual std::optional<KeyGrab> grab() const { return std::nullopt; }
    // The hotkey as the user wrote it, for log lines.
    virtual std::string hotkey_string() const = 0;
};

class SharedListener {
public:
    using Token = std::uint64_t;

    static SharedListener& instance();

    // Stores the entry (replacing one under the same token) and starts the hook if
    // there was none.
    void register_entry(Token token, std::shared_ptr<ListenerEntry> entry);
    // Removes the entry; stops and drops the hook when it was the last one.
    void unregister(Token token);
    // True when the hook exists and its thread is alive.
    bool is_running() const;
    // Replaces the hook by a new one serving all current entries; with no entries it
    // only stops the old one.
    void restart();

    std::size_t entry_count() const;

    // How many key events the hook has delivered, where it sees the program's own
    // injected keys too (X11); absent elsewhere or without a hook.
    std::optional<std::uint64_t> key_events_seen() const;
    // Called after the program injected keys, with key_events_seen() from before: a
    // hook that has not delivered them within `limit` has stopped hearing the keyboard
    // (or its thread is stuck or gone), and every hotkey with it. It is then replaced
    // by a new one, with an ERROR line. Blocks for up to `limit`; any thread but the
    // hook's own.
    void expect_key_events_after(std::uint64_t seen_before, std::chrono::milliseconds limit);

    // While suspended no hotkey fires and no combination is reserved, so a window that
    // records a new combination receives every key, also the ones a hotkey owns now.
    // Key-ups still reach the entries, so a key held when the suspension began is not
    // taken as held after it ends. Calls nest; the last resume reserves again.
    void suspend();
    void resume();
    bool suspended() const;

private:
    SharedListener() = default;

    // `_dispatch`: one event, on the hook's thread; true when an entry claimed it.
    bool _dispatch(const KeyEvent& event);
    // Creates and starts a hook when there is none; false when the system refused it.
    bool ensure_hook();
    // Reserves the entry's combination with the hook, warning when another program
    // holds it (the hotkey still fires, but that program receives it too).
    void grab_for(KeyboardHook& hook, const ListenerEntry& entry);
    // The same for every entry, with a hook that has just been made.
    void grab_all();
    void do_register(Token token, std::shared_ptr<ListenerEntry> entry);
    void do_unregister(Token token);
    void do_restart();
    // The entries now, in registration order, to use without holding `mutex_`.
    std::vector<std::shared_ptr<ListenerEntry>> snapshot() const;
    // Gives back (false) or makes again (true) every entry's reservation with the hook.
    void set_reservations(bool reserved);
    // Runs an operation asked for on the hook's own thread on a helper thread, in the
    // order asked: the hook cannot stop or replace itself from its own thread.
    void defer(std::function<void()> operation);

    // Guards only the entry map and the hook handle; never held while a handler runs
    // or a hook starts or stops.
    mutable std::mutex mutex_;
    // Makes register, unregister and restart one at a time, so a listener started
    // during a restart neither creates a second hook nor gets lost.
    std::mutex serial_;
    std::vector<std::pair<Token, std::shared_ptr<ListenerEntry>>> entries_;
    std::unique_ptr<KeyboardHook> hook_;
    // Changed under `serial_`; read by the hook's thread.
    std::atomic<int> suspensions_{0};
    // Hooks whose thread would not end when they were replaced: that thread still uses
    // them, so they are never destroyed.
    std::vector<std::unique_ptr<KeyboardHook>> left_behind_;
    // Told of every delivered event, for expect_key_events_after.
    std::mutex delivered_mutex_;
    std::condition_variable delivered_;

    std::mutex deferred_mutex_;
    std::deque<std::function<void()>> deferred_;
    bool deferred_worker_ = false;
};

}  // namespace velno
