#include "support/unicode_text.h"

#include <gtest/gtest.h>

namespace velno {
namespace {

TEST(UnicodeText, CollapsingWhiteSpaceLeavesTheWordsOnOneLine) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"word", "word"},
        {"  two  words  ", "two words"},
        {"line one\nline two\r\nline three", "line one line two line three"},
        {"a\xC2\xA0\xE2\x80\x83" "b", "a b"},     // no-break space, em space
        {"a\xE3\x80\x80" "b\xE2\x80\xA9", "a b"},  // ideographic space, paragraph separator
        {"caf\xC3\xA9 \xE2\x80\x94 ok", "caf\xC3\xA9 \xE2\x80\x94 ok"},  // an em dash is no space
    };
    for (const auto& c : cases) EXPECT_EQ(collapse_white_space(c.in), c.out) << "'" << c.in << "'";
}

TEST(UnicodeText, ARewriteTakesTheWhiteSpaceAtTheEdgesOfTheOriginal) {
    const struct {
        const char* original;
        const char* text;
        const char* out;
    } cases[] = {
        // A line selected with Shift+Down ends in its line break.
        {"First line.\nSecond line.\n", "First line. Second line.", "First line. Second line.\n"},
        {"    indented();\n\n", "indented();", "    indented();\n\n"},
        {"\r\n\tword ", " Word\n", "\r\n\tWord "},
        {"no edges", "  answer  ", "answer"},
        // A no-break space before, a line separator after.
        {"\xC2\xA0" "caf\xC3\xA9\xE2\x80\xA8", "Caf\xC3\xA9", "\xC2\xA0" "Caf\xC3\xA9\xE2\x80\xA8"},
        {" \n ", "answer", "answer"},  // nothing but white space: nothing to keep
        {"", " answer", "answer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_white_space_of(c.original, c.text), c.out) << "'" << c.original << "'";
}

TEST(UnicodeText, BytesOutsideValidUtf8BecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xA4", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xA4"},  // 2, 3 and 4 bytes
        {"a\xFF" "b", "a" + r + "b"},
        {"\x80", r},                         // a continuation byte alone
        {"\xC3", r},                         // cut short at the end
        {"\xE2\x82" "x", r + r + "x"},       // cut short before a letter
        {"\xC0\xAF", r + r},                 // overlong
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_utf8(c.in), c.out);
        // Decoded to code points and encoded again, the same text comes out.
        EXPECT_EQ(utf8_from_utf32(utf32_from_utf8(c.in)), c.out);
    }
    EXPECT_EQ(utf32_from_utf8("a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xA4"), U"a\u00e4\u20ac\U0001F3A4");
    EXPECT_EQ(utf8_from_utf32(std::u32string{U'a', 0xd800, 0x110000}), "a" + r + r);
}

TEST(UnicodeText, LowerCaseFollowsUnicodeBeyondAscii) {
    const struct {
        std::string in;
        std::string out;
    } texts[] = {
        {"Ctrl+ALT+P", "ctrl+alt+p"},
        {"\xC3\x84RGER \xC3\x89" "COLE", "\xC3\xA4rger \xC3\xA9" "cole"},  // ÄRGER ÉCOLE
        {"\xCE\x91\xCE\x92\xCE\x93 \xD0\x96", "\xCE\xB1\xCE\xB2\xCE\xB3 \xD0\xB6"},  // ΑΒΓ Ж
        {"\xE4\xB8\xAD" "1+", "\xE4\xB8\xAD" "1+"},  // no case: unchanged
        {"", ""},
    };
    for (const auto& t : texts) EXPECT_EQ(lower_case(t.in), t.out) << t.in;
    const std::pair<char32_t, char32_t> characters[] = {
        {U'Q', U'q'}, {U'q', U'q'}, {0xc4, 0xe4}, {0x416, 0x436}, {0x3a9, 0x3c9}, {0x10400, 0x10428}, {U'7', U'7'},
    };
    for (const auto& [upper, lower] : characters) EXPECT_EQ(lower_case(upper), lower) << std::hex << static_cast<unsigned>(upper);
}

TEST(UnicodeText, PathsGoToUtf8AndBackWhateverTheCodePage) {
    const std::string names[] = {
        "plain.txt",
        "Caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87/r\xC3\xA9sum\xC3\xA9.json",  // Café 中文/résumé.json
        "\xF0\x9F\x98\x80",                                                  // an emoji
        "",
    };
    for (const auto& name : names) EXPECT_EQ(utf8_path(path_from_utf8(name)), name) << name;
    EXPECT_EQ(utf8_file_name(path_from_utf8("folder/\xE4\xB8\xAD.txt")), "\xE4\xB8\xAD.txt");
#ifdef _WIN32
    // The wide name the system is given is the one the text names.
    EXPECT_EQ(path_from_utf8("Caf\xC3\xA9 \xE4\xB8\xAD").native(), L"Caf\u00e9 \u4e2d");
#else
    // Names are bytes here, valid UTF-8 or not.
    EXPECT_EQ(path_from_utf8("bad \xFF name").native(), "bad \xFF name");
#endif
}

}  // namespace
}  // namespace velno
