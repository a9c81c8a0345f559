#pragma once
// The built velno on the test display, as the end-to-end tests of its actions meet it:
// started with a configuration in a temporary home, its main window found, text
// fields of another program opened for it to work in, keys pressed through XTest, and
// a quit through the window as a user would.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_home.h"
#include "support/free_port.h"
#include "support/text_target.h"
#include "support/velno_process.h"
#include "support/wait_until.h"
#include "support/x11_windows.h"

namespace velno::testing {

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class VelnoDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session (tests/run-in-session.sh)";
        x_ = std::make_unique<X11Display>();
    }

    // Starts velno with this configuration and returns once its hotkeys listen and
    // its main window (which takes the focus when it maps) is on screen. Call it
    // through ASSERT_NO_FATAL_FAILURE. The first-run windows count as done unless
    // `config` says otherwise.
    void start_velno(const nlohmann::json& config, std::map<std::string, std::string> env = {}) {
        write_config_past_first_run(home_.path(), config);
        velno_ = std::make_unique<VelnoProcess>(home_.path(), std::vector<std::string>{}, env);
        ASSERT_TRUE(wait_until(
            [&] { return contains(output(), "[INFO] velno.app: Velno application started") || !running(); },
            std::chrono::seconds(30)))
            << output();
        ASSERT_TRUE(running()) << output();
        ASSERT_TRUE(wait_until(
            [&] {
                for (Window w : x_->windows_titled("Velno"))
                    if (x_->is_viewable(w) && x_->window_pid(w) == velno_->process().pid()) main_window_ = w;
                return main_window_ != 0;
            },
            std::chrono::seconds(30)))
            << "the main window never showed\n"
            << output();
    }

    bool running() { return velno_ && velno_->process().running(); }
    std::string output() { return velno_ ? velno_->output() : std::string(); }

    // Closes the main window; without a tray host that ends the program with status 0.
    void quit_velno() {
        ASSERT_NE(main_window_, 0u);
        x_->request_close(main_window_);
        const auto status = velno_->process().wait_for(std::chrono::seconds(20));
        ASSERT_TRUE(status.has_value()) << "velno did not end after its window was closed\n" << output();
        EXPECT_EQ(*status, 0) << output();
    }

    // A new text field holding `text` with `selection` selected, with the keyboard focus.
    std::unique_ptr<TextTarget> open_field(const std::string& text, std::pair<int, int> selection) {
        auto field = std::make_unique<TextTarget>(home_.path(), text, selection);
        EXPECT_TRUE(field->focus()) << "the field did not get the keyboard focus";
        const std::string expected = text.substr(selection.first, selection.second);
        EXPECT_EQ(field->wait_for([&](const auto& s) { return s.selected == expected && s.focused; }).selected,
                  expected);
        return field;
    }

    static void press(const std::string& hotkey) { ASSERT_TRUE(xdotool({"key", hotkey})) << hotkey; }

    // Waits for a viewable window of this velno titled `title`; 0 when none came.
    Window wait_for_window(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        Window found = 0;
        wait_until(
            [&] {
                for (Window w : x_->windows_titled(title))
                    if (x_->is_viewable(w) && x_->window_pid(w) == velno_->process().pid()) found = w;
                return found != 0;
            },
            limit);
        return found;
    }

    void close_window(Window window) {
        x_->request_close(window);
        EXPECT_TRUE(wait_until([&] { return !x_->is_viewable(window); }, std::chrono::seconds(10)))
            << "the popup did not close";
    }

    // The Copy buttons of a "The window changed" popup, top to bottom, in screen
    // coordinates: runs of rows where a solid button stands at the left margin and the
    // popup's background lies right of it (the text boxes fill the whole width).
    std::vector<std::pair<int, int>> popup_copy_buttons(Window popup) {
        std::vector<std::pair<int, int>> centres;
        const auto placed = x_->placement(popup);
        if (!placed) return centres;
        XImage* image =
            XGetImage(x_->get(), popup, 0, 0, placed->width, placed->height, AllPlanes, ZPixmap);
        if (!image) return centres;
        const auto at = [&](int px, int py) { return XGetPixel(image, px, py) & 0xffffff; };
        const unsigned long bg = at(4, 4);
        int run_start = -1;
        for (int py = 0; py <= placed->height; ++py) {
            const bool button_row = py < placed->height && at(24, py) != bg && at(60, py) != bg &&
                                    at(96, py) != bg && at(140, py) == bg && at(placed->width - 40, py) == bg;
            if (button_row && run_start < 0) run_start = py;
            if (!button_row && run_start >= 0) {
                if (py - run_start >= 16) centres.emplace_back(placed->x + 60, placed->y + (run_start + py) / 2);
                run_start = -1;
            }
        }
        XDestroyImage(image);
        return centres;
    }

    static void click_at(std::pair<int, int> point) {
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(point.first), std::to_string(point.second), "click", "1"}));
    }

    std::vector<nlohmann::json> history() const {
        const nlohmann::json entries =
            nlohmann::json::parse(read_file(home_.config_dir() / "history.json"), nullptr, false);
        if (!entries.is_array()) return {};
        return {entries.begin(), entries.end()};
    }

    // Waits until the history holds `count` entries and returns them (oldest first).
    std::vector<nlohmann::json> wait_for_history(size_t count) {
        std::vector<nlohmann::json> entries;
        wait_until([&] { return (entries = history()).size() >= count; }, std::chrono::seconds(10));
        return entries;
    }

    // Compares one history entry field by field, so that a failure names the field.
    static void expect_entry(const nlohmann::json& entry, const std::string& action, const std::string& provider,
                             const std::string& original, const std::string& corrected) {
        EXPECT_EQ(entry.value("action", ""), action);
        EXPECT_EQ(entry.value("provider", ""), provider);
        EXPECT_EQ(entry.value("original", ""), original);
        EXPECT_EQ(entry.value("corrected", ""), corrected);
    }

    TempHome home_;
    std::unique_ptr<X11Display> x_;
    std::unique_ptr<VelnoProcess> velno_;  // killed by its destructor if a check stopped the test early
    Window main_window_ = 0;
};

}  // namespace velno::testing
