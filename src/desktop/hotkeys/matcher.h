#pragma once
// The combination matcher of one hotkey: its key set and which of those keys are held.
// It fires once when the held keys become the whole set; a key already held (auto-
// repeat) changes nothing. Touched only on the keyboard-hook thread.

#include <functional>
#include <optional>
#include <vector>

#include "desktop/hotkeys/keys.h"

namespace velno {

class HotkeyMatcher {
public:
    HotkeyMatcher(KeySet keys, std::function<void()> on_activate)
        : keys_(std::move(keys)), on_activate_(std::move(on_activate)) {}

    // The identity under which a key counts for this set: the first of its identities
    // that is in the set, absent when none is.
    std::optional<KeyIdentity> member(const std::vector<KeyIdentity>& identities) const;

    // A key went down; runs the activation when it completes the set and then
    // returns true.
    bool press(const std::vector<KeyIdentity>& identities);
    // A key went up; returns whether it belongs to the set.
    bool release(const std::vector<KeyIdentity>& identities);

    const KeySet& keys() const { return keys_; }
    const KeySet& held() const { return held_; }

private:
    KeySet keys_;
    KeySet held_;
    std::function<void()> on_activate_;
};

}  // namespace velno
