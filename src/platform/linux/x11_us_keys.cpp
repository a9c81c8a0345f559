#include "platform/linux/x11_us_keys.h"

#include <X11/XKBlib.h>

#include <array>
#include <cstring>
#include <string>

namespace velno {
namespace {

// The four alphanumeric rows as XKB names them: AE (digits), AD, AC and AB, each
// numbered from the left; the strings list the US symbols from key 01 on.
struct Row {
    const char* prefix;
    const char* symbols;
};
constexpr std::array<Row, 4> ROWS{{{"AE", "1234567890"}, {"AD", "qwertyuiop"}, {"AC", "asdfghjkl"}, {"AB", "zxcvbnm"}}};

}  // namespace

std::optional<KeySym> us_latin_keysym(std::string_view xkb_name) {
    if (xkb_name.size() != 4) return std::nullopt;
    for (const Row& row : ROWS) {
        if (xkb_name.substr(0, 2) != row.prefix) continue;
        const char tens = xkb_name[2], ones = xkb_name[3];
        if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return std::nullopt;
        const size_t number = static_cast<size_t>((tens - '0') * 10 + (ones - '0'));
        if (number < 1 || number > std::strlen(row.symbols)) return std::nullopt;
        // Latin-1 keysyms are their characters.
        return static_cast<KeySym>(row.symbols[number - 1]);
    }
    return std::nullopt;
}

std::vector<std::pair<KeyCode, KeySym>> us_latin_keys(Display* display) {
    std::vector<std::pair<KeyCode, KeySym>> keys;
    XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!desc) return keys;
    if (XkbGetNames(display, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
        for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
            const char* name = desc->names->keys[code].name;
            if (const auto sym = us_latin_keysym(std::string_view(name, strnlen(name, XkbKeyNameLength))))
                keys.emplace_back(static_cast<KeyCode>(code), *sym);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return keys;
}

}  // namespace velno
