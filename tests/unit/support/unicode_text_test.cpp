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
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out);
}

}  // namespace
}  // namespace velno
