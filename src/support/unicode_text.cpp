#include "support/unicode_text.h"

namespace velno {
namespace {

// Length in bytes of the line break that starts at `pos`, or 0.
size_t line_break_at(std::string_view s, size_t pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    const auto next = [&](size_t i) { return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0; };
    switch (c) {
    case '\n': case '\v': case '\f': case 0x1c: case 0x1d: case 0x1e:
        return 1;
    case '\r':
        return next(1) == '\n' ? 2 : 1;
    case 0xc2:
        return next(1) == 0x85 ? 2 : 0;  // NEL
    case 0xe2:
        return next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9) ? 3 : 0;  // LS, PS
    default:
        return 0;
    }
}

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the code point encoded by `seq` (two or three bytes) is white space.
bool is_multibyte_space(std::string_view seq) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(seq[i]); };
    if (seq.size() == 2) return b(0) == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0);  // NEL, NBSP
    if (seq.size() != 3) return false;
    if (b(0) == 0xe1) return b(1) == 0x9a && b(2) == 0x80;  // U+1680
    if (b(0) == 0xe3) return b(1) == 0x80 && b(2) == 0x80;  // U+3000
    if (b(0) != 0xe2) return false;
    if (b(1) == 0x80)  // U+2000-200A, LS, PS, U+202F
        return (b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf;
    return b(1) == 0x81 && b(2) == 0x9f;  // U+205F
}

size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    if (is_ascii_space(static_cast<unsigned char>(s[0]))) return 1;
    for (size_t n : {2, 3})
        if (s.size() >= n && is_multibyte_space(s.substr(0, n))) return n;
    return 0;
}

size_t trailing_space(std::string_view s) {
    if (s.empty()) return 0;
    if (is_ascii_space(static_cast<unsigned char>(s.back()))) return 1;
    for (size_t n : {2, 3})
        if (s.size() >= n && is_multibyte_space(s.substr(s.size() - n))) return n;
    return 0;
}

constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";
constexpr char32_t REPLACEMENT_CHARACTER = 0xfffd;

// The length of the valid UTF-8 sequence that starts at `i`, 0 when the byte there
// starts none.
size_t valid_sequence_length(std::string_view bytes, size_t i) {
    const auto b = [&](size_t k) { return i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0; };
    const unsigned char lead = b(0);
    size_t length = 0;
    // The ranges of the second byte exclude overlong forms, surrogates and
    // code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xbf;
    if (lead < 0x80) {
        length = 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = b(k);
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf)) return 0;
    }
    return length;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        if (const size_t len = line_break_at(text, pos)) {
            lines.push_back(text.substr(start, pos - start));
            pos += len;
            start = pos;
        } else {
            ++pos;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string_view trim_white_space(std::string_view text) {
    while (const size_t n = leading_space(text)) text.remove_prefix(n);
    while (const size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string with_white_space_of(std::string_view original, std::string_view text) {
    const std::string_view core = trim_white_space(original);
    if (core.empty()) return std::string(trim_white_space(text));
    const auto before = static_cast<size_t>(core.data() - original.data());
    const std::string_view after = original.substr(before + core.size());
    std::string out(original.substr(0, before));
    out += trim_white_space(text);
    out += after;
    return out;
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    text = trim_white_space(text);
    while (!text.empty()) {
        if (leading_space(text)) {
            while (const size_t n = leading_space(text)) text.remove_prefix(n);
            out += ' ';
        } else {
            out += text.front();
            text.remove_prefix(1);
        }
    }
    return out;
}

std::string valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        if (const size_t length = valid_sequence_length(bytes, i)) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += REPLACEMENT_UTF8;
            ++i;
        }
    }
    return out;
}

std::u32string utf32_from_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = valid_sequence_length(text, i);
        if (length == 0) {
            out += REPLACEMENT_CHARACTER;
            ++i;
            continue;
        }
        static constexpr unsigned char LEAD_MASK[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
        char32_t c = static_cast<unsigned char>(text[i]) & LEAD_MASK[length];
        for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out += c;
        i += length;
    }
    return out;
}

std::string utf8_from_utf32(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) c = REPLACEMENT_CHARACTER;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == ascii_lower(prefix);
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string utf8_file_name(const std::filesystem::path& path) { return utf8_path(path.filename()); }

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace velno
