#include "desktop/hotkeys/shared_listener.h"

#include <algorithm>
#include <string>
#include <thread>

#include "platform/services.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.hotkey");

// Set while this thread dispatches an event: a listener started or stopped from inside
// a hotkey callback must not wait for the hook it is running on.
thread_local bool t_dispatching = false;

struct DispatchScope {
    DispatchScope() { t_dispatching = true; }
    ~DispatchScope() { t_dispatching = false; }
};

}  // namespace

SharedListener& SharedListener::instance() {
    // Never destroyed: the hook thread may still dispatch while the process ends.
    static auto* shared = new SharedListener();
    return *shared;
}

void SharedListener::register_entry(Token token, std::shared_ptr<ListenerEntry> entry) {
    if (t_dispatching) {
        defer([this, token, entry = std::move(entry)]() mutable { do_register(token, std::move(entry)); });
        return;
    }
    do_register(token, std::move(entry));
}

void SharedListener::unregister(Token token) {
    if (t_dispatching) {
        defer([this, token] { do_unregister(token); });
        return;
    }
    do_unregister(token);
}

void SharedListener::restart() {
    if (t_dispatching) {
        defer([this] { do_restart(); });
        return;
    }
    do_restart();
}

void SharedListener::defer(std::function<void()> operation) {
    std::lock_guard lock(deferred_mutex_);
    deferred_.push_back(std::move(operation));
    if (deferred_worker_) return;
    deferred_worker_ = true;
    std::thread([this] {
        while (true) {
            std::function<void()> next;
            {
                std::lock_guard lock(deferred_mutex_);
                if (deferred_.empty()) {
                    deferred_worker_ = false;
                    return;
                }
                next = std::move(deferred_.front());
                deferred_.pop_front();
            }
            next();
        }
    }).detach();
}

void SharedListener::do_register(Token token, std::shared_ptr<ListenerEntry> entry) {
    std::lock_guard serial(serial_);
    std::shared_ptr<ListenerEntry> replaced;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == token; });
        if (it != entries_.end())
            replaced = std::exchange(it->second, entry);
        else
            entries_.emplace_back(token, entry);
    }
    // `hook_` changes only under `serial_`, which this thread holds.
    const bool reserving = suspensions_ == 0;
    if (hook_) {
        if (!reserving) return;
        if (replaced)
            if (const auto grab = replaced->grab()) hook_->ungrab(*grab);
        grab_for(*hook_, *entry);
        return;
    }
    // A new hook, also when an earlier one was refused: every entry reserves with it.
    if (ensure_hook() && reserving) grab_all();
}

void SharedListener::do_unregister(Token token) {
    std::lock_guard serial(serial_);
    std::shared_ptr<ListenerEntry> removed;
    std::unique_ptr<KeyboardHook> detached;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == token; });
        if (it == entries_.end()) return;
        removed = std::move(it->second);
        entries_.erase(it);
        if (entries_.empty()) detached = std::move(hook_);
    }
    if (detached) {
        detached->stop();  // releases every reservation with it
        return;
    }
    if (hook_ && suspensions_ == 0)
        if (const auto grab = removed->grab()) hook_->ungrab(*grab);
}

void SharedListener::do_restart() {
    std::lock_guard serial(serial_);
    std::unique_ptr<KeyboardHook> stale;
    std::size_t count;
    {
        std::lock_guard lock(mutex_);
        stale = std::move(hook_);
        count = entries_.size();
    }
    if (stale) {
        try {
            stale->stop();
        } catch (...) {
            logger.exception("Error stopping stale hotkey listener");
        }
        if (stale->is_running()) left_behind_.push_back(std::move(stale));
    }
    if (count == 0) return;
    // The entries stayed in the map: nothing could register or unregister meanwhile.
    if (!ensure_hook()) return;
    if (suspensions_ == 0) grab_all();
    logger.info("Hotkey listener restarted ({} entries)", count);
}

bool SharedListener::ensure_hook() {
    if (hook_) return true;
    // Started before it is stored: events may arrive at once, and `mutex_` must not be
    // held while a hook starts.
    std::unique_ptr<KeyboardHook> hook = platform_services()->keyboard->make_hook();
    if (!hook->start([this](const KeyEvent& event) { return _dispatch(event); })) {
        // Dropped, so the next listener that starts asks the system again.
        logger.error("The global keyboard hook could not be started; hotkeys stay inactive until a hotkey "
                     "listener is started again");
        return false;
    }
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
    return true;
}

std::vector<std::shared_ptr<ListenerEntry>> SharedListener::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ListenerEntry>> entries;
    entries.reserve(entries_.size());
    for (const auto& [token, entry] : entries_) entries.push_back(entry);
    return entries;
}

void SharedListener::grab_all() {
    for (const auto& entry : snapshot()) grab_for(*hook_, *entry);
}

void SharedListener::grab_for(KeyboardHook& hook, const ListenerEntry& entry) {
    const auto grab = entry.grab();
    if (!grab || hook.grab(*grab)) return;
    logger.warning("Hotkey {} could not be reserved: another program holds this combination. It still works, but "
                   "the focused application receives it too",
                   entry.hotkey_string());
}

void SharedListener::suspend() {
    if (t_dispatching) {
        defer([this] { suspend(); });
        return;
    }
    std::lock_guard serial(serial_);
    if (suspensions_++ == 0) set_reservations(false);
}

void SharedListener::resume() {
    if (t_dispatching) {
        defer([this] { resume(); });
        return;
    }
    std::lock_guard serial(serial_);
    if (suspensions_ == 0) return;
    if (--suspensions_ == 0) set_reservations(true);
}

bool SharedListener::suspended() const { return suspensions_ > 0; }

void SharedListener::set_reservations(bool reserved) {
    if (!hook_) return;
    if (reserved) {
        grab_all();
        return;
    }
    for (const auto& entry : snapshot())
        if (const auto grab = entry->grab()) hook_->ungrab(*grab);
}

bool SharedListener::is_running() const {
    std::lock_guard lock(mutex_);
    return hook_ && hook_->is_running();
}

std::optional<std::uint64_t> SharedListener::key_events_seen() const {
    std::lock_guard lock(mutex_);
    return hook_ ? hook_->key_events_seen() : std::nullopt;
}

void SharedListener::expect_key_events_after(std::uint64_t seen_before, std::chrono::milliseconds limit) {
    const auto heard = [&] {
        std::lock_guard lock(mutex_);
        if (!hook_) return true;  // stopped on purpose, or refused: nothing to look after
        const auto seen = hook_->key_events_seen();
        return !seen || (*seen > seen_before && hook_->is_running());
    };
    {
        std::unique_lock lock(delivered_mutex_);
        if (delivered_.wait_for(lock, limit, heard)) return;
    }
    logger.error("The keyboard hook stopped delivering key events (none of the program's own keys arrived within "
                 "{} ms); starting a new one",
                 limit.count());
    // On a helper thread, in order with other changes: a stuck hook may take a while
    // to be left behind.
    defer([this] { do_restart(); });
}

std::size_t SharedListener::entry_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool SharedListener::_dispatch(const KeyEvent& event) {
    delivered_.notify_all();
    if (event.direction == KeyDirection::Down && suspensions_ > 0) return false;
    DispatchScope scope;
    const HotkeyKey stable = _vk_stable_key(key_from_event(event));
    const std::optional<std::uint32_t> raw_vk = _extract_vk(stable);
    const std::vector<KeyIdentity> canonical_key = canonical_identities(stable);

    const std::vector<std::shared_ptr<ListenerEntry>> entries = snapshot();
    const bool down = event.direction == KeyDirection::Down;
    bool claimed = false;
    for (const auto& entry : entries) {
        try {
            claimed |= down ? entry->on_raw_press(raw_vk, canonical_key) : entry->on_raw_release(raw_vk, canonical_key);
        } catch (...) {
            logger.exception(down ? "Error in hotkey on_raw_press handler" : "Error in hotkey on_raw_release handler");
        }
    }
    return claimed;
}

}  // namespace velno
