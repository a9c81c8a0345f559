/*
 * Feeds raw key events to a hotkey's matcher or sided-key check and answers, for each event,
 * whether it is to be kept from the focused application. Only a combination with an exclusive key
 * can answer true, from the press that completes it until that key's release; `swallowing_`
 * carries the decision from one to the other.
 */
#include "desktop/hotkeys/entries.h"

#include <stdexcept>

#include "platform/services.h"
#include "support/logger.h"
#include "support/os.h"

namespace velno {
namespace {
const Logger logger("velno.hotkey");
}  // namespace

void _interrupt_alt_menu_tracking() {
    if (current_os() != Os::Windows) return;
    try {
        const auto keyboard = platform_services()->keyboard;
        if (!keyboard->inject_key(DUMMY_VK, KeyDirection::Down) || !keyboard->inject_key(DUMMY_VK, KeyDirection::Up))
            throw std::runtime_error("the system refused the injected key");
    } catch (...) {
        logger.exception("Failed to inject Alt-menu-tracking interrupt key");
    }
}

void HotkeyActions::_on_activate() const {
    logger.info("Hotkey pressed: {}", hotkey_string);
    if (alt_menu_fix) _interrupt_alt_menu_tracking();
    on_press();
}

bool HotkeyEntry::on_raw_press(std::optional<std::uint32_t>, const std::vector<KeyIdentity>& canonical_key) {
    // `exclusive_key_` is tested first because two absent values compare equal, which would make a
    // key outside the set count as the exclusive one.
    const bool exclusive_key = exclusive_key_ && matcher_->member(canonical_key) == exclusive_key_;
    // Auto-repeat of the key that fired: the application would otherwise see the
    // combination after all.
    if (exclusive_key && swallowing_) return true;
    // The key is withheld only if its own press completes the set. With p pressed before ctrl, p
    // has already reached the application, so its release must reach it too.
    if (!matcher_->press(canonical_key) || !exclusive_key) return false;
    swallowing_ = true;
    return true;
}

bool HotkeyEntry::on_raw_release(std::optional<std::uint32_t>, const std::vector<KeyIdentity>& canonical_key) {
    const bool swallow = swallowing_ && exclusive_key_ && matcher_->member(canonical_key) == exclusive_key_;
    if (swallow) swallowing_ = false;
    if (matcher_->release(canonical_key)) actions_->on_release();
    return swallow;
}

bool RawSidedEntry::on_raw_press(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>&) {
    if (raw_vk != target_vk || is_down) return false;
    is_down = true;
    actions_->_on_activate();
    return false;
}

bool RawSidedEntry::on_raw_release(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>&) {
    if (raw_vk != target_vk || !is_down) return false;
    is_down = false;
    actions_->on_release();
    return false;
}

}  // namespace velno
