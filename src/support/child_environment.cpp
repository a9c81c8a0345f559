/*
 * Builds a list of NAME=value entries for a child process, from this process's environment or from
 * a list passed in. Entries named in API_KEY_VARIABLES are left out, as are those that `extra`
 * replaces, and the pairs of `extra` follow at the end. The key variables can be fetched
 * separately as a map.
 */
#include "support/child_environment.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#if defined(_WIN32)
#include "support/win32/windows_text.h"
#else
extern char** environ;
#endif

namespace velno {
namespace {

bool same_name(std::string_view a, std::string_view b) {
#if defined(_WIN32)
    // The key variables' names are ASCII, so ASCII case folding is all it takes.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
#else
    return a == b;
#endif
}

// The search starts at index 1 because Windows has entries whose name begins with '=':
// "=C:=C:\work" gives "=C:". An entry without a later '=' is all name.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=', 1)); }

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
#if defined(_WIN32)
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of NUL-terminated strings closed by an empty one; the + 1 steps over each
    // terminator.
    for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1)
        entries.push_back(utf8_from_wide(entry));
    if (block) FreeEnvironmentStringsW(block);
#else
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
#endif
    return entries;
}

}  // namespace

bool is_secret_variable(std::string_view name) {
    return std::any_of(API_KEY_VARIABLES.begin(), API_KEY_VARIABLES.end(),
                       [&](const char* secret) { return same_name(name, secret); });
}

std::vector<std::string> child_environment(const std::vector<std::string>& ours,
                                           const std::map<std::string, std::string>& extra) {
    std::vector<std::string> entries;
    for (const auto& entry : ours) {
        const std::string_view name = name_of(entry);
        if (is_secret_variable(name)) continue;
        // Dropping the old entry first keeps a replaced name from appearing twice.
        if (std::any_of(extra.begin(), extra.end(), [&](const auto& added) { return same_name(added.first, name); }))
            continue;
        entries.push_back(entry);
    }
    // These pairs skip the key filter, so a key variable put in `extra` does reach the result.
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
    return child_environment(current_environment(), extra);
}

std::map<std::string, std::string> api_key_variables() {
    std::map<std::string, std::string> set;
    for (const char* name : API_KEY_VARIABLES)
        if (const char* value = std::getenv(name)) set[name] = value;
    return set;
}

}  // namespace velno
