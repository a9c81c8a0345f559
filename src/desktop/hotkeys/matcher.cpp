#include "desktop/hotkeys/matcher.h"

namespace velno {

std::optional<KeyIdentity> HotkeyMatcher::member(const std::vector<KeyIdentity>& identities) const {
    for (const KeyIdentity& identity : identities)
        if (keys_.count(identity)) return identity;
    return std::nullopt;
}

bool HotkeyMatcher::press(const std::vector<KeyIdentity>& identities) {
    const auto key = member(identities);
    if (!key || held_.count(*key)) return false;
    held_.insert(*key);
    if (held_ != keys_) return false;
    on_activate_();
    return true;
}

bool HotkeyMatcher::release(const std::vector<KeyIdentity>& identities) {
    const auto key = member(identities);
    if (!key) return false;
    held_.erase(*key);
    return true;
}

}  // namespace velno
