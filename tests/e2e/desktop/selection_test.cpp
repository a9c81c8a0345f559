// Selection capture and replacement against a real Qt text field on the test's X
// display: real XTest key injection, the real X clipboard through the clipboard
// tool, checked by what the field shows and what another application would paste.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "desktop/selection.h"
#include "platform/posix/command_clipboard.h"
#include "platform/services.h"
#include "platform/keyboard_hook.h"
#include "support/gtk_text_field.h"
#include "support/temp_home.h"
#include "support/text_target.h"
#include "support/wait_until.h"
#include "support/x11_keymap.h"
#include "support/x11_windows.h"
#include "support/xterm_window.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velno {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::clear_clipboard;
using testing::clipboard_text;
using testing::set_clipboard_text;
using testing::TempHome;
using testing::TextTarget;
using testing::xdotool;

// The last `n` characters (code points) of a UTF-8 text.
std::string last_characters(const std::string& text, size_t n) {
    const std::u32string all = QString::fromStdString(text).toStdU32String();
    return QString::fromStdU32String(all.substr(all.size() - std::min(n, all.size()))).toStdString();
}

class SelectionOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session (tests/run-in-session.sh)";
    }
    // The real X11 services with the program reading and writing the clipboard
    // through `tool`.
    void use_clipboard_tool(const CommandClipboard::Tool& tool) {
        tool_.reset();
        tool_.emplace(PlatformServices{.clipboard = std::make_shared<CommandClipboard>(tool)});
    }
    static std::vector<std::pair<std::string, CommandClipboard::Tool>> clipboard_tools() {
        return {{"xclip", CommandClipboard::xclip()}, {"xsel", CommandClipboard::xsel()}};
    }
    // A focused text field showing `text`.
    std::unique_ptr<TextTarget> open_field(const std::string& text,
                                           std::optional<std::pair<int, int>> selection = std::nullopt) {
        auto target = std::make_unique<TextTarget>(home_.path(), text, selection);
        EXPECT_TRUE(target->focus()) << "the field did not get the keyboard focus";
        return target;
    }
    TempHome home_;
    std::optional<PlatformOverride> tool_;
};

TEST_F(SelectionOnX11, CaptureReturnsTheSelectionAndPutsTheUsersClipboardBack) {
    struct Case {
        const char* name;
        std::string text;
        std::pair<int, int> selection;  // UTF-16 code units, as Qt counts
        std::string expected;
    };
    const std::vector<Case> cases{
        {"a phrase", "The quick brown fox", {4, 11}, "quick brown"},
        {"non-ASCII and an emoji", "Gr\u00fc\u00dfe, \u4e16\u754c \U0001F600!", {0, 12},
         "Gr\u00fc\u00dfe, \u4e16\u754c \U0001F600"},
        {"across a line break", "first line\nsecond line", {6, 11}, "line\nsecond"},
        {"blanks around words are kept", "a  padded  b", {1, 10}, "  padded  "},
    };
    for (const auto& [tool_name, tool] : clipboard_tools()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(tool_name + ": " + c.name);
            use_clipboard_tool(tool);
            set_clipboard_text("the user's clipboard");
            auto field = open_field(c.text, c.selection);
            ASSERT_EQ(field->state().selected, c.expected) << "the field starts with the selection";

            EXPECT_EQ(get_selected_text(), c.expected);
            EXPECT_EQ(clipboard_text(), "the user's clipboard");
            const auto after = field->state();
            EXPECT_EQ(after.text, c.text) << "the document is untouched";
            EXPECT_EQ(after.selected, c.expected);
        }
    }
}

TEST_F(SelectionOnX11, CaptureWithNothingUsableSelectedReturnsEmptyAndNeverLeavesTheSentinel) {
    struct Case {
        const char* name;
        std::optional<std::string> user_clipboard;  // absent: no owner
        std::optional<std::pair<int, int>> selection;
    };
    const std::vector<Case> cases{
        {"nothing selected", "previous text", std::nullopt},
        {"only blanks and line breaks selected", "previous text", std::pair{4, 6}},
        {"nothing selected, empty user clipboard", "", std::nullopt},
        {"nothing selected, no clipboard owner", std::nullopt, std::nullopt},
    };
    for (const auto& [tool_name, tool] : clipboard_tools()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(tool_name + ": " + c.name);
            use_clipboard_tool(tool);
            auto field = open_field("word \n \t \nword", c.selection);
            if (c.user_clipboard)
                set_clipboard_text(*c.user_clipboard);
            else
                clear_clipboard();

            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(get_selected_text(), "");
            if (!c.selection) {
                EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << "the whole copy time-out was waited for";
            }
            const std::string clipboard = clipboard_text();
            EXPECT_EQ(clipboard, c.user_clipboard.value_or(""));
            EXPECT_THAT(clipboard, Not(HasSubstr("velno-copy-pending")));
            EXPECT_EQ(field->state().text, "word \n \t \nword");
        }
    }
}

TEST_F(SelectionOnX11, ReplaceTextPastesOverTheSelectionAndAtTheCaret) {
    auto field = open_field("The quick brown fox", std::pair{4, 5});
    EXPECT_TRUE(replace_text("slow"));
    EXPECT_EQ(field->wait_for([](auto& s) { return s.text == "The slow brown fox"; }).text, "The slow brown fox");
    EXPECT_TRUE(replace_text(" and lazy \u00e9\U0001F600"));
    const std::string expected = "The slow and lazy \u00e9\U0001F600 brown fox";
    EXPECT_EQ(field->wait_for([&](auto& s) { return s.text == expected; }).text, expected);
    EXPECT_EQ(clipboard_text(), " and lazy \u00e9\U0001F600") << "the pasted text stays on the clipboard";
}

TEST_F(SelectionOnX11, SelectBackwardSelectsExactlyThatManyCharacters) {
    const std::string text = "Hello, w\u00f6rld \u2014 \U0001F600 end";
    for (int n : {1, 5, 9, 13}) {
        SCOPED_TRACE(n);
        auto field = open_field(text);
        EXPECT_TRUE(select_backward(n));
        const std::string expected = last_characters(text, static_cast<size_t>(n));
        EXPECT_EQ(field->wait_for([&](auto& s) { return s.selected == expected; }).selected, expected);
    }
    auto field = open_field(text);
    EXPECT_TRUE(select_backward(0));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(field->state().selected, "");
}

TEST_F(SelectionOnX11, AltAndShiftStillHeldFromTheHotkeyDoNotJoinTheCopy) {
    set_clipboard_text("the user's clipboard");
    auto field = open_field("Ctrl+Alt+Shift+P was pressed on this", std::pair{0, 16});
    // The user has not yet let go of the hotkey's Alt and Shift.
    ASSERT_TRUE(xdotool({"keydown", "Alt_L", "Shift_L"}));

    EXPECT_EQ(get_selected_text(), "Ctrl+Alt+Shift+P");
    EXPECT_THAT(field->state().keys, ElementsAre("Ctrl+C")) << "not Ctrl+Alt+Shift+C";
    EXPECT_EQ(clipboard_text(), "the user's clipboard");
    xdotool({"keyup", "Alt_L", "Shift_L"});
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// On layouts such as German or French the right Alt key is AltGr (ISO_Level3_Shift);
// its symbol also sits on a virtual key nobody presses. Letting go of the held
// modifiers must let go of the physical key the user holds.
TEST_F(SelectionOnX11, AHeldAltGrIsLetGoOfByItsPhysicalKey) {
    testing::X11Display x;
    const unsigned right_alt = 108;
    testing::ScopedNoModifier not_mod1(x.get(), right_alt);
    testing::ScopedKeyMapping altgr(x.get(), right_alt, {XK_ISO_Level3_Shift});
    auto is_down = [&](unsigned code) {
        char keys[32] = {};
        XQueryKeymap(x.get(), keys);
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    };
    XTestFakeKeyEvent(x.get(), right_alt, True, CurrentTime);
    XSync(x.get(), False);
    ASSERT_TRUE(is_down(right_alt));

    release_modifier_keys();
    EXPECT_FALSE(is_down(right_alt)) << "the user's AltGr would turn the copy into Ctrl+AltGr+C";
    XTestFakeKeyEvent(x.get(), right_alt, False, CurrentTime);
    XSync(x.get(), False);
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// A layout switched while the program runs (Dvorak puts C and V elsewhere) must not
// leave the copy keystroke on the key where C used to be.
TEST_F(SelectionOnX11, InjectedKeysFollowALayoutChangeMadeWhileTheProgramRuns) {
    std::mutex mutex;
    std::vector<unsigned> downs;
    auto hook = platform_services()->keyboard->make_hook();
    ASSERT_TRUE(hook->start([&](const KeyEvent& e) {
        std::lock_guard lock(mutex);
        if (e.direction == KeyDirection::Down) downs.push_back(e.code);
        return false;
    }));
    auto injected_c = [&] {
        {
            std::lock_guard lock(mutex);
            downs.clear();
        }
        KeyInjector& keys = *platform_services()->keys;
        keys.press(Key::C);
        keys.release(Key::C);
        unsigned code = 0;
        testing::wait_until([&] {
            std::lock_guard lock(mutex);
            if (!downs.empty()) code = downs.front();
            return code != 0;
        }, 10s);
        return code;
    };
    testing::X11Display x;
    const unsigned c_key = XKeysymToKeycode(x.get(), XK_c);
    ASSERT_EQ(injected_c(), c_key) << "the injector has read the keymap";

    const unsigned spare = testing::spare_keycode(x.get());
    ASSERT_NE(spare, 0u);
    {
        testing::ScopedKeyMapping old_place(x.get(), c_key, {XK_j, XK_J});
        testing::ScopedKeyMapping new_place(x.get(), spare, {XK_c, XK_C});
        EXPECT_EQ(injected_c(), spare);
    }
    EXPECT_EQ(injected_c(), c_key) << "and back";
    hook->stop();
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// Editors such as Kate copy the caret's whole line on Ctrl+C when nothing is
// selected: that is no selection, and nothing may be captured. A selection the
// user made is still captured in every kind of field.
TEST_F(SelectionOnX11, NothingSelectedCapturesNothingInFieldsThatCopyTheLineAndASelectionStillCounts) {
    const std::string text = "First line.\nSecond line.";
    struct Case {
        const char* name;
        std::function<void(TextTarget&)> before;  // with the caret at the start of the first line
        std::string expected;
    };
    const std::vector<Case> cases{
        {"nothing selected, PRIMARY another program's", [](TextTarget&) { testing::set_primary_text("elsewhere"); },
         ""},
        {"nothing selected after a selection was undone (the field keeps it on PRIMARY)",
         [](TextTarget& field) {
             ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "shift+End"}));
             field.wait_for([](auto& s) { return !s.selected.empty(); });
             ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "Home"}));
             field.wait_for([](auto& s) { return s.selected.empty(); });
         },
         ""},
        {"the first line selected with the keyboard",
         [](TextTarget& field) {
             ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "shift+End"}));
             field.wait_for([](auto& s) { return s.selected == "First line."; });
         },
         "First line."},
        {"the first line and its break selected",
         [](TextTarget& field) {
             ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "shift+Down"}));
             field.wait_for([](auto& s) { return s.selected == "First line.\n"; });
         },
         "First line.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_clipboard_text("the user's clipboard");
        auto field = std::make_unique<TextTarget>(home_.path(), text, std::pair{0, 0}, std::nullopt,
                                                  TextTarget::Copying::LineWhenNothingSelected);
        ASSERT_TRUE(field->focus());
        c.before(*field);
        EXPECT_EQ(get_selected_text(), c.expected);
        EXPECT_EQ(clipboard_text(), "the user's clipboard");
        EXPECT_EQ(field->state().text, text);
    }
}

TEST_F(SelectionOnX11, NothingSelectedCapturesNothingInAGtkFieldOrXtermAndTheirSelectionsStillCount) {
    {
        SCOPED_TRACE("GTK");
        testing::GtkTextField field(home_.path(), "First line.\nSecond line.");
        ASSERT_TRUE(field.focus());
        ASSERT_TRUE(field.caret_to_end());
        EXPECT_EQ(get_selected_text(), "");
        ASSERT_TRUE(field.select_last_line());
        ASSERT_TRUE(testing::wait_until([&] { return field.selected() == "Second line."; }, 5s));
        EXPECT_EQ(get_selected_text(), "Second line.");
    }
    if (!testing::xterm_installed()) GTEST_SKIP() << "xterm is not installed";
    SCOPED_TRACE("xterm");
    testing::XTermWindow xterm(home_.path(), "a line in the terminal");
    ASSERT_TRUE(xterm.ready());
    ASSERT_TRUE(xterm.focus());
    testing::set_primary_text("elsewhere");
    EXPECT_EQ(get_selected_text(WindowKind::PrimaryTerminal), "");
    ASSERT_TRUE(xterm.select_first_row());
    EXPECT_EQ(get_selected_text(WindowKind::PrimaryTerminal), "a line in the terminal");
    EXPECT_EQ(xterm.received(), "") << "no key reached the terminal's program";
}

}  // namespace
}  // namespace velno
