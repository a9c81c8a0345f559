/*
 * Fires a combination when its held keys equal the wanted set.
 */
#include "desktop/hotkey_matcher.h"

namespace velno {

std::optional<KeyIdentity> HotKeyMatcher::member(const std::vector<KeyIdentity>& identities) const {
    for (const KeyIdentity& identity : identities)
        if (keys_.count(identity)) return identity;
    return std::nullopt;
}

bool HotKeyMatcher::press(const std::vector<KeyIdentity>& identities) {
    const auto key = member(identities);
    if (!key || held_.count(*key)) return false;
    held_.insert(*key);
    // Keys outside the set never enter `held_`, so they do not hinder a match: for ctrl and p, the
    // presses ctrl, x, p still fire.
    if (held_ != keys_) return false;
    on_activate_();
    return true;
}

bool HotKeyMatcher::release(const std::vector<KeyIdentity>& identities) {
    const auto key = member(identities);
    if (!key) return false;
    held_.erase(*key);
    return true;
}

}  // namespace velno
