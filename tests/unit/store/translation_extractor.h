#pragma once
// Reads C++ source the way the catalogue check needs it: which English interface
// texts are handed as string literals to t, t_with (its first argument) and
// translatable. Comments, character literals and the insides of other strings are
// skipped; adjacent literals are joined as the compiler joins them; escapes are
// decoded to the UTF-8 text the program passes at run time. A call whose argument is
// not made of literals only (a variable, a condition, a function call) is not a text.

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velno::testing {

struct ExtractedText {
    std::string text;
    int line = 0;  // of the call's name

    bool operator==(const ExtractedText&) const = default;
};

// For readable test failures.
inline void PrintTo(const ExtractedText& found, std::ostream* out) { *out << "line " << found.line << ": \"" << found.text << "\""; }

// Malformed source: an unterminated literal or comment, an escape the reader does
// not know. The message names the line.
class SourceReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<ExtractedText> extract_interface_texts(std::string_view source);

}  // namespace velno::testing
