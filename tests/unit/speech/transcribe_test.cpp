// The engine's non-speech markers are removed from what it heard, and the rest
// becomes one line.

#include "speech/transcribe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velno {
namespace {

// Repeats a whole piece, which the fill constructor of std::string cannot do for a character of
// several bytes. Zero or fewer times gives an empty string.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(NonSpeechMarkers, BracketedStretchesOfAtMostSixtyCharactersGoAndTheRestIsOneLine) {
    // This and the next string stand on either side of the limit: sixty characters between the
    // brackets still make a marker, sixty-one do not.
    const std::string sixty(60, 'a');
    const std::string sixty_one(61, 'a');
    // Sixty characters of two bytes each: 120 bytes, still a marker.
    const std::string sixty_umlauts = repeated("\xC3\xA4", 60);
    // 61 characters in 122 bytes. Together with the 120-byte string above it shows that characters
    // are counted: a limit of 60 bytes would refuse both.
    const std::string sixty_one_umlauts = repeated("\xC3\xA4", 61);
    // A marker runs from an opening to the first closing character of either kind. In "a [b [c] d]
    // e" that removes "[b [c]" and leaves "a d] e" once the blanks are joined. An opening without
    // a close in reach stays as text, and the scan resumes behind it, so a later "(y)" still goes.
    // The Unicode literals are split after their escapes because a hex escape takes in every hex
    // digit that follows, and "b" and "c" are hex digits.
    const struct {
        const char* what;
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {"absent stays absent", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"only white space", " \t\n ", std::nullopt},
        {"plain speech", "Hello world.", "Hello world."},
        {"only the blank-audio marker", "[BLANK_AUDIO]", std::nullopt},
        {"only a remark between spaces", "  (wind blowing)  ", std::nullopt},
        {"a marker inside speech", "Hello [MUSIC] world", "Hello world"},
        {"markers glued to words leave a space", "Hello[MUSIC]world", "Hello world"},
        {"two lines become one", " Hello there.\n How are you?\n", "Hello there. How are you?"},
        {"CR LF, tabs and runs of blanks", "a\r\n\tb   c", "a b c"},
        {"Unicode line and no-break spaces", "a\xE2\x80\xA8" "b\xC2\xA0" "c", "a b c"},
        {"kinds need not match", "one (two] three [four) five", "one three five"},
        {"several markers", "[BLANK_AUDIO] (music) [Applause]", std::nullopt},
        {"line breaks inside a marker", "Hi [some\nthing] there", "Hi there"},
        {"an empty marker", "a [] b () c", "a b c"},
        {"sixty characters inside", "x [" + sixty + "] y", "x y"},
        {"sixty-one characters inside are no marker", "x [" + sixty_one + "] y", "x [" + sixty_one + "] y"},
        {"characters, not bytes, are counted", "x (" + sixty_umlauts + ") y", "x y"},
        {"sixty-one wide characters are no marker", "x (" + sixty_one_umlauts + ") y",
         "x (" + sixty_one_umlauts + ") y"},
        {"the first closing character ends it", "a (b) c) d", "a c) d"},
        {"an opening inside belongs to the marker", "a [b [c] d] e", "a d] e"},
        {"an unclosed opening stays", "3 (three", "3 (three"},
        {"a lone closing stays", "smile :)", "smile :)"},
        {"scanning goes on after an opening that stays",
         "x [" + sixty_one + " (y) z", "x [" + sixty_one + " z"},
        {"a too-long stretch is passed over, a later marker still goes",
         "(" + sixty_one + ") [laughs] ok", "(" + sixty_one + ") ok"},
        {"words that were really spoken in brackets go too", "I said (really) yes", "I said yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides are optionals, so an absent result equals only an absent one: returning an
        // empty string where no speech remains would fail.
        EXPECT_EQ(filter_non_speech_markers(c.in), c.out);
    }
}

}  // namespace
}  // namespace velno
