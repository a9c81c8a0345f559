#include "app/action_table.h"

#include <stdexcept>

#include "ai/prompts.h"
#include "store/i18n.h"
#include "store/settings_manager.h"

namespace velno {

const std::array<ActionSpec, 5> ACTIONS{{
    {"proofread", &SettingsManager::get_hotkey, ActionMode::Replace,
     translatable("[Hang tight, proofreading\u2026 don't click away...]"), ""},
    {"concise", &SettingsManager::get_hotkey_concise, ActionMode::Replace,
     translatable("[Hang tight, shortening\u2026 don't click away...]"), ""},
    {"rephrase", &SettingsManager::get_hotkey_rephrase, ActionMode::Replace,
     translatable("[Hang tight, rephrasing\u2026 don't click away...]"), ""},
    {"summarize", &SettingsManager::get_hotkey_summarize, ActionMode::Popup, "", translatable("Summary")},
    {"fact_check", &SettingsManager::get_hotkey_fact_check, ActionMode::Popup, "", translatable("Fact Check")},
}};

const ActionSpec* find_action(std::string_view id) {
    for (const ActionSpec& action : ACTIONS)
        if (action.id == id) return &action;
    return nullptr;
}

std::string without_placeholders(std::string text) {
    for (const ActionSpec& action : ACTIONS) {
        if (action.placeholder.empty()) continue;
        for (const std::string& placeholder : {std::string(action.placeholder), t(std::string(action.placeholder))})
            for (auto at = text.find(placeholder); at != std::string::npos;) {
                text.erase(at, placeholder.size());
                // What closes up around the cut may be one more.
                at = text.find(placeholder, at > placeholder.size() ? at - placeholder.size() : 0);
            }
    }
    return text;
}

std::string resolve_system_prompt(std::string_view action_id, const SettingsManager& settings) {
    if (auto prompt = system_prompt_for_action(action_id, settings.get_rephrase_tone())) return *prompt;
    throw std::invalid_argument("Unknown action: " + std::string(action_id));
}

}  // namespace velno
