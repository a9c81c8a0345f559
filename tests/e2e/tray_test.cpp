// The real tray on a display of its own: with a tray host (trayer) the icon embeds,
// and clicks on it and on its menu, sent with xdotool, reach the UI thread through
// dispatch; without a tray host there is no icon. The tray runs in tray_harness, a
// small program that holds it the way the controller does.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <sstream>

#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/velno_process.h"
#include "support/x11_windows.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;
using testing::wait_until;

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // windows come and go while we look

// An Xvfb display for one test, so that a tray host started here is seen by nobody
// else and the shared test display never has one.
class PrivateDisplay {
public:
    PrivateDisplay() {
        ChildProcessOptions options;
        options.output = ChildProcessOptions::Output::Capture;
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
        display_ = XOpenDisplay(name_.c_str());
        if (!display_) throw std::runtime_error("cannot open " + name_);
        XSetErrorHandler(ignore_x_errors);
    }
    ~PrivateDisplay() {
        if (display_) XCloseDisplay(display_);
        xvfb_->terminate();
        xvfb_->wait_for(10s);
    }

    const std::string& name() const { return name_; }
    Display* get() const { return display_; }

    // Options for a program that should draw on this display.
    ChildProcessOptions options_for_display(const std::filesystem::path& home) const {
        ChildProcessOptions options;
        options.output = ChildProcessOptions::Output::Capture;
        options.env = {{"DISPLAY", name_}, {"HOME", home.string()}, {"QT_QPA_PLATFORM", "xcb"}};
        return options;
    }

    bool tray_host_running() {
        const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
        return XGetSelectionOwner(display_, selection) != None;
    }

    struct Found {
        Window window;
        int x, y, width, height;  // on the screen
    };
    // A viewable window of process `pid`; `embedded` asks for one that another
    // client's window holds (a tray icon), otherwise for a top-level popup.
    std::optional<Found> window_of(long pid, bool embedded) {
        XSync(display_, False);
        std::vector<Window> all;
        collect(DefaultRootWindow(display_), all);
        for (Window w : all) {
            if (pid_of(w) != pid) continue;
            XWindowAttributes attrs;
            if (!XGetWindowAttributes(display_, w, &attrs) || attrs.map_state != IsViewable || attrs.width < 4) continue;
            Window root, parent, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(display_, w, &root, &parent, &children, &n)) continue;
            if (children) XFree(children);
            if ((parent != root) != embedded) continue;
            if (!embedded && !attrs.override_redirect) continue;
            int x = 0, y = 0;
            Window child;
            XTranslateCoordinates(display_, w, root, 0, 0, &x, &y, &child);
            return Found{w, x, y, attrs.width, attrs.height};
        }
        return std::nullopt;
    }

private:
    void collect(Window w, std::vector<Window>& out) {
        out.push_back(w);
        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return;
        for (unsigned int i = 0; i < n; ++i) collect(children[i], out);
        if (children) XFree(children);
    }
    long pid_of(Window w) {
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        const Atom atom = XInternAtom(display_, "_NET_WM_PID", False);
        if (XGetWindowProperty(display_, w, atom, 0, 1, False, XA_CARDINAL, &actual, &format, &count, &after, &data) !=
                Success ||
            !data || count == 0)
            return 0;
        const long pid = *reinterpret_cast<long*>(data);
        XFree(data);
        return pid;
    }

    std::unique_ptr<ChildProcess> xvfb_;
    std::string name_;
    Display* display_ = nullptr;
};

class TrayOnItsOwnDisplay : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> start_harness() {
        return ChildProcess::start((testing::built_programs_dir() / "tray_harness").string(), {},
                                   display_.options_for_display(home_.path()));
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
};

TEST_F(TrayOnItsOwnDisplay, WithATrayHostTheIconEmbedsAndShowReachesTheUiThreadThroughDispatch) {
    auto trayer = ChildProcess::start("trayer",
                                      {"--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "200",
                                       "--heighttype", "pixel", "--height", "32"},
                                      display_.options_for_display(home_.path()));
    ASSERT_TRUE(wait_until([&] { return display_.tray_host_running(); }, 20s)) << trayer->output();

    auto harness = start_harness();
    ASSERT_TRUE(wait_until([&] { return printed(*harness, "tray visible="); }, 30s)) << harness->output();
    EXPECT_TRUE(printed(*harness, "tray visible=1")) << harness->output();
    EXPECT_TRUE(printed(*harness, "[INFO] velno.tray: System tray icon created: Velno")) << harness->output();

    std::optional<PrivateDisplay::Found> icon;
    ASSERT_TRUE(wait_until([&] { return (icon = display_.window_of(harness->pid(), true)).has_value(); }, 20s))
        << "the icon is embedded in the tray host";
    const std::string x = std::to_string(icon->x + icon->width / 2), y = std::to_string(icon->y + icon->height / 2);

    // Clicking the icon is its default action: Show.
    xdotool({"mousemove", x, y, "click", "1"});
    EXPECT_TRUE(wait_until([&] { return printed(*harness, "show ui_thread=1 dispatched=1\n"); }, 10s))
        << harness->output();

    // Show chosen from the menu.
    // A click that comes while the toolkit is still closing the previous popup can
    // be taken as part of that close, so an unanswered click is repeated.
    const auto open_menu = [&] {
        for (int attempt = 0; attempt < 5; ++attempt) {
            xdotool({"mousemove", x, y, "click", "3"});
            if (wait_until([&] { return display_.window_of(harness->pid(), false).has_value(); }, 2s)) return true;
        }
        return false;
    };
    ASSERT_TRUE(open_menu()) << "the menu opens on a right click";
    xdotool({"key", "Down", "Return"});  // the first item
    EXPECT_TRUE(wait_until([&] { return printed(*harness, "show ui_thread=1 dispatched=2\n"); }, 10s))
        << harness->output();
    ASSERT_TRUE(wait_until([&] { return !display_.window_of(harness->pid(), false).has_value(); }, 10s));

    // Quit, the last item, stops the program once; removing the icon does not come
    // back to it.
    ASSERT_TRUE(open_menu());
    xdotool({"key", "Up", "Return"});
    const auto status = harness->wait_for(20s);
    ASSERT_TRUE(status.has_value()) << harness->output();
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(printed(*harness, "quit ui_thread=1 dispatched=3\n")) << harness->output();
    EXPECT_TRUE(printed(*harness, "stopped quits=1\n")) << harness->output();
    EXPECT_FALSE(display_.window_of(harness->pid(), true).has_value());
}

TEST_F(TrayOnItsOwnDisplay, WithoutATrayHostThereIsNoIconAndTheErrorIsLogged) {
    ASSERT_FALSE(display_.tray_host_running());
    auto harness = start_harness();
    ASSERT_TRUE(wait_until([&] { return printed(*harness, "tray visible="); }, 30s)) << harness->output();
    EXPECT_TRUE(printed(*harness, "tray visible=0")) << harness->output();
    EXPECT_TRUE(printed(*harness, "[ERROR] velno.tray: Failed to create system tray: no system tray host is running"))
        << harness->output();
    EXPECT_TRUE(harness->running()) << "the program runs on without a tray";
}

}  // namespace
}  // namespace velno
