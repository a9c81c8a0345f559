#pragma once
// The environment block CreateProcessW takes, made from "NAME=value" entries.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/win32/windows_text.h"

namespace velno {

// The entries sorted by name (without regard to case, as Windows compares names),
// each ended by a NUL, and one more NUL at the end.
inline std::wstring environment_block(const std::vector<std::string>& environment) {
    std::vector<std::wstring> entries;
    for (const auto& entry : environment) entries.push_back(wide_from_utf8(entry));
    const auto name_of = [](std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); };
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        const auto x = name_of(a), y = name_of(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()),
                                    TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    if (entries.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

}  // namespace velno
