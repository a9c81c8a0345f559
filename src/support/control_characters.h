#pragma once
// Control characters in text that comes from outside (a server's error body, a
// model's answer, a transcript). Written to a terminal they move the cursor, clear
// the screen or retitle the window; typed into a field they are invisible junk or,
// for the bidirectional overrides, make the text read differently from what it is.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace velno {

// C0 (U+0000 to U+001F), DEL and C1 (U+0080 to U+009F).
bool is_control_character(char32_t c);

// The embeddings, overrides and isolates of the bidirectional algorithm (U+202A to
// U+202E, U+2066 to U+2069): invisible, they reorder the text that follows them, so
// what a reader sees is not what the text says. The marks (LRM, RLM, ALM) and the
// joiners stay: right-to-left punctuation and many scripts and emoji need them, and
// they move nothing but the character beside them.
bool is_bidi_control(char32_t c);

// Text from outside as a log line or a message may quote it: valid UTF-8 (a stray
// byte becomes U+FFFD), with every control character and bidi control written as an
// escape ("\n", "\r", "\t", "\x1b", "\u202e"), so that it can neither drive the
// terminal nor start a line of its own. With `keep_line_feeds` a line feed stays as
// it is (for a message whose own lines are the program's). Longer than `max_size`
// bytes, it is cut before the character or escape that would pass it, and "..."
// follows.
std::string printable_text(std::string_view text, bool keep_line_feeds = false,
                           std::size_t max_size = std::numeric_limits<std::size_t>::max());

// Text from outside made fit to type into a field: valid UTF-8, the escape sequences
// of terminals (ESC [ ... and ESC ] ... up to BEL or ESC \) left out whole, every
// other control character and bidi control left out, except tab and the line breaks
// LF, CR and CR LF; VT, FF and NEL, which are line breaks too, become LF.
std::string typeable_text(std::string_view text);

}  // namespace velno
