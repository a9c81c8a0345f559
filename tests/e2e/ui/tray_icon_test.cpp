// The real tray on a display of its own: with a tray host (trayer) the icon embeds,
// and clicks on it and on its menu, sent with xdotool, reach the UI thread through
// dispatch; without a tray host there is no icon. The tray runs in tray_harness, a
// small program that holds it the way the controller does.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>

// Qt before Xlib, whose macros clash with its names.
#include "ui/main_window.h"

#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/velno_process.h"
#include "support/x11_windows.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;
using testing::wait_until;

// An Xvfb display for one test, so that a tray host started here is seen by nobody
// else and the shared test display never has one.
class PrivateDisplay {
public:
    PrivateDisplay() {
        auto options = ChildProcessOptions::capturing();
        xvfb_ = ChildProcess::start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                                    options);
        // Xvfb writes the number it chose on the descriptor it was given.
        wait_until(
            [&] {
                std::istringstream out(xvfb_->output());
                for (std::string line; std::getline(out, line);)
                    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) name_ = ":" + line;
                return !name_.empty() || !xvfb_->running();
            },
            20s);
        if (name_.empty()) throw std::runtime_error("Xvfb did not start: " + xvfb_->output());
        x_ = std::make_unique<testing::X11Display>(name_);
    }
    ~PrivateDisplay() {
        x_.reset();
        xvfb_->terminate();
        xvfb_->wait_for(10s);
    }

    const std::string& name() const { return name_; }
    testing::X11Display& x11() const { return *x_; }

    // Options for a program that should draw on this display.
    ChildProcessOptions options_for_display(const std::filesystem::path& home) const {
        auto options = ChildProcessOptions::capturing();
        options.env = {{"DISPLAY", name_}, {"HOME", home.string()}, {"QT_QPA_PLATFORM", "xcb"}};
        return options;
    }

private:
    std::unique_ptr<ChildProcess> xvfb_;
    std::string name_;
    std::unique_ptr<testing::X11Display> x_;
};

class TrayOnItsOwnDisplay : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> start_harness() { return start_program("tray_harness"); }
    std::unique_ptr<ChildProcess> start_program(const std::string& name, const std::vector<std::string>& args = {}) {
        return ChildProcess::start((testing::built_programs_dir() / name).string(), args,
                                   display_.options_for_display(home_.path()));
    }
    void start_tray_host() {
        trayer_ = ChildProcess::start("trayer",
                                      {"--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "200",
                                       "--heighttype", "pixel", "--height", "32"},
                                      display_.options_for_display(home_.path()));
        ASSERT_TRUE(wait_until([&] { return display_.x11().tray_host_running(); }, 20s)) << trayer_->output();
    }
    // The centre of the program's icon in the tray host, once it is embedded.
    std::optional<std::pair<std::string, std::string>> wait_for_icon(long pid) {
        std::optional<testing::X11Display::Placed> icon;
        if (!wait_until([&] { return (icon = display_.x11().tray_icon_of(pid, trayer_->pid())).has_value(); }, 20s))
            return std::nullopt;
        return icon->centre();
    }
    bool has_popup(long pid) { return display_.x11().popup_of(pid).has_value(); }
    bool has_window(long pid) { return display_.x11().top_level_of(pid).has_value(); }
    // Opens the icon's menu with a right click. A click that comes while the toolkit
    // is still closing the previous popup can be taken as part of that close, so an
    // unanswered click is repeated.
    bool open_menu(long pid, const std::pair<std::string, std::string>& icon) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            xdotool({"mousemove", icon.first, icon.second, "click", "3"});
            if (wait_until([&] { return has_popup(pid); }, 2s)) return true;
        }
        return false;
    }
    // Runs xdotool on the private display and waits for it.
    void xdotool(const std::vector<std::string>& args) {
        const auto result = run_child("xdotool", args, 20s, display_.options_for_display(home_.path()));
        ASSERT_EQ(result.status, 0) << result.output;
    }
    static bool printed(ChildProcess& process, const std::string& text) {
        return process.output().find(text) != std::string::npos;
    }

    TempHome home_;
    PrivateDisplay display_;
    std::unique_ptr<ChildProcess> trayer_;
};

TEST_F(TrayOnItsOwnDisplay, WithATrayHostTheIconEmbedsAndShowReachesTheUiThreadThroughDispatch) {
    start_tray_host();
    auto harness = start_harness();
    ASSERT_TRUE(wait_until([&] { return printed(*harness, "tray visible="); }, 30s)) << harness->output();
    EXPECT_TRUE(printed(*harness, "tray visible=1")) << harness->output();
    EXPECT_TRUE(printed(*harness, "[INFO] velno.tray: System tray icon created: Velno")) << harness->output();
    const auto icon = wait_for_icon(harness->pid());
    ASSERT_TRUE(icon) << "the icon is embedded in the tray host";

    // Clicking the icon is its default action: Show.
    xdotool({"mousemove", icon->first, icon->second, "click", "1"});
    EXPECT_TRUE(wait_until([&] { return printed(*harness, "show ui_thread=1 dispatched=1\n"); }, 10s))
        << harness->output();

    // Show chosen from the menu.
    ASSERT_TRUE(open_menu(harness->pid(), *icon)) << "the menu opens on a right click";
    xdotool({"key", "Down", "Return"});  // the first item
    EXPECT_TRUE(wait_until([&] { return printed(*harness, "show ui_thread=1 dispatched=2\n"); }, 10s))
        << harness->output();
    ASSERT_TRUE(wait_until([&] { return !has_popup(harness->pid()); }, 10s));

    // Quit, the last item, stops the program once; removing the icon does not come
    // back to it.
    ASSERT_TRUE(open_menu(harness->pid(), *icon));
    xdotool({"key", "Up", "Return"});
    const auto status = harness->wait_for(20s);
    ASSERT_TRUE(status.has_value()) << harness->output();
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(printed(*harness, "quit ui_thread=1 dispatched=3\n")) << harness->output();
    EXPECT_TRUE(printed(*harness, "stopped quits=1\n")) << harness->output();
    EXPECT_FALSE(display_.x11().tray_icon_of(harness->pid(), trayer_->pid()).has_value());
}

TEST_F(TrayOnItsOwnDisplay, VelnoMinimizedStaysInTheTrayClosingHidesAndQuitFromTheMenuEndsWithZero) {
    start_tray_host();
    testing::write_config_past_first_run(home_.path());
    auto velno = start_program("velno", {"--minimized"});
    ASSERT_TRUE(wait_until([&] { return printed(*velno, "Velno application started"); }, 30s)) << velno->output();
    const auto icon = wait_for_icon(velno->pid());
    ASSERT_TRUE(icon) << velno->output();
    EXPECT_FALSE(wait_until([&] { return has_window(velno->pid()); }, 1500ms))
        << "started minimized with a tray: no window";

    xdotool({"mousemove", icon->first, icon->second, "click", "1"});
    std::optional<testing::X11Display::Placed> window;
    ASSERT_TRUE(wait_until([&] { return (window = display_.x11().top_level_of(velno->pid())).has_value(); }, 10s))
        << "the icon brings the window";
    // Built on this first showing, at its full size.
    EXPECT_EQ(window->width, MAIN_WINDOW_WIDTH);
    EXPECT_EQ(window->height, MAIN_WINDOW_HEIGHT);

    // With a tray and minimize_to_tray (the default) closing only hides.
    display_.x11().request_close(window->window);
    EXPECT_TRUE(wait_until([&] { return !has_window(velno->pid()); }, 10s));
    EXPECT_FALSE(velno->wait_for(1s).has_value()) << "still running in the tray";

    ASSERT_TRUE(open_menu(velno->pid(), *icon));
    xdotool({"key", "Up", "Return"});  // Quit, the last item
    const auto status = velno->wait_for(20s);
    ASSERT_TRUE(status.has_value()) << velno->output();
    EXPECT_EQ(*status, 0) << velno->output();
    EXPECT_TRUE(printed(*velno, "[INFO] velno.app: Velno application stopped")) << velno->output();
}

TEST_F(TrayOnItsOwnDisplay, WithoutATrayHostThereIsNoIconAndTheErrorIsLogged) {
    ASSERT_FALSE(display_.x11().tray_host_running());
    auto harness = start_harness();
    ASSERT_TRUE(wait_until([&] { return printed(*harness, "tray visible="); }, 30s)) << harness->output();
    EXPECT_TRUE(printed(*harness, "tray visible=0")) << harness->output();
    EXPECT_TRUE(printed(*harness, "[ERROR] velno.tray: Failed to create system tray: no system tray host is running"))
        << harness->output();
    EXPECT_TRUE(harness->running()) << "the program runs on without a tray";
}

}  // namespace
}  // namespace velno
