#include "desktop/injected_keys.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/services.h"

namespace velno {
namespace {

// Two keystrokes may hold the same key (a dictation's paste beside a text action's),
// so each key counts its keystrokes.
struct Registry {
    std::mutex mutex;
    std::map<Key, int> holders;
    InjectedKeysWatcher watcher;

    std::vector<Key> keys_locked() const {
        std::vector<Key> keys;
        for (const auto& [key, count] : holders)
            if (count > 0) keys.push_back(key);
        return keys;
    }
    // Under the lock, so the watcher hears the changes in the order they happened. A
    // watcher that fails does not stop the keystroke: typing the user's text matters
    // more than noting it.
    void tell_locked() const {
        if (!watcher) return;
        try {
            watcher(keys_locked());
        } catch (...) {
        }
    }
};

Registry& registry() {
    static Registry* r = new Registry;  // keystrokes may run while the process ends
    return *r;
}

}  // namespace

void watch_injected_keys(InjectedKeysWatcher watcher) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.watcher = std::move(watcher);
}

std::vector<Key> injected_keys_may_be_down() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.keys_locked();
}

void let_go_of_injected_keys() {
    const auto keys = platform_services()->keys;
    for (Key key : injected_keys_may_be_down()) {
        try {
            keys->release(key);
        } catch (...) {
            // The others still go.
        }
    }
}

void KeystrokeKeys::note(Key key) {
    if (std::find(noted_.begin(), noted_.end(), key) != noted_.end()) return;
    noted_.push_back(key);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (++r.holders[key] == 1) r.tell_locked();
}

KeystrokeKeys::~KeystrokeKeys() {
    if (noted_.empty()) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    bool changed = false;
    for (Key key : noted_)
        if (--r.holders[key] == 0) changed = true;
    if (changed) r.tell_locked();
}

}  // namespace velno
