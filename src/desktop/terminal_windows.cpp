#include "desktop/terminal_windows.h"

#include <algorithm>
#include <optional>

#include "support/control_characters.h"
#include "support/logger.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

const Logger logger("velno.platform");

std::optional<WindowKind> kind_named(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string name = value.get<std::string>();
    if (name == "ctrl_shift") return WindowKind::Terminal;
    if (name == "shift_insert") return WindowKind::PrimaryTerminal;
    if (name == "none") return WindowKind::Ordinary;
    return std::nullopt;
}

// The entry for `name` in `table`, compared without case; absent when it has none
// that reads as a kind.
std::optional<WindowKind> lookup(const json& table, const std::string& name) {
    if (!table.is_object()) return std::nullopt;
    std::optional<WindowKind> found;
    for (const auto& [key, value] : table.items())
        if (ascii_lower(key) == name)
            if (const auto kind = kind_named(value)) found = kind;
    return found;
}

// The line breaks of `text`, and whether it holds any other control character.
struct ControlCharacters {
    size_t line_breaks = 0;
    bool others = false;
};

ControlCharacters control_characters_of(const std::string& text) {
    ControlCharacters found;
    const std::u32string characters = utf32_from_utf8(text);
    for (size_t i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        if (c == '\r' || c == '\n') {
            ++found.line_breaks;
            if (c == '\r' && i + 1 < characters.size() && characters[i + 1] == '\n') ++i;
        } else if (c != '\t' && is_control_character(c)) {
            found.others = true;
        }
    }
    return found;
}

}  // namespace

std::string without_final_line_breaks(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool safe_for_terminal(const std::string& text, const std::string& original) {
    const ControlCharacters in_text = control_characters_of(without_final_line_breaks(text));
    return !in_text.others &&
           in_text.line_breaks <= control_characters_of(without_final_line_breaks(original)).line_breaks;
}

bool is_terminal(WindowKind kind) { return kind != WindowKind::Ordinary; }

WindowKind window_kind(const std::vector<std::string>& names, const json& user_table) {
    static const json built_in = default_terminal_windows();
    if (!user_table.is_null() && !user_table.is_object())
        logger.warning("The setting terminal_windows is not a table of window classes; using the built-in one");
    // The user's word on any of the names comes before the built-in table's.
    for (const json* table : {&user_table, &built_in})
        for (const std::string& name : names)
            if (!name.empty())
                if (const auto kind = lookup(*table, ascii_lower(name))) return *kind;
    return WindowKind::Ordinary;
}

}  // namespace velno
