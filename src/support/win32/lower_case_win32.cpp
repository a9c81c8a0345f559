// Lower case by the system's own Unicode tables, independent of the user's locale.

#include <windows.h>

#include <algorithm>

#include "support/unicode_text.h"
#include "support/win32/windows_text.h"

namespace velno {
namespace {

std::wstring lower_case_wide(const std::wstring& text) {
    if (text.empty()) return text;
    const auto map = [&](wchar_t* out, int out_size) {
        return LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), static_cast<int>(text.size()), out,
                             out_size, nullptr, nullptr, 0);
    };
    const int size = map(nullptr, 0);
    if (size <= 0) return text;  // the tables could not map it: the text as it is
    std::wstring lower(static_cast<size_t>(size), L'\0');
    lower.resize(static_cast<size_t>(std::max(map(lower.data(), size), 0)));
    return lower.empty() ? text : lower;
}

}  // namespace

char32_t lower_case(char32_t c) {
    const std::u32string lower = utf32_from_utf8(lower_case(utf8_from_utf32(std::u32string_view(&c, 1))));
    return lower.size() == 1 ? lower.front() : c;
}

std::string lower_case(std::string_view text) {
    return utf8_from_wide(lower_case_wide(wide_from_utf8(valid_utf8(text))));
}

}  // namespace velno
