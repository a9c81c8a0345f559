#include "desktop/hotkeys/grammar.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/unicode_text.h"

namespace velno {
namespace {

// A word matched without regard to case, and what it stands for.
struct Word {
    std::u32string_view text;
    std::string_view meaning;
};

// The modifier words in the order they are tried at each position, with the bracketed
// name each becomes.
constexpr Word MODIFIER_WORDS[] = {
    {U"ctrl", "<ctrl>"},   {U"control", "<ctrl>"}, {U"alt", "<alt>"},     {U"option", "<alt>"},
    {U"shift", "<shift>"}, {U"super", "<super>"},  {U"command", "<cmd>"}, {U"cmd", "<cmd>"},
};

// The words of a sided name: a side, then a modifier ("super" is not one: the capture
// box never writes a sided Super key).
constexpr Word SIDES[] = {{U"left", "l"}, {U"right", "r"}};
constexpr Word SIDED_WORDS[] = {
    {U"ctrl", "ctrl"},   {U"control", "ctrl"}, {U"alt", "alt"}, {U"option", "alt"},
    {U"shift", "shift"}, {U"command", "cmd"},  {U"cmd", "cmd"},
};

// Case folding as far as the words above need it: the ASCII capitals, and the two
// letters whose folding is ASCII, U+017F (long s) for "s" and U+212A (Kelvin sign)
// for "k".
char32_t fold(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
    if (c == 0x17f) return U's';
    if (c == 0x212a) return U'k';
    return c;
}

bool word_at(std::u32string_view text, size_t pos, std::u32string_view word) {
    if (text.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (fold(text[pos + i]) != word[i]) return false;
    return true;
}

bool is_blank(char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r'); }

size_t skip(std::u32string_view text, size_t pos, bool (*skipped)(char32_t)) {
    while (pos < text.size() && skipped(text[pos])) ++pos;
    return pos;
}

std::vector<std::string> split_at_plus(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        parts.push_back(text.substr(start, plus - start));
        if (plus == std::string::npos) return parts;
        start = plus + 1;
    }
}

}  // namespace

std::string _normalize_hotkey_string(std::string_view hotkey) {
    // No word boundaries: a modifier word is found wherever it stands, unless it is
    // already a bracketed name.
    const std::u32string input = utf32_from_utf8(hotkey);
    std::string replaced;
    size_t pos = 0;
    while (pos < input.size()) {
        const Word* found = nullptr;
        if (pos == 0 || input[pos - 1] != U'<') {
            for (const Word& word : MODIFIER_WORDS) {
                const size_t end = pos + word.text.size();
                if (word_at(input, pos, word.text) && (end == input.size() || input[end] != U'>')) {
                    found = &word;
                    break;
                }
            }
        }
        if (found) {
            replaced += found->meaning;
            pos += found->text.size();
        } else {
            replaced += utf8_from_utf32(std::u32string_view(input).substr(pos, 1));
            ++pos;
        }
    }

    std::string kept;
    std::vector<std::string> seen;
    for (const std::string& part : split_at_plus(lower_case(replaced))) {
        if (std::find(seen.begin(), seen.end(), part) != seen.end()) continue;
        if (!seen.empty()) kept += '+';
        kept += part;
        seen.push_back(part);
    }
    return kept;
}

bool same_hotkey(std::string_view a, std::string_view b) {
    const auto sided_a = _sided_key_name(a);
    const auto sided_b = _sided_key_name(b);
    if (sided_a || sided_b) return sided_a == sided_b;
    auto parts = [](std::string_view hotkey) {
        std::vector<std::string> list = split_at_plus(_normalize_hotkey_string(hotkey));
        std::sort(list.begin(), list.end());
        return list;
    };
    return parts(a) == parts(b);
}

std::optional<std::string> _sided_key_name(std::string_view hotkey) {
    // Blanks around it, a side, then blanks, underscores or hyphens, then a modifier.
    const std::u32string text = utf32_from_utf8(hotkey);
    size_t pos = skip(text, 0, is_blank);
    for (const Word& side : SIDES) {
        if (!word_at(text, pos, side.text)) continue;
        const size_t modifier_at =
            skip(text, pos + side.text.size(), [](char32_t c) { return is_blank(c) || c == U'_' || c == U'-'; });
        for (const Word& modifier : SIDED_WORDS)
            if (word_at(text, modifier_at, modifier.text) &&
                skip(text, modifier_at + modifier.text.size(), is_blank) == text.size())
                return std::string(modifier.meaning) + "_" + std::string(side.meaning);
    }
    return std::nullopt;
}

std::optional<ModifierKey> modifier_key_of_sided_name(std::string_view sided_name) {
    static const std::map<std::string_view, ModifierKey> keys{
        {"alt_l", ModifierKey::AltL},     {"alt_r", ModifierKey::AltR},     {"ctrl_l", ModifierKey::CtrlL},
        {"ctrl_r", ModifierKey::CtrlR},   {"shift_l", ModifierKey::ShiftL}, {"shift_r", ModifierKey::ShiftR},
        {"cmd_l", ModifierKey::CmdL},     {"cmd_r", ModifierKey::CmdR},
    };
    if (auto it = keys.find(sided_name); it != keys.end()) return it->second;
    return std::nullopt;
}

ParsedHotkey parse_hotkey(std::string_view internal_form) {
    ParsedHotkey result;
    for (const std::string& part : split_at_plus(std::string(internal_form))) {
        const std::u32string characters = utf32_from_utf8(part);
        if (characters.size() == 1) {
            HotkeyKey key;
            key.character = characters.front();
            result.keys.push_back(key);
            continue;
        }
        if (part.empty()) {
            result.error = "empty key in '" + std::string(internal_form) + "'";
            break;
        }
        if (part.size() > 2 && part.front() == '<' && part.back() == '>') {
            if (auto key = key_for_name(part.substr(1, part.size() - 2))) {
                result.keys.push_back(*key);
                continue;
            }
            result.error = "unknown key name '" + part + "'";
            break;
        }
        result.error = "'" + part + "' is neither one character nor a key name in angle brackets";
        break;
    }
    if (!result.ok()) result.keys.clear();
    return result;
}

}  // namespace velno
