// The built velno started as in a Wayland session (the variables a Wayland desktop
// sets, the display still X11 as XWayland gives it): it says so in its log at every
// start, and in its window after the walkthrough of the first start.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/app/velno_desktop_fixture.h"

namespace velno::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* WARNING_LINE = "[WARNING] velno.main: Wayland session: Velno runs through XWayland";
constexpr const char* NOTICE_TITLE = "Wayland session";

class WaylandSessionProgram : public VelnoDesktopTest {
protected:
    nlohmann::json config() const {
        return nlohmann::json::parse(read_file(home_.config_dir() / "config.json"), nullptr, false);
    }

    int warnings() {
        int count = 0;
        const std::string out = output();
        for (auto at = out.find(WARNING_LINE); at != std::string::npos; at = out.find(WARNING_LINE, at + 1)) ++count;
        return count;
    }
};

TEST_F(WaylandSessionProgram, WarnsAtEveryStartAndShowsTheNoticeAfterTheFirstWalkthrough) {
    const std::map<std::string, std::string> wayland{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}};

    ASSERT_NO_FATAL_FAILURE(start_velno({{"onboarding_completed", false}}, wayland));
    EXPECT_EQ(warnings(), 1) << output();
    const Window walkthrough = wait_for_window("Welcome to Velno", 20s);
    ASSERT_NE(walkthrough, 0u) << output();
    EXPECT_EQ(wait_for_window(NOTICE_TITLE, 0s), 0u) << "the notice waits for the walkthrough";
    ASSERT_TRUE(wait_until([&] { return x_->active_window() == walkthrough; }, 10s));
    press("Escape");
    const Window notice = wait_for_window(NOTICE_TITLE, 20s);
    ASSERT_NE(notice, 0u) << output();
    close_window(notice);
    ASSERT_NO_FATAL_FAILURE(quit_velno());

    // The next start has no walkthrough, and no notice; the log line stays.
    ASSERT_NO_FATAL_FAILURE(start_velno(config(), wayland));
    EXPECT_EQ(warnings(), 1) << output();
    EXPECT_EQ(wait_for_window(NOTICE_TITLE, 3s), 0u) << "the notice is for the first start";
    ASSERT_NO_FATAL_FAILURE(quit_velno());

    // An X11 session says nothing of it, first start included.
    ASSERT_NO_FATAL_FAILURE(start_velno({{"onboarding_completed", false}}));
    const Window x11_walkthrough = wait_for_window("Welcome to Velno", 20s);
    ASSERT_NE(x11_walkthrough, 0u);
    ASSERT_TRUE(wait_until([&] { return x_->active_window() == x11_walkthrough; }, 10s));
    press("Escape");
    ASSERT_TRUE(wait_until([&] { return !x_->is_viewable(x11_walkthrough); }, 10s));
    EXPECT_EQ(wait_for_window(NOTICE_TITLE, 2s), 0u);
    EXPECT_EQ(warnings(), 0) << output();
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

}  // namespace
}  // namespace velno::testing
