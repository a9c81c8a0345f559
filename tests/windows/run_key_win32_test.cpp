// The Run key through the real registry: what Velno writes there is what Windows
// starts at login, so the value must hold the command exactly, in UTF-16.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32/win32_services.h"
#include "support/win32/windows_text.h"

namespace velno {
namespace {

constexpr const wchar_t* RUN_KEY_PATH = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The value as the registry holds it, read without our code; absent when missing.
std::optional<std::wstring> stored(const std::wstring& name) {
    DWORD type = 0, bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY_PATH, name.c_str(), RRF_RT_ANY, &type, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY_PATH, name.c_str(), RRF_RT_REG_SZ, &type, value.data(), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
}

TEST(RunKeyWindows, AValueIsWrittenExactlyFoundReplacedAndDeletedOnce) {
    // A key may be missing on a fresh profile; Windows makes it, and so does this test.
    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY_PATH, 0, nullptr, 0, KEY_READ, nullptr, &made, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(made);

    const std::string name = "Velno test \xc3\xa9";  // "Velno test é"
    const std::string command = "\"C:\\Program Files\\Velno \xe4\xb8\xad\\velno.exe\" --minimized";
    auto registry = make_win32_run_key_registry();
    auto key = registry->open_run_key(RunKeyRegistry::Access::Full);
    key->delete_value(name);  // left by an interrupted run
    EXPECT_FALSE(key->has_value(name));

    key->set_string_value(name, command);
    EXPECT_TRUE(key->has_value(name));
    EXPECT_EQ(stored(wide_from_utf8(name)), wide_from_utf8(command)) << "UTF-16, the quotes kept";
    key->set_string_value(name, "velno.exe");
    EXPECT_EQ(stored(wide_from_utf8(name)), L"velno.exe") << "replaced, not added";

    EXPECT_TRUE(registry->open_run_key(RunKeyRegistry::Access::Read)->has_value(name)) << "seen by a reader";
    EXPECT_TRUE(key->delete_value(name));
    EXPECT_FALSE(key->delete_value(name)) << "a second delete finds nothing";
    EXPECT_FALSE(key->has_value(name));
    EXPECT_EQ(stored(wide_from_utf8(name)), std::nullopt);
}

}  // namespace
}  // namespace velno
