#pragma once
// The five text actions a hotkey can start: which setting holds the hotkey, whether
// the result replaces the selection or shows in a popup, and the English texts the
// user sees meanwhile (passed through t when used). The one list of action ids.

#include <array>
#include <string>
#include <string_view>

namespace velno {

class SettingsManager;

enum class ActionMode { Replace, Popup };

struct ActionSpec {
    std::string_view id;
    std::string (SettingsManager::*hotkey_getter)() const;
    ActionMode mode;
    // Replace mode: stands in the target field while the provider works.
    std::string_view placeholder;
    // Popup mode: the popup's title.
    std::string_view popup_title;
};

// In the order the listeners are built and the Home page lists them.
extern const std::array<ActionSpec, 5> ACTIONS;

// The entry for `id`, or null.
const ActionSpec* find_action(std::string_view id);

// `text` without the placeholders of the replace actions, in English and in the
// interface's language. A placeholder is never wanted text: one in an answer is a
// model repeating a placeholder left in the field, or answering with it, and pasted
// it would look like an action that never ends.
std::string without_placeholders(std::string text);

// The system prompt of an action, built now (Rephrase follows the current tone).
// Throws std::invalid_argument("Unknown action: <id>") for any other id.
std::string resolve_system_prompt(std::string_view action_id, const SettingsManager& settings);

}  // namespace velno
