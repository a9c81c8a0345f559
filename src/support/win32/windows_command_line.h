#pragma once
// The command line of a new Windows process. Windows hands a program one string, and
// the program's C runtime (or CommandLineToArgvW) splits it into arguments again:
// each argument is quoted so that the split gives it back unchanged.

#include <string>
#include <string_view>
#include <vector>

#include "support/win32/windows_text.h"

namespace velno {

// Backslashes are literal except before a double quote, where they escape each other
// and the quote.
inline std::wstring quote_argument(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') quoted.append(backslashes * 2 + 1, L'\\');
        else quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// `program` and then `args`, all in UTF-8, each quoted, separated by spaces.
inline std::wstring windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line = quote_argument(wide_from_utf8(program));
    for (const auto& arg : args) {
        line += L' ';
        line += quote_argument(wide_from_utf8(arg));
    }
    return line;
}

}  // namespace velno
