#include "support/control_characters.h"

#include <fmt/format.h>

#include "support/unicode_text.h"

namespace velno {
namespace {

constexpr char32_t ESC = 0x1b;
constexpr char32_t BEL = 0x07;

std::string escape_of(char32_t c) {
    switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return c < 0x80 ? fmt::format("\\x{:02x}", static_cast<unsigned>(c))
                             : fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    }
}

bool is_line_break_to_unify(char32_t c) { return c == '\v' || c == '\f' || c == 0x85; }

// Where the terminal escape sequence that starts with the ESC at `at` ends (one past
// it); `at + 1` for an ESC that starts none of the two kinds a text may carry.
std::size_t escape_sequence_end(std::u32string_view text, std::size_t at) {
    if (at + 1 >= text.size()) return at + 1;
    const char32_t kind = text[at + 1];
    std::size_t i = at + 2;
    if (kind == '[') {
        // Control Sequence: parameter and intermediate bytes, then one final byte.
        while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x3f) ++i;
        if (i < text.size() && text[i] >= 0x40 && text[i] <= 0x7e) return i + 1;
        return i;
    }
    if (kind == ']') {
        // Operating System Command (a window title among them): up to BEL or ESC \.
        while (i < text.size()) {
            if (text[i] == BEL) return i + 1;
            if (text[i] == ESC && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
            if (text[i] == ESC) return i;
            ++i;
        }
        return i;
    }
    return at + 1;
}

}  // namespace

bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool is_bidi_control(char32_t c) { return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069); }

std::string printable_text(std::string_view text, bool keep_line_feeds, std::size_t max_size) {
    // Every byte of the text makes at least one byte of the result, so beyond the
    // limit only the few bytes of a character that straddles it need reading.
    constexpr std::size_t LONGEST_CHARACTER = 4;
    const bool longer = text.size() > max_size;
    const std::u32string characters = utf32_from_utf8(longer ? text.substr(0, max_size + LONGEST_CHARACTER) : text);
    std::string out;
    for (const char32_t c : characters) {
        const bool escaped = (is_control_character(c) && !(keep_line_feeds && c == '\n')) || is_bidi_control(c);
        const std::string piece = escaped ? escape_of(c) : utf8_from_utf32(std::u32string_view(&c, 1));
        if (out.size() + piece.size() > max_size) return out + "...";
        out += piece;
    }
    return out;
}

std::string typeable_text(std::string_view text) {
    const std::u32string characters = utf32_from_utf8(text);
    std::u32string out;
    out.reserve(characters.size());
    for (std::size_t i = 0; i < characters.size();) {
        const char32_t c = characters[i];
        if (c == ESC) {
            i = escape_sequence_end(characters, i);
            continue;
        }
        if (is_line_break_to_unify(c))
            out += U'\n';
        else if (c == '\t' || c == '\n' || c == '\r' || (!is_control_character(c) && !is_bidi_control(c)))
            out += c;
        ++i;
    }
    return utf8_from_utf32(out);
}

}  // namespace velno
