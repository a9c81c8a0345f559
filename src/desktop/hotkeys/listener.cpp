#include "desktop/hotkeys/listener.h"

#include "platform/services.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.hotkey");

SharedListener::Token next_token() {
    static std::atomic<SharedListener::Token> counter{0};
    return ++counter;
}

}  // namespace

HotkeyListener::HotkeyListener(std::string hotkey_string, Callback on_press, Callback on_release, HotkeyUse use)
    : actions_(std::make_shared<HotkeyActions>()), token_(next_token()), use_(use) {
    actions_->hotkey_string = std::move(hotkey_string);
    actions_->on_press = on_press ? std::move(on_press) : [] {};
    actions_->on_release = on_release ? std::move(on_release) : [] {};
    const std::string& text = actions_->hotkey_string;

    if (const auto sided = _sided_key_name(text)) {
        const auto physical = modifier_key_of_sided_name(*sided);
        const auto code = physical ? platform_services()->keyboard->modifier_key_code(*physical) : std::nullopt;
        if (!code) {
            logger.warning("Sided key '{}' (from '{}') isn't available on this platform. Using fallback.", *sided, text);
            use_combination(parse_hotkey(FALLBACK_HOTKEY).keys);
            return;
        }
        logger.info("Hotkey parsed (raw vk match): {} -> {} (vk={})", text, *sided, *code);
        sided_key_name_ = *sided;
        raw_target_vk_ = *code;
        actions_->alt_menu_fix = *sided == "alt_l" || *sided == "alt_r";
        return;
    }

    const std::string normalized = _normalize_hotkey_string(text);
    ParsedHotkey parsed = parse_hotkey(normalized);
    if (parsed.ok()) {
        logger.info("Hotkey parsed: {} -> {}", text, normalized);
    } else {
        logger.warning("Failed to parse hotkey '{}': {}. Using fallback.", text, parsed.error);
        parsed = parse_hotkey(FALLBACK_HOTKEY);
    }
    use_combination(parsed.keys);
}

void HotkeyListener::use_combination(const std::vector<HotkeyKey>& keys) {
    for (const HotkeyKey& key : keys) {
        const auto identities = canonical_identities(_vk_stable_key(key));
        if (!identities.empty()) key_set_.insert(identities.front());
    }
    matcher_ = std::make_shared<HotkeyMatcher>(key_set_, [actions = std::shared_ptr<const HotkeyActions>(actions_)] {
        actions->_on_activate();
    });
    if (use_ == HotkeyUse::Exclusive) exclusive_key_ = sole_non_modifier(key_set_);
}

HotkeyListener::~HotkeyListener() { stop(); }

void HotkeyListener::start() {
    std::shared_ptr<ListenerEntry> entry;
    if (raw_target_vk_)
        entry = std::make_shared<RawSidedEntry>(*raw_target_vk_, actions_);
    else
        entry = std::make_shared<HotkeyEntry>(matcher_, actions_, exclusive_key_,
                                              exclusive_key_ ? x11_grab_of(key_set_) : std::nullopt);
    SharedListener::instance().register_entry(token_, std::move(entry));
    registered_ = true;
    logger.info("Hotkey listener started: {}", actions_->hotkey_string);
}

void HotkeyListener::stop() {
    if (!registered_.exchange(false)) return;
    SharedListener::instance().unregister(token_);
    logger.info("Hotkey listener stopped");
}

void restart_shared_listener() { SharedListener::instance().restart(); }

}  // namespace velno
