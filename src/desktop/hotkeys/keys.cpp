/*
 * Brings keys from system events, X11 key symbols and names in hotkey strings into one HotkeyKey
 * form, then reduces that to the identities by which keys are compared. An event enters through
 * key_from_event and a name through key_for_name; _vk_stable_key can replace macOS letters and
 * digits by their key codes, and canonical_identities gives the list to match. The lookup tables
 * are function-local statics, built on first use and only read afterwards. The last functions work
 * on a finished key set: they pick its one ordinary key and describe the X11 grab for it.
 */
#include "desktop/hotkeys/keys.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/services.h"
#include "support/os.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

// ---- Linux: X11 key symbols -------------------------------------------------------

std::optional<Modifier> modifier_of_keysym(std::uint32_t keysym) {
    // Left and right keys give the same modifier, so a combination accepts either side. Meta and
    // Super both count as Cmd.
    switch (keysym) {
    case 0xffe3:  // Control_L
    case 0xffe4:  // Control_R
        return Modifier::Ctrl;
    case 0xffe1:  // Shift_L
    case 0xffe2:  // Shift_R
        return Modifier::Shift;
    case 0xffe9:  // Alt_L
    case 0xffea:  // Alt_R
    case 0xfe03:  // ISO_Level3_Shift: what the right Alt key carries on many layouts
        return Modifier::Alt;
    case 0xffe7:  // Meta_L
    case 0xffe8:  // Meta_R
    case 0xffeb:  // Super_L
    case 0xffec:  // Super_R
        return Modifier::Cmd;
    default: return std::nullopt;
    }
}

std::optional<char32_t> keysym_character(std::uint32_t keysym) {
    // Latin-1 keysyms are their code points; Unicode keysyms carry theirs plus 0x01000000.
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return static_cast<char32_t>(keysym);
    // 0x010020ac becomes U+20AC, the euro sign. Symbols such as 0xff1b (Escape) lie in none of the
    // ranges and stay key symbols.
    if (keysym >= 0x01000100 && keysym <= 0x0110ffff) return static_cast<char32_t>(keysym - 0x01000000);
    return std::nullopt;
}

// ---- Windows and macOS key codes --------------------------------------------------

std::optional<Modifier> modifier_of_windows_vk(std::uint32_t vk) {
    // The sideless codes stand beside the sided ones, so an event that names no side still counts
    // as the modifier.
    switch (vk) {
    case 0x11: case 0xA2: case 0xA3: return Modifier::Ctrl;   // VK_CONTROL, VK_LCONTROL, VK_RCONTROL
    case 0x12: case 0xA4: case 0xA5: return Modifier::Alt;    // VK_MENU, VK_LMENU, VK_RMENU
    case 0x10: case 0xA0: case 0xA1: return Modifier::Shift;  // VK_SHIFT, VK_LSHIFT, VK_RSHIFT
    case 0x5B: case 0x5C: return Modifier::Cmd;               // VK_LWIN, VK_RWIN
    default: return std::nullopt;
    }
}

std::optional<Modifier> modifier_of_mac_code(std::uint32_t code) {
    switch (code) {
    case 0x3B: case 0x3E: return Modifier::Ctrl;   // kVK_Control, kVK_RightControl
    case 0x3A: case 0x3D: return Modifier::Alt;    // kVK_Option, kVK_RightOption
    case 0x38: case 0x3C: return Modifier::Shift;  // kVK_Shift, kVK_RightShift
    case 0x37: case 0x36: return Modifier::Cmd;    // kVK_Command, kVK_RightCommand
    default: return std::nullopt;
    }
}

// Control characters and the private-use codes macOS reports for arrows and function
// keys say nothing about which key it was.
std::optional<char32_t> printable(std::optional<char32_t> c) {
    // Once a control character such as 0x10 is dropped here, canonical_identities falls back on
    // the key code.
    if (!c || *c < 0x20 || *c == 0x7f || (*c >= 0xF700 && *c <= 0xF8FF)) return std::nullopt;
    return c;
}

// kVK_ANSI_ codes of the ANSI keyboard.
const std::map<char32_t, std::uint32_t>& mac_ansi_letter_codes() {
    // The codes name positions on the keyboard, not what the current layout types there, and they
    // follow no alphabetical order, so each one has to be listed.
    static const std::map<char32_t, std::uint32_t> codes{
        {U'a', 0x00}, {U's', 0x01}, {U'd', 0x02}, {U'f', 0x03}, {U'h', 0x04}, {U'g', 0x05}, {U'z', 0x06},
        {U'x', 0x07}, {U'c', 0x08}, {U'v', 0x09}, {U'b', 0x0B}, {U'q', 0x0C}, {U'w', 0x0D}, {U'e', 0x0E},
        {U'r', 0x0F}, {U'y', 0x10}, {U't', 0x11}, {U'1', 0x12}, {U'2', 0x13}, {U'3', 0x14}, {U'4', 0x15},
        {U'6', 0x16}, {U'5', 0x17}, {U'9', 0x19}, {U'7', 0x1A}, {U'8', 0x1C}, {U'0', 0x1D}, {U'o', 0x1F},
        {U'u', 0x20}, {U'i', 0x22}, {U'p', 0x23}, {U'l', 0x25}, {U'j', 0x26}, {U'k', 0x28}, {U'n', 0x2D},
        {U'm', 0x2E},
    };
    return codes;
}

// ---- the key-name table -----------------------------------------------------------

struct NamedKey {
    std::vector<std::string_view> names;
    std::uint32_t x_keysym;    // 0: none
    std::uint32_t windows_vk;  // 0: none
    std::uint32_t mac_code;    // 0xffff: none (0 is the A key on macOS)
};
constexpr std::uint32_t NO_MAC = 0xffff;

const std::vector<NamedKey>& named_keys() {
    static const std::vector<NamedKey> keys = [] {
        // Names are lower case and compared exactly. On Windows "enter" and "kp_enter" share code
        // 0x0D and so mean the same key; on the other two systems they stay apart.
        std::vector<NamedKey> k{
            {{"esc", "escape"}, 0xff1b, 0x1B, 0x35},
            {{"enter", "return"}, 0xff0d, 0x0D, 0x24},
            {{"kp_enter"}, 0xff8d, 0x0D, 0x4C},
            {{"tab"}, 0xff09, 0x09, 0x30},
            {{"backspace"}, 0xff08, 0x08, 0x33},
            {{"delete"}, 0xffff, 0x2E, 0x75},
            {{"insert"}, 0xff63, 0x2D, 0x72},
            {{"home"}, 0xff50, 0x24, 0x73},
            {{"end"}, 0xff57, 0x23, 0x77},
            {{"page_up", "prior"}, 0xff55, 0x21, 0x74},
            {{"page_down", "next"}, 0xff56, 0x22, 0x79},
            {{"left"}, 0xff51, 0x25, 0x7B},
            {{"up"}, 0xff52, 0x26, 0x7E},
            {{"right"}, 0xff53, 0x27, 0x7C},
            {{"down"}, 0xff54, 0x28, 0x7D},
            {{"caps_lock"}, 0xffe5, 0x14, 0x39},
            {{"num_lock"}, 0xff7f, 0x90, NO_MAC},
            {{"scroll_lock"}, 0xff14, 0x91, NO_MAC},
            {{"print_screen", "print"}, 0xff61, 0x2C, NO_MAC},
            {{"pause"}, 0xff13, 0x13, NO_MAC},
            {{"menu"}, 0xff67, 0x5D, NO_MAC},
        };
        // NamedKey holds only views of its names, so these built strings need static storage to
        // outlive the lambda.
        static const std::array<std::string, 24> f_names = [] {
            std::array<std::string, 24> n;
            for (size_t i = 0; i < n.size(); ++i) n[i] = "f" + std::to_string(i + 1);
            return n;
        }();
        // kVK_F1 to kVK_F20; macOS has no F21 to F24.
        constexpr std::array<std::uint32_t, 20> mac_f{0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D,
                                                      0x67, 0x6F, 0x69, 0x6B, 0x71, 0x6A, 0x40, 0x4F, 0x50, 0x5A};
        // The X11 and Windows codes run on without a gap: F5 (i = 4) is 0xffc2 and 0x74. The macOS
        // ones do not, hence the table above.
        for (std::uint32_t i = 0; i < 24; ++i)
            k.push_back({{f_names[i]}, 0xffbe + i, 0x70 + i, i < mac_f.size() ? mac_f[i] : NO_MAC});
        return k;
    }();
    return keys;
}

// The X11 names of the ASCII punctuation keysyms, which the capture box writes for
// punctuation keys and for digits typed with Shift.
const std::map<std::string_view, char32_t>& punctuation_names() {
    // Writing "<plus>" is the way to use the plus key in a hotkey, because parse_hotkey splits the
    // string at every "+" character.
    static const std::map<std::string_view, char32_t> names{
        {"space", U' '},        {"exclam", U'!'},      {"quotedbl", U'"'},     {"numbersign", U'#'},
        {"dollar", U'$'},       {"percent", U'%'},     {"ampersand", U'&'},    {"apostrophe", U'\''},
        {"quoteright", U'\''},  {"parenleft", U'('},   {"parenright", U')'},   {"asterisk", U'*'},
        {"plus", U'+'},         {"comma", U','},       {"minus", U'-'},        {"period", U'.'},
        {"slash", U'/'},        {"colon", U':'},       {"semicolon", U';'},    {"less", U'<'},
        {"equal", U'='},        {"greater", U'>'},     {"question", U'?'},     {"at", U'@'},
        {"bracketleft", U'['},  {"backslash", U'\\'},  {"bracketright", U']'}, {"asciicircum", U'^'},
        {"underscore", U'_'},   {"grave", U'`'},       {"quoteleft", U'`'},    {"braceleft", U'{'},
        {"bar", U'|'},          {"braceright", U'}'},  {"asciitilde", U'~'},
    };
    return names;
}

std::optional<Modifier> modifier_name(std::string_view name) {
    // The side is dropped: "<ctrl_r>" inside a combination is also satisfied by the left Ctrl key.
    // Hotkeys made of one sided key need the raw code instead.
    static const std::map<std::string_view, Modifier> names{
        {"ctrl", Modifier::Ctrl},   {"ctrl_l", Modifier::Ctrl},   {"ctrl_r", Modifier::Ctrl},
        {"alt", Modifier::Alt},     {"alt_l", Modifier::Alt},     {"alt_r", Modifier::Alt},
        {"alt_gr", Modifier::Alt},  {"shift", Modifier::Shift},   {"shift_l", Modifier::Shift},
        {"shift_r", Modifier::Shift}, {"cmd", Modifier::Cmd},     {"cmd_l", Modifier::Cmd},
        {"cmd_r", Modifier::Cmd},   {"super", Modifier::Cmd},
    };
    if (auto it = names.find(name); it != names.end()) return it->second;
    return std::nullopt;
}

void add_unique(std::vector<KeyIdentity>& list, const KeyIdentity& identity) {
    if (std::find(list.begin(), list.end(), identity) == list.end()) list.push_back(identity);
}

}  // namespace

// Lower-casing here makes an event's "P" equal a hotkey's "p", so Shift or Caps Lock does not
// break a match.
KeyIdentity KeyIdentity::character(char32_t c) { return {Kind::Character, static_cast<std::uint32_t>(lower_case(c))}; }

std::string KeyIdentity::to_string() const {
    switch (kind) {
    case Kind::Modifier: {
        // Indexed by the modifier's value, so the order must stay the same as that of BITS in
        // x11_grab_of.
        static const std::array<const char*, 4> names{"<ctrl>", "<alt>", "<shift>", "<cmd>"};
        return names[value % 4];
    }
    case Kind::Character: {
        const char32_t c = value;
        return utf8_from_utf32(std::u32string_view(&c, 1));
    }
    case Kind::KeyCode: return "<code " + std::to_string(value) + ">";
    case Kind::KeySymbol: {
        char buf[32];
        // The longest result, with eight hex digits, takes 20 bytes with its terminator, so it
        // fits.
        std::snprintf(buf, sizeof buf, "<keysym 0x%x>", value);
        return buf;
    }
    }
    return "?";
}

// Sets just one of the three fields, trying them from the most specific meaning to the least:
// 0xffe3 becomes Ctrl, 0x70 the character "p", and 0xff0d stays a key symbol.
HotkeyKey key_from_keysym(std::uint32_t keysym) {
    HotkeyKey key;
    if (auto m = modifier_of_keysym(keysym))
        key.modifier = m;
    else if (auto c = keysym_character(keysym))
        key.character = c;
    else
        key.symbol = keysym;
    return key;
}

HotkeyKey key_from_event(const KeyEvent& event) {
    HotkeyKey key;
    switch (current_os()) {
    case Os::Linux: {
        // The first symbol decides what the key is; the later ones can only add alternatives to
        // it.
        if (!event.keysyms.empty()) key = key_from_keysym(event.keysyms.front());
        key.code = event.code;
        // A modifier key is that modifier only: Alt_L's shifted Meta_L must not make
        // Alt count as Cmd.
        if (key.modifier) break;
        // The key's own identities, kept so that an alternative does not repeat them. For symbols
        // 0x31 and 0x21 the key is "1" with "!" as an alternative, so a hotkey written with either
        // matches. For 0x70 and 0x50 both fold to "p" and nothing is added.
        std::vector<KeyIdentity> own = canonical_identities(key);
        for (size_t i = 1; i < event.keysyms.size(); ++i) {
            const HotkeyKey other = key_from_keysym(event.keysyms[i]);
            // Otherwise an ordinary key with a modifier symbol on another level would count as
            // that modifier being held.
            if (other.modifier) continue;
            for (const KeyIdentity& identity : canonical_identities(other))
                if (std::find(own.begin(), own.end(), identity) == own.end()) add_unique(key.alternatives, identity);
        }
        break;
    }
    case Os::Windows:
        key.code = event.code;
        key.modifier = modifier_of_windows_vk(event.code);
        // A modifier is known by its code alone, so any character reported with it is ignored.
        if (!key.modifier) key.character = printable(event.character);
        break;
    case Os::MacOS:
        key.code = event.code;
        key.modifier = modifier_of_mac_code(event.code);
        if (!key.modifier) key.character = printable(event.character);
        break;
    }
    if (key.code == 0u) key.code.reset();
    return key;
}

const std::map<char32_t, std::uint32_t>& macos_letter_vk() {
    static const std::map<char32_t, std::uint32_t> none;
    // An empty table is the signal by which _vk_stable_key leaves keys unchanged on the other
    // systems.
    return current_os() == Os::MacOS ? mac_ansi_letter_codes() : none;
}

const std::set<std::uint32_t>& macos_letter_vk_values() {
    static const std::set<std::uint32_t> none;
    static const std::set<std::uint32_t> mac = [] {
        std::set<std::uint32_t> values;
        for (const auto& [letter, code] : mac_ansi_letter_codes()) values.insert(code);
        return values;
    }();
    return current_os() == Os::MacOS ? mac : none;
}

// Reduces a macOS letter or digit to its key code, because Option changes the character a key
// reports. A hotkey's "p" gives code 0x23 through the table; an event with code 0x23 and the
// character "π" misses the table but gives 0x23 through its code, so the two match. Keys outside
// the table come back as they were.
HotkeyKey _vk_stable_key(const HotkeyKey& key) {
    const auto& table = macos_letter_vk();
    if (table.empty()) return key;
    if (key.character) {
        // The character goes before the code: on a layout with "a" at code 0x0C, the event yields
        // 0x00, the same code that a hotkey's "a" gets.
        if (auto it = table.find(lower_case(*key.character)); it != table.end()) {
            // Starts from an empty key, because canonical_identities prefers a character to a code
            // and would ignore the code if the character were kept.
            HotkeyKey stable;
            stable.code = it->second;
            return stable;
        }
    }
    if (key.code && macos_letter_vk_values().count(*key.code)) {
        HotkeyKey stable;
        stable.code = key.code;
        return stable;
    }
    return key;
}

std::optional<std::uint32_t> _extract_vk(const HotkeyKey& key) { return key.code; }

// Gives one main identity, from the first field that is set, followed by the alternatives without
// duplicates. The code comes last, so a Linux event that carries both a symbol and a code is
// matched by its symbol. A key with no field set gives an empty list, which matches nothing.
std::vector<KeyIdentity> canonical_identities(const HotkeyKey& key) {
    std::vector<KeyIdentity> identities;
    if (key.modifier)
        identities.push_back(KeyIdentity::modifier(*key.modifier));
    else if (key.character)
        identities.push_back(KeyIdentity::character(*key.character));
    else if (key.symbol)
        identities.push_back(KeyIdentity::key_symbol(*key.symbol));
    else if (key.code)
        identities.push_back(KeyIdentity::key_code(*key.code));
    for (const KeyIdentity& other : key.alternatives) add_unique(identities, other);
    return identities;
}

// Looks a name up without its angle brackets, in lower case: first modifiers, then punctuation,
// then the named keys. "esc" becomes symbol 0xff1b on Linux, code 0x1B on Windows and code 0x35 on
// macOS. An absent result makes parse_hotkey reject the whole string.
std::optional<HotkeyKey> key_for_name(std::string_view name) {
    if (auto m = modifier_name(name)) {
        HotkeyKey key;
        key.modifier = m;
        return key;
    }
    if (auto it = punctuation_names().find(name); it != punctuation_names().end()) {
        HotkeyKey key;
        key.character = it->second;
        return key;
    }
    const Os os = current_os();
    for (const NamedKey& named : named_keys()) {
        if (std::find(named.names.begin(), named.names.end(), name) == named.names.end()) continue;
        HotkeyKey key;
        switch (os) {
        case Os::Linux: return key_from_keysym(named.x_keysym);
        case Os::Windows:
            if (named.windows_vk == 0) return std::nullopt;
            key.code = named.windows_vk;
            return key;
        case Os::MacOS:
            // A name such as "pause" is known but has no macOS code; refusing it gives the caller
            // an error instead of a hotkey that cannot fire.
            if (named.mac_code == NO_MAC) return std::nullopt;
            key.code = named.mac_code;
            return key;
        }
    }
    // On X11 the capture box writes the lower-cased key symbol name of any key.
    if (os == Os::Linux)
        if (auto keysym = platform_services()->keyboard->key_symbol(name)) return key_from_keysym(*keysym);
    return std::nullopt;
}

// Absent both when the set has no ordinary key and when it has several: ctrl and p give p, while
// ctrl alone, or ctrl with a and b, gives nothing.
std::optional<KeyIdentity> sole_non_modifier(const KeySet& keys) {
    std::optional<KeyIdentity> found;
    for (const KeyIdentity& key : keys) {
        if (key.kind == KeyIdentity::Kind::Modifier) continue;
        if (found) return std::nullopt;
        found = key;
    }
    return found;
}

// An X11 grab is one key plus a modifier mask, so a set without exactly one ordinary key has none.
// Neither has a key known only by its code, since the grab is described by a key symbol.
std::optional<KeyGrab> x11_grab_of(const KeySet& keys) {
    if (current_os() != Os::Linux) return std::nullopt;
    const auto key = sole_non_modifier(keys);
    if (!key) return std::nullopt;
    KeyGrab grab;
    switch (key->kind) {
    case KeyIdentity::Kind::KeySymbol: grab.keysym = key->value; break;
    case KeyIdentity::Kind::Character:
        // Latin-1 characters are their own keysyms; the rest use the Unicode range.
        grab.keysym = (key->value >= 0x20 && key->value <= 0x7e) || (key->value >= 0xa0 && key->value <= 0xff)
                          ? key->value
                          : 0x01000000 + key->value;
        break;
    default: return std::nullopt;
    }
    for (const KeyIdentity& k : keys) {
        if (k.kind != KeyIdentity::Kind::Modifier) continue;
        static constexpr unsigned BITS[] = {GRAB_CTRL, GRAB_ALT, GRAB_SHIFT, GRAB_CMD};  // in Modifier order
        // Each held modifier adds its bit, so ctrl and shift give GRAB_CTRL | GRAB_SHIFT.
        grab.modifiers |= BITS[k.value % 4];
    }
    return grab;
}

}  // namespace velno
