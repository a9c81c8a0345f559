/*
 * Turns raw key events into a listener's press and release callbacks. A combination leaves the
 * tracking of held keys to its matcher, while a sided modifier compares the raw code itself and
 * keeps one flag, so that auto-repeat does not fire again.
 */
#include "desktop/hotkey_entries.h"

#include <stdexcept>

#include "platform/keyboard_hook.h"
#include "support/logger.h"
#include "support/os.h"

namespace velno {
namespace {
const Logger logger("velno.hotkey");
}  // namespace

void _interrupt_alt_menu_tracking() {
    if (current_os() != Os::Windows) return;
    try {
        KeyboardPlatform& keyboard = keyboard_platform();
        // A refused key-down skips the key-up as well. The throw only leads to the log entry
        // below, so the caller still goes on to `on_press`.
        if (!keyboard.inject_key(DUMMY_VK, KeyDirection::Down) || !keyboard.inject_key(DUMMY_VK, KeyDirection::Up))
            throw std::runtime_error("the system refused the injected key");
    } catch (...) {
        logger.exception("Failed to inject Alt-menu-tracking interrupt key");
    }
}

void HotKeyActions::_on_activate() const {
    logger.info("Hotkey pressed: {}", hotkey_string);
    if (alt_menu_fix) _interrupt_alt_menu_tracking();
    on_press();
}

void HotKeyEntry::on_raw_press(std::optional<std::uint32_t>, const std::vector<KeyIdentity>& canonical_key) {
    // Nothing to call here: the matcher runs its own activation callback.
    matcher_->press(canonical_key);
}

void HotKeyEntry::on_raw_release(std::optional<std::uint32_t>, const std::vector<KeyIdentity>& canonical_key) {
    if (matcher_->release(canonical_key)) actions_->on_release();
}

void RawSidedEntry::on_raw_press(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>&) {
    if (raw_vk != target_vk || is_down) return;
    is_down = true;
    actions_->_on_activate();
}

void RawSidedEntry::on_raw_release(std::optional<std::uint32_t> raw_vk, const std::vector<KeyIdentity>&) {
    if (raw_vk != target_vk || !is_down) return;
    is_down = false;
    actions_->on_release();
}

}  // namespace velno
