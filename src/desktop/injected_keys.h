#pragma once
// Which keys this program may be holding down in the system right now. A key the
// program pressed stays down for every application until someone lets go of it: if
// the program dies in the middle of a keystroke, nobody does, and the user's next
// "q" arrives as Ctrl+Q. So each keystroke notes its keys before pressing them, and
// whoever watches (the recovery file) learns of every change before the key goes
// down, and again once the keystroke has let go of all of them.
//
// The set is noted per keystroke, not per key event: the select-back presses Shift
// once and taps Left dozens of times, and the watcher hears of Left only once.

#include <functional>
#include <vector>

#include "platform/key_injector.h"

namespace velno {

// Hears the keys that may be down, in a fixed order, each time the set changes. It is
// called on the injecting thread, before the new key goes down, one call at a time.
using InjectedKeysWatcher = std::function<void(const std::vector<Key>& may_be_down)>;

// From now on `watcher` hears of every change; an empty one stops the watching.
void watch_injected_keys(InjectedKeysWatcher watcher);

// The keys some keystroke may be holding down at this moment.
std::vector<Key> injected_keys_may_be_down();

// Sends a key-up for every key some keystroke may still hold; for a program that
// ends while a keystroke could not finish. Refused events are passed over.
void let_go_of_injected_keys();

// One keystroke's part of the set: note() each key before pressing it; the keys are
// forgotten when the keystroke ends (after it let go of them).
class KeystrokeKeys {
public:
    KeystrokeKeys() = default;
    ~KeystrokeKeys();
    KeystrokeKeys(const KeystrokeKeys&) = delete;
    KeystrokeKeys& operator=(const KeystrokeKeys&) = delete;

    void note(Key key);

private:
    std::vector<Key> noted_;
};

}  // namespace velno
