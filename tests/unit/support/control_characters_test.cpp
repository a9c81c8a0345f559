// Text from outside, as log lines quote it and as a field is given it.

#include "support/control_characters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velno {
namespace {

// A terminal that showed these would clear its screen, retitle its window, ring,
// move the cursor or show the text after U+202E backwards.
const std::string CLEAR_AND_RETITLE = "\x1b[2J\x1b[H\x1b]0;pwned\x07";
const std::string RIGHT_TO_LEFT_OVERRIDE = "\u202e";

TEST(ControlCharacters, PrintableTextWritesEveryControlCharacterAsAnEscape) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"plain text, other scripts and emoji stay", "Caf\u00e9 \u05e9\u05dc\u05d5\u05dd \U0001F469\u200d\U0001F4BB",
         "Caf\u00e9 \u05e9\u05dc\u05d5\u05dd \U0001F469\u200d\U0001F4BB"},
        {"screen clear and window title", "bad" + CLEAR_AND_RETITLE + "key", "bad\\x1b[2J\\x1b[H\\x1b]0;pwned\\x07key"},
        {"line breaks and tabs keep the message on its line", "a\r\nb\tc\n", "a\\r\\nb\\tc\\n"},
        {"NUL, BEL, BS and DEL", std::string("a\0b\a\b\x7f", 6), "a\\x00b\\x07\\x08\\x7f"},
        {"C1 controls (CSI) in UTF-8", "x\u009b31m", "x\\u009b31m"},
        {"bidi overrides and isolates", "abc" + RIGHT_TO_LEFT_OVERRIDE + "txt.exe\u2066\u2069",
         "abc\\u202etxt.exe\\u2066\\u2069"},
        {"the marks stay", "a\u200e\u200fb", "a\u200e\u200fb"},
        {"bytes that are no UTF-8", "caf\xe9\x80", "caf\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable_text(c.text), c.shown);
    }
    EXPECT_EQ(printable_text("first\nsecond\x1b[2J", /*keep_line_feeds=*/true), "first\nsecond\\x1b[2J");
    EXPECT_EQ(printable_text("first\r\nsecond", /*keep_line_feeds=*/true), "first\\r\nsecond")
        << "a carriage return would let a line write over the one before it";
}

TEST(ControlCharacters, APrintableTextCutToItsLimitNeverEndsInHalfAnEscapeOrCharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"fits", "abcdef", "abcdef"},
        {"one over", "abcdefghijk", "abcdefghij..."},
        {"an escape across the limit", "abcdefgh\x1b", "abcdefgh..."},
        {"an escape that just fits", "abcdef\x1b", "abcdef\\x1b"},
        {"a character across the limit", "abcdefghi\u00e9", "abcdefghi..."},
        {"stray bytes, each three once replaced", std::string(10, '\xff'), "\uFFFD\uFFFD\uFFFD..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable_text(c.text, false, 10), c.shown);
    }
    // A body of megabytes costs the limit, not its size.
    const std::string huge(8 * 1024 * 1024, '\x1b');
    EXPECT_EQ(printable_text(huge, false, 300), [] {
        std::string shown;
        for (int i = 0; i < 75; ++i) shown += "\\x1b";
        return shown + "...";
    }());
}

TEST(ControlCharacters, ATypeableTextKeepsTheWordsLineBreaksAndTabsOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::string typed;
    };
    const std::vector<Case> cases{
        {"plain text with its breaks and tabs", "I have\tan apple.\nTwo.\r\nThree.\rFour.",
         "I have\tan apple.\nTwo.\r\nThree.\rFour."},
        {"colour sequences go whole", "\x1b[1;31mred\x1b[0m text", "red text"},
        {"a window title goes whole, to BEL or to ESC \\", "a\x1b]0;pwned\x07" "b\x1b]2;x\x1b\\c", "abc"},
        {"a screen clear and a lone ESC", "\x1b[2J\x1b[HI have\x1b", "I have"},
        {"NUL, BEL, BS, DEL and C1", std::string("a\0b\a\bc\x7f", 7) + "\u009b\u0085d", "abc\nd"},
        {"VT and FF are line breaks", "one\vtwo\fthree", "one\ntwo\nthree"},
        {"bidi overrides, embeddings and isolates", "\u202aa\u202bb\u202cc\u202dd\u202ee\u2066f\u2067g\u2068h\u2069",
         "abcdefgh"},
        {"marks and joiners stay", "\u05e9\u200f!\U0001F469\u200d\U0001F4BB \u0646\u200c\u0627",
         "\u05e9\u200f!\U0001F469\u200d\U0001F4BB \u0646\u200c\u0627"},
        {"bytes that are no UTF-8", "caf\xe9", "caf\uFFFD"},
        {"nothing but control characters", "\x1b[2J\a\b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(typeable_text(c.text), c.typed);
    }
}

}  // namespace
}  // namespace velno
