// The focused window on a real X server with a window manager that frames its
// windows: which top-level has the focus, its title and its WM_CLASS, for a Qt text
// field and for xterm.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "desktop/target_window.h"
#include "platform/linux/x11_foreground_window.h"
#include "support/temp_home.h"
#include "support/text_target.h"
#include "support/wait_until.h"
#include "support/x11_windows.h"
#include "support/xterm_window.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;
using testing::TextTarget;

class X11FocusedWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session (tests/run-in-session.sh)";
        ASSERT_TRUE(windows_.usable());
    }
    // The focused window once the focus has settled on something other than `not_this`.
    ForegroundWindow::Handle focused_other_than(ForegroundWindow::Handle not_this) {
        ForegroundWindow::Handle now = 0;
        testing::wait_until([&] { return (now = windows_.current()) != 0 && now != not_this; }, 5s);
        return now;
    }
    static bool has(const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    TempHome home_;
    X11ForegroundWindow windows_;
};

TEST_F(X11FocusedWindow, TellsTheFocusedTopLevelsApartWithTheirTitlesAndClasses) {
    TextTarget first(home_.path(), "one");
    TextTarget second(home_.path(), "two");
    ASSERT_TRUE(first.focus());
    const auto a = focused_other_than(0);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(windows_.title(a, windows_.title_length(a) + 1), first.title());
    EXPECT_FALSE(windows_.class_names(a).empty()) << "Qt sets WM_CLASS on its windows";
    EXPECT_EQ(focused_target_window(nullptr).kind, WindowKind::Ordinary);

    ASSERT_TRUE(second.focus());
    const auto b = focused_other_than(a);
    EXPECT_NE(b, a) << "another top-level has the focus";
    EXPECT_EQ(windows_.title(b, windows_.title_length(b) + 1), second.title());

    ASSERT_TRUE(first.focus());
    EXPECT_TRUE(testing::wait_until([&] { return windows_.current() == a; }, 5s))
        << "the same window reads as the same handle when it has the focus again";
}

TEST_F(X11FocusedWindow, XtermIsKnownByItsClassAsATerminalAndOwnsWhatItHighlights) {
    if (!testing::xterm_installed()) GTEST_SKIP() << "xterm is not installed";
    testing::XTermWindow xterm(home_.path(), "$ ");
    ASSERT_TRUE(xterm.ready());
    ASSERT_TRUE(xterm.focus());
    const auto handle = focused_other_than(0);
    ASSERT_NE(handle, 0u);
    const auto names = windows_.class_names(handle);
    EXPECT_TRUE(has(names, "xterm") && has(names, "XTerm")) << ::testing::PrintToString(names);
    const TargetWindow target = focused_target_window(nullptr);
    EXPECT_EQ(target.handle, handle);
    EXPECT_EQ(target.kind, WindowKind::PrimaryTerminal);
    EXPECT_TRUE(still_focused(target));

    testing::set_primary_text("highlighted elsewhere");
    EXPECT_NE(windows_.primary_selection_owner(), handle);
    ASSERT_TRUE(xterm.select_first_row());
    EXPECT_EQ(windows_.primary_selection_owner(), handle) << "xterm owns what it highlights";
}

// A program that closes and the next one that connects: the new window gets the
// closed one's id. The focused window's class must be the new window's, or a new
// terminal is taken for the closed ordinary window and gets Ctrl+C.
TEST_F(X11FocusedWindow, ANewWindowWithTheIdOfAClosedOneIsKnownByItsOwnClass) {
    testing::X11Display observer;
    const auto exists = [&](Window w) {
        XWindowAttributes attrs;
        XSync(observer.get(), False);
        return XGetWindowAttributes(observer.get(), w, &attrs) != 0;
    };
    bool reused = false;
    // Another program may connect between the two and take the free id range: then
    // the ids differ and the pair is made again.
    for (int attempt = 0; attempt < 5 && !reused; ++attempt) {
        auto editor = std::make_unique<testing::ClientWindow>("Velno test editor", "editor", "Editor");
        ASSERT_TRUE(editor->focus());
        const auto editor_frame = focused_other_than(0);
        ASSERT_NE(editor_frame, 0u);
        ASSERT_TRUE(has(windows_.class_names(editor_frame), "Editor"));
        const Window id = editor->id();
        editor.reset();
        ASSERT_TRUE(testing::wait_until([&] { return !exists(id); }, 5s));

        testing::ClientWindow terminal("Velno test terminal", "xterm", "XTerm");
        if (terminal.id() != id) continue;
        reused = true;
        ASSERT_TRUE(terminal.focus());
        ForegroundWindow::Handle now = 0;
        testing::wait_until([&] { return (now = windows_.current()) != 0 && now != editor_frame; }, 5s);
        EXPECT_NE(now, editor_frame) << "the closed window's frame is gone";
        const auto names = windows_.class_names(now);
        EXPECT_TRUE(has(names, "xterm") && has(names, "XTerm")) << ::testing::PrintToString(names);
        EXPECT_EQ(window_kind(names, nullptr), WindowKind::PrimaryTerminal);
    }
    ASSERT_TRUE(reused) << "no new window got the id of a closed one";
}

}  // namespace
}  // namespace velno
