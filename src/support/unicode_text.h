#pragma once
// UTF-8 text by Unicode's rules: line splitting and trimming for model replies that
// may use any line separator, code points, lower case. Invalid UTF-8 is passed through
// untouched unless a function says otherwise.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velno {

// Splits at LF, CR LF, CR, VT, FF, FS, GS, RS, NEL (U+0085), LS (U+2028) and
// PS (U+2029). A break at the very end adds no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// Removes Unicode white space (the White_Space property: ASCII blanks and control
// breaks, NEL, no-break spaces, the U+2000 range, LS, PS, ideographic space) from
// both ends.
std::string_view trim_white_space(std::string_view text);

// `text` without white space at its ends, between the white space that `original`
// begins and ends with: a rewrite of a selection keeps the selection's own line
// breaks and indentation at its edges. A blank `original` gives `text` trimmed.
std::string with_white_space_of(std::string_view original, std::string_view text);

// True when the text is empty or only white space in that sense.
bool is_blank(std::string_view text);

// The words of the text (the runs between white space in that sense) joined by
// single spaces: one line without leading or trailing blanks.
std::string collapse_white_space(std::string_view text);

// The text with every byte that is no part of a valid UTF-8 sequence replaced by
// U+FFFD, for output of other programs that may hold anything.
std::string valid_utf8(std::string_view bytes);

// The code points of a UTF-8 text; every byte that is no part of a valid sequence
// becomes U+FFFD.
std::u32string utf32_from_utf8(std::string_view text);
// The UTF-8 of code points; a value that is no code point becomes U+FFFD.
std::string utf8_from_utf32(std::u32string_view text);

// A character, or every character of a UTF-8 text, in lower case by the system's
// Unicode tables.
char32_t lower_case(char32_t c);
std::string lower_case(std::string_view text);

// ASCII letters in lower case; every other byte as it is.
std::string ascii_lower(std::string_view text);
// Whether `text` begins with `prefix`, A-Z and a-z taken as the same.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// Characters (code points) of a UTF-8 text, as a text field counts them for the
// arrow keys: every byte that does not continue a sequence.
std::size_t code_point_count(std::string_view text);

// A path, or its file name, in UTF-8, for messages and names built from it. (A path's
// string() is in the system's code page on Windows, which cannot hold every name.)
std::string utf8_path(const std::filesystem::path& path);
std::string utf8_file_name(const std::filesystem::path& path);
// The path a UTF-8 text names, whatever the code page: the way back from utf8_path.
// (Elsewhere the bytes are taken as they are.)
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace velno
