#include "desktop/hotkey_matcher.h"

namespace velno {

std::optional<KeyIdentity> HotKeyMatcher::member(const std::vector<KeyIdentity>& identities) const {
    for (const KeyIdentity& identity : identities)
        if (keys_.count(identity)) return identity;
    return std::nullopt;
}

void HotKeyMatcher::press(const std::vector<KeyIdentity>& identities) {
    const auto key = member(identities);
    if (!key || held_.count(*key)) return;
    held_.insert(*key);
    if (held_ == keys_) on_activate_();
}

bool HotKeyMatcher::release(const std::vector<KeyIdentity>& identities) {
    const auto key = member(identities);
    if (!key) return false;
    held_.erase(*key);
    return true;
}

}  // namespace velno
