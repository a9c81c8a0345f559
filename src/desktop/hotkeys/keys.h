#pragma once
// Keys as hotkeys see them: what a hook event or a hotkey part denotes, the macOS
// stable-key rule, and the side-less identity combinations are matched on. Everything
// here follows the system `current_os()` names.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard_hook.h"

namespace velno {

enum class Modifier { Ctrl, Alt, Shift, Cmd };

// The side-less identity of a key: either Ctrl key is Ctrl; a key that types a
// character is that character in lower case; any other key is its code (the X keysym
// on Linux, the platform key code elsewhere).
struct KeyIdentity {
    enum class Kind { Modifier, Character, KeyCode, KeySymbol };
    Kind kind = Kind::KeyCode;
    std::uint32_t value = 0;

    static KeyIdentity modifier(Modifier m) { return {Kind::Modifier, static_cast<std::uint32_t>(m)}; }
    static KeyIdentity character(char32_t c);  // lower-cases
    static KeyIdentity key_code(std::uint32_t code) { return {Kind::KeyCode, code}; }
    static KeyIdentity key_symbol(std::uint32_t keysym) { return {Kind::KeySymbol, keysym}; }

    // "<ctrl>", "p", "<keysym 0xffc2>", "<code 35>": for log lines and test messages.
    std::string to_string() const;
    auto operator<=>(const KeyIdentity&) const = default;
};

using KeySet = std::set<KeyIdentity>;

// A key as the hook reported it or a hotkey part named it: a key code, a character,
// or both.
struct HotkeyKey {
    std::optional<Modifier> modifier;    // a modifier key, either side
    std::optional<char32_t> character;   // the character it types without modifiers
    std::optional<std::uint32_t> code;   // the platform's key code (X keycode on Linux)
    std::optional<std::uint32_t> symbol; // Linux: the keysym of a key without character
    // Linux: the identities of the key's other symbols (shifted level, other groups),
    // so "<exclam>" is the 1 key and "<kp_1>" the keypad key that types 1.
    std::vector<KeyIdentity> alternatives;
};

// The key of one hook event.
HotkeyKey key_from_event(const KeyEvent& event);
// Linux: the key one keysym denotes (a modifier, a character, or the keysym itself).
HotkeyKey key_from_keysym(std::uint32_t keysym);

// `_vk_stable_key`: on macOS letters and digits are matched by physical key, whatever
// character the held modifiers made the key type. Elsewhere the key is unchanged.
HotkeyKey _vk_stable_key(const HotkeyKey& key);
// `_extract_vk`: the raw key code, absent when the platform reported none.
std::optional<std::uint32_t> _extract_vk(const HotkeyKey& key);
// The side-less identity, then those of the key's other symbols (Linux), no repeats.
std::vector<KeyIdentity> canonical_identities(const HotkeyKey& key);

// `_MACOS_LETTER_VK`: "a"-"z" and "0"-"9" to the macOS ANSI key codes; empty unless
// current_os() is macOS. `_MACOS_LETTER_VK_VALUES`: its 36 codes.
const std::map<char32_t, std::uint32_t>& macos_letter_vk();
const std::set<std::uint32_t>& macos_letter_vk_values();

// The key-name table: the key a lower-case name between "<" and ">" names, absent for
// a name that is not in it. Holds the side-less modifiers ctrl, alt, shift, cmd and
// super, the keys every system has (esc, enter, tab, space, backspace, delete, insert,
// home, end, page_up, page_down, arrows, f1-f24, ...), the punctuation names, and on
// Linux every X11 key symbol name, so whatever the capture box writes there is known.
std::optional<HotkeyKey> key_for_name(std::string_view name);

// The one key of a combination that is not a modifier; absent when it has none or
// several (such a combination cannot be kept from the focused application).
std::optional<KeyIdentity> sole_non_modifier(const KeySet& keys);
// The reservation that keeps `keys` from the focused application on X11, where a
// hotkey must be grabbed ahead; absent on other systems and for a key that has no
// X11 key symbol.
std::optional<KeyGrab> x11_grab_of(const KeySet& keys);

}  // namespace velno
