#pragma once
// The grammar of hotkey strings: the user form ("Ctrl+Alt+P", "Cmd+Ctrl+Option+1"),
// the internal form ("<ctrl>+<alt>+p", "<esc>") and the sided form ("Right Alt").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/hotkeys/keys.h"
#include "platform/keyboard_hook.h"

namespace velno {

// The hotkey of a listener made without one.
inline constexpr std::string_view DEFAULT_HOTKEY = "<ctrl>+<alt>+p";
// Used in place of any string that cannot be used.
inline constexpr std::string_view FALLBACK_HOTKEY = "<ctrl>+<alt>+<shift>+p";

// `_normalize_hotkey_string`: modifier words to their bracketed names, lower case,
// repeated parts dropped. Blanks are kept, so "Ctrl + P" stays unusable.
std::string _normalize_hotkey_string(std::string_view hotkey);

// `_sided_key_name`: "alt_r" for "Right Alt" (also right alt, RightAlt, right_alt,
// Right-Option), "cmd_l" for "Left Cmd" and so on; absent when the whole string is
// not one sided modifier key.
std::optional<std::string> _sided_key_name(std::string_view hotkey);

// Whether two hotkey strings name the same combination, in whatever form and order
// they were written ("Ctrl+Alt+p", "<alt>+<ctrl>+P"); sided keys match by key
// ("Right Alt", "right_alt").
bool same_hotkey(std::string_view a, std::string_view b);

// The physical key a sided key name stands for ("alt_r" -> ModifierKey::AltR).
std::optional<ModifierKey> modifier_key_of_sided_name(std::string_view sided_name);

// The keys of a string in the internal form, or the reason it is not one.
struct ParsedHotkey {
    std::vector<HotkeyKey> keys;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};
ParsedHotkey parse_hotkey(std::string_view internal_form);

}  // namespace velno
