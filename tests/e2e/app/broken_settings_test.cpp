// The built velno started on a config.json it cannot read, nested far deeper than
// any settings file (which once crashed every start): the file is kept beside the
// new one, the user is told once where, and the program runs and saves settings.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/hostile_json.h"
#include "e2e/app/velno_desktop_fixture.h"

namespace velno::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The drawn notice's border is the palette's danger colour, found nowhere else on the
// Home page.
constexpr unsigned long NOTICE_BORDER = 0xef4444;

std::vector<fs::path> kept_files(const fs::path& folder) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("config.json.broken-")) kept.push_back(entry.path());
    return kept;
}

class BrokenSettings : public VelnoDesktopTest {};

TEST_F(BrokenSettings, ADeeplyNestedConfigIsKeptAsideTheUserIsToldAndVelnoRunsOnDefaults) {
    const std::string broken = R"({"provider": "ollama", "hotkey": )" + nested("[", "", "]", 70000) + "}";
    write_file(home_.config_dir() / "config.json", broken);
    velno_ = std::make_unique<VelnoProcess>(home_.path(), std::vector<std::string>{},
                                            std::map<std::string, std::string>{
                                                {"LANG", "en_US.UTF-8"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}});

    // Without the settings, the first start's language picker comes back.
    const Window picker = wait_for_window("Choose your languages", 30s);
    ASSERT_NE(picker, 0u) << "velno did not get to its first window\n" << output();
    main_window_ = wait_for_window("Velno", 10s);
    ASSERT_NE(main_window_, 0u) << output();

    const auto kept = kept_files(home_.config_dir());
    ASSERT_EQ(kept.size(), 1u) << output();
    EXPECT_TRUE(read_file(kept[0]) == broken) << "the file is kept byte for byte";
    EXPECT_EQ(mode_text(kept[0]), "0600");
    EXPECT_FALSE(fs::exists(home_.config_dir() / "config.json"));
    EXPECT_TRUE(contains(output(), "[WARNING] velno.settings: Could not read " +
                                       (home_.config_dir() / "config.json").string()))
        << output();

    const std::string notice = "Velno could not read its settings file and started with the default settings. "
                               "The file was kept as " + kept[0].string() + ".";
    EXPECT_TRUE(wait_until([&] { return contains(output(), "[INFO] velno.main: Notice: " + notice); }, 10s))
        << output();
    EXPECT_TRUE(wait_until([&] { return x_->count_pixels(main_window_, NOTICE_BORDER) > 100; }, 10s))
        << "no notice over the main window\n"
        << output();

    // The user goes on: English in the picker, then past the walkthrough, and both
    // answers are saved into a new file while the kept one stays as it was.
    ASSERT_TRUE(wait_until([&] { return x_->active_window() == picker; }, 10s)) << "the picker has the focus";
    const auto where = x_->placement(picker);
    ASSERT_TRUE(where.has_value());
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(where->x + where->width - 24 - 20),
                         std::to_string(where->y + where->height - 24 - 15), "click", "1"}));
    const Window walkthrough = wait_for_window("Welcome to Velno", 30s);
    ASSERT_NE(walkthrough, 0u) << output();
    ASSERT_TRUE(wait_until([&] { return x_->active_window() == walkthrough; }, 10s));
    press("Escape");

    const auto saved = [&] {
        return nlohmann::json::parse(read_file(home_.config_dir() / "config.json"), nullptr, false);
    };
    EXPECT_TRUE(wait_until([&] { return saved().is_object() && saved().value("onboarding_completed", false); }, 10s))
        << read_file(home_.config_dir() / "config.json");
    EXPECT_EQ(saved().value("app_language", ""), "en");
    EXPECT_EQ(saved().value("hotkey", ""), "Ctrl+Alt+P");
    EXPECT_EQ(kept_files(home_.config_dir()), kept);
    EXPECT_TRUE(read_file(kept[0]) == broken);
    const std::string log = output();
    std::size_t notices = 0;
    for (auto at = log.find("Notice: Velno could not read"); at != std::string::npos;
         at = log.find("Notice: Velno could not read", at + 1))
        ++notices;
    EXPECT_EQ(notices, 1u) << "the user is told once";
    ASSERT_TRUE(running()) << output();
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

}  // namespace
}  // namespace velno::testing
