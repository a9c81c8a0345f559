/*
 * Finds the texts handed as literals to the translation calls by reading C++ as tokens, without a
 * compiler. A Lexer goes through the source once and turns it into a flat list in which string
 * literals are already decoded. extract_interface_texts then searches that list for a call name,
 * an opening parenthesis, a run of strings and the character that ends the argument. The lexer's
 * methods share one position and one line count, and each moves the position past what it has
 * read. Malformed source throws SourceReadError, so a caller gets a full list or none.
 */
#include "unit/store/translation_extractor.h"

#include <array>
#include <cctype>
#include <cstdint>

namespace velno::testing {
namespace {

// The kind keeps a string whose value is "(" apart from a real parenthesis, as both have the same
// text.
enum class Kind { Name, String, Punct, Other };

// The text is a copy, so tokens do not depend on the source. The line is the one where the token
// starts, even if a raw string runs over several.
struct Token {
    Kind kind;
    std::string text;  // a String's decoded value
    int line;
};

// The cast is needed because the bytes of UTF-8 text can be negative as char, and isalpha is
// undefined for negative values other than EOF.
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Encodes one code point in one to four bytes. U+00A9 takes the second branch: 0xC0 | 2 gives C2
// and 0x80 | 0x29 gives A9.
std::string utf8(std::uint32_t code_point) {
    std::string out;
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

// Splits source into names, decoded string literals, single punctuation characters
// and everything else (numbers), dropping white space, comments and character
// literals.
class Lexer {
public:
    // Keeps only a view, so the source must outlive the lexer. One lexer reads one source once,
    // since the position is never set back to the start.
    explicit Lexer(std::string_view source) : src_(source) {}

    std::vector<Token> tokens() {
        std::vector<Token> out;
        while (pos_ < src_.size()) {
            const char c = src_[pos_];
            // Has to come before the isspace test, which is also true for a line break and would
            // leave the line uncounted. A line comment stops in front of its break so that this
            // branch counts it.
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (starts_with("//")) {
                while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
            } else if (starts_with("/*")) {
                skip_block_comment();
            } else if (is_name_start(c)) {
                read_name(out);
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                read_number(out);
            } else if (c == '"') {
                const int line = line_;
                out.push_back({Kind::String, read_string(), line});
            } else if (c == '\'') {
                // Must be recognised, or the quote in '"' would open a string and swallow the code
                // after it.
                skip_char_literal();
            } else {
                // Operators of several characters fall apart, "->" into two tokens. That is
                // enough, as the search looks only for parentheses and commas.
                out.push_back({Kind::Punct, std::string(1, c), line_});
                ++pos_;
            }
        }
        return out;
    }

private:
    // Needs a position within the source, because substr throws past the end. The loop in tokens()
    // ensures that.
    bool starts_with(std::string_view text) const { return src_.substr(pos_).starts_with(text); }

    [[noreturn]] void fail(const std::string& what) const {
        throw SourceReadError("line " + std::to_string(line_) + ": " + what);
    }

    void skip_block_comment() {
        const auto end = src_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) fail("unterminated comment");
        for (std::size_t i = pos_; i < end; ++i) line_ += src_[i] == '\n';
        pos_ = end + 2;
    }

    // A name, or the encoding prefix of a literal that follows it at once (u8"…", R"(…)").
    void read_name(std::vector<Token>& out) {
        const std::size_t start = pos_;
        while (pos_ < src_.size() && is_name_char(src_[pos_])) ++pos_;
        // The name is taken whole before it is compared, which is why the t at the end of set or
        // print is never seen alone.
        const std::string_view name = src_.substr(start, pos_ - start);
        const char next = pos_ < src_.size() ? src_[pos_] : '\0';
        static constexpr std::array<std::string_view, 5> ENCODINGS{"", "u8", "u", "U", "L"};
        for (std::string_view encoding : ENCODINGS) {
            // Matches an encoding followed by R: u8R has the length 2 + 1, starts with u8 and ends
            // in R. The empty encoding covers the plain R.
            if (next == '"' && name.size() == encoding.size() + 1 && name.starts_with(encoding) && name.back() == 'R') {
                // Saved first because reading a raw string moves the line count on.
                const int line = line_;
                out.push_back({Kind::String, read_raw_string(), line});
                return;
            }
            if (!encoding.empty() && name == encoding && (next == '"' || next == '\'')) {
                if (next == '\'') return skip_char_literal();
                const int line = line_;
                out.push_back({Kind::String, read_string(), line});
                return;
            }
        }
        out.push_back({Kind::Name, std::string(name), line_});
    }

    // Digits, letters, dots, digit separators (1'000) and exponent signs.
    void read_number(std::vector<Token>& out) {
        const std::size_t start = pos_;
        while (pos_ < src_.size()) {
            const char c = src_[pos_];
            // A sign belongs to the number only right after an exponent letter: 1e-5 is one token,
            // 1+2 is three. Quotes are accepted too, as the one in 1'000 would otherwise start a
            // character literal.
            const bool exponent_sign = (c == '+' || c == '-') && pos_ > start &&
                                       std::string_view("eEpP").find(src_[pos_ - 1]) != std::string_view::npos;
            if (!is_name_char(c) && c != '.' && c != '\'' && !exponent_sign) break;
            ++pos_;
        }
        out.push_back({Kind::Other, std::string(src_.substr(start, pos_ - start)), line_});
    }

    void skip_char_literal() {
        ++pos_;
        while (pos_ < src_.size() && src_[pos_] != '\'') {
            if (src_[pos_] == '\n') fail("unterminated character literal");
            // A backslash takes the next character with it, so '\'' does not end at the escaped
            // quote. This step can pass the end of the source, hence the >= below.
            pos_ += src_[pos_] == '\\' ? 2 : 1;
        }
        if (pos_ >= src_.size()) fail("unterminated character literal");
        ++pos_;
    }

    std::string read_string() {
        ++pos_;  // the opening quote
        std::string value;
        while (true) {
            // An ordinary literal cannot span lines. The break is not counted before failing, so
            // the message names the line of the literal.
            if (pos_ >= src_.size() || src_[pos_] == '\n') fail("unterminated string literal");
            const char c = src_[pos_++];
            if (c == '"') return value;
            if (c != '\\') {
                value += c;
                continue;
            }
            if (pos_ >= src_.size()) fail("unterminated string literal");
            const char escape = src_[pos_++];
            switch (escape) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case 'a': value += '\a'; break;
            case 'b': value += '\b'; break;
            case 'f': value += '\f'; break;
            case 'v': value += '\v'; break;
            case '"':
            case '\'':
            case '\\':
            case '?': value += escape; break;
            case 'u': value += utf8(read_hex(4)); break;
            case 'U': value += utf8(read_hex(8)); break;
            // The byte is added as it is, not encoded by utf8, so \xE2\x80\xA6 builds one UTF-8
            // character from three escapes.
            case 'x': value += static_cast<char>(read_byte(16, 2)); break;
            default:
                if (escape < '0' || escape > '7') fail(std::string("unknown escape \\") + escape);
                // Steps back onto the first octal digit, which was read as the escape character.
                // For \101 read_byte then sees all three digits and gives 64 + 0 + 1 = 65, an "A".
                --pos_;
                value += static_cast<char>(read_byte(8, 3));
            }
        }
    }

    // The digits of a \x or octal escape: one byte, from at most `max_digits` digits.
    unsigned read_byte(unsigned base, std::size_t max_digits) {
        unsigned value = 0;
        std::size_t digits = 0;
        for (; digits < max_digits && pos_ < src_.size(); ++digits, ++pos_) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(src_[pos_])));
            // The 99 is above both bases, so any character that is not a digit ends the escape.
            const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
            if (digit >= static_cast<int>(base)) break;
            value = value * base + static_cast<unsigned>(digit);
        }
        if (digits == 0) fail("escape without digits");
        return value & 0xFF;
    }

    std::uint32_t read_hex(std::size_t digits) {
        // Unlike read_byte this takes exactly the given number of digits, so one check up front
        // covers the whole loop. From 00a9 it gets 10 * 16 + 9 = 169.
        if (pos_ + digits > src_.size()) fail("short universal character name");
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = src_[pos_++];
            if (!std::isxdigit(static_cast<unsigned char>(c))) fail("bad universal character name");
            value = value * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                                ? c - '0'
                                                                : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        }
        return value;
    }

    // R"delimiter( ... )delimiter": taken as written, line breaks included.
    std::string read_raw_string() {
        const auto open = src_.find('(', pos_);
        if (open == std::string_view::npos) fail("unterminated raw string literal");
        // The position is on the quote after R, and the delimiter lies between it and the
        // parenthesis. For R"x(Say "hi")x" the closing text is )x", so the quotes around hi do not
        // end the literal.
        const std::string closing = ")" + std::string(src_.substr(pos_ + 1, open - pos_ - 1)) + "\"";
        const auto end = src_.find(closing, open);
        if (end == std::string_view::npos) fail("unterminated raw string literal");
        std::string value(src_.substr(open + 1, end - open - 1));
        for (char c : value) line_ += c == '\n';
        pos_ = end + closing.size();
        return value;
    }

    std::string_view src_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

// Compares whole names, so at, tt and t_ do not match. A new translation function has to be added
// here before its texts are found.
bool is_translation_call(const Token& token) {
    return token.kind == Kind::Name && (token.text == "t" || token.text == "t_with" || token.text == "translatable");
}

bool is_punct(const Token& token, char c) { return token.kind == Kind::Punct && token.text[0] == c; }

}  // namespace

std::vector<ExtractedText> extract_interface_texts(std::string_view source) {
    const std::vector<Token> tokens = Lexer(source).tokens();
    std::vector<ExtractedText> texts;
    // Written as i + 1 < size because size - 1 would wrap around for an empty list. The index
    // moves on by one token even after a match, so a call nested in the arguments is found too:
    // t_with("A {x}", "x", t("B")) gives both texts.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (!is_translation_call(tokens[i]) || !is_punct(tokens[i + 1], '(')) continue;
        std::size_t next = i + 2;
        std::string text;
        // Kept apart from the text, since an empty literal is still a literal.
        bool literal = false;
        for (; next < tokens.size() && tokens[next].kind == Kind::String; ++next) {
            text += tokens[next].text;
            literal = true;
        }
        // The argument ends right after the literals, or it is an expression.
        if (literal && next < tokens.size() && (is_punct(tokens[next], ')') || is_punct(tokens[next], ',')))
            texts.push_back({text, tokens[i].line});
    }
    return texts;
}

}  // namespace velno::testing
