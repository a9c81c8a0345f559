// Start at login on Windows, end to end: the program's own path from the system, the
// Run key in wine's registry, read back here with the registry's own calls.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/autostart.h"
#include "support/unicode_text.h"
#include "support/win32/windows_text.h"
#include "windows/programs_beside.h"

namespace velno {
namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> run_value(const wchar_t* name) {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcslen(value.c_str()));
    return value;
}

TEST(WindowsAutostart, TheRunValueStartsThisVeryProgramMinimisedUntilItIsTurnedOff) {
    ASSERT_TRUE(set_launch_at_startup(false));
    ASSERT_FALSE(run_value(L"Velno"));
    EXPECT_FALSE(is_launch_at_startup_enabled());

    ASSERT_TRUE(set_launch_at_startup(true));
    const std::wstring expected = L"\"" + testing::this_program().wstring() + L"\" --minimized";
    EXPECT_EQ(run_value(L"Velno"), expected);
    EXPECT_TRUE(is_launch_at_startup_enabled());

    ASSERT_TRUE(set_launch_at_startup(false));
    EXPECT_FALSE(run_value(L"Velno"));
    EXPECT_FALSE(is_launch_at_startup_enabled());
}

}  // namespace
}  // namespace velno
