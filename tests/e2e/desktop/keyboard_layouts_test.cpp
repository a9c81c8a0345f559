// The copy, paste and select keystrokes under the keyboard layouts users run: the
// layout is switched with setxkbmap, the keys go in through XTest, and a Qt field and a
// GTK field show what they made of them. Russian alone has no Latin letters at all;
// Russian with English as second group has C and V only in the group that may not be
// active; German and French move letters around.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/selection.h"
#include "support/gtk_text_field.h"
#include "support/keyboard_layout.h"
#include "support/temp_home.h"
#include "support/text_target.h"
#include "support/wait_until.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::ScopedKeyboardLayout;
using testing::wait_until;

struct Layout {
    const char* layouts;
    int group;  // the active one, 0-based
};
const std::vector<Layout> LAYOUTS{{"us", 0}, {"ru", 0}, {"ru,us", 0}, {"ru,us", 1}, {"de", 0}, {"fr", 0}};

constexpr const char* TEXT = "Hello wide world";
constexpr const char* PASTED = "Hello wide \u043c\u0438\u0440";  // "мир" pasted over "world"

class KeyboardLayouts : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session (tests/run-in-session.sh)";
    }
    testing::TempHome home_;
};

// Shift+Left five times selects "world", Ctrl+C copies it, Ctrl+V puts "мир" in its
// place: the steps of a text action, each checked in the field.
TEST_F(KeyboardLayouts, SelectCopyAndPasteActAsThoseKeysInAQtField) {
    for (const Layout& l : LAYOUTS) {
        testing::TextTarget field(home_.path(), TEXT);
        ASSERT_TRUE(field.focus());
        ScopedKeyboardLayout layout(l.layouts, l.group);
        SCOPED_TRACE(layout.description());
        testing::set_clipboard_text("the user's clipboard");

        EXPECT_TRUE(select_backward(5));
        EXPECT_EQ(field.wait_for([](const auto& s) { return s.selected == "world"; }).selected, "world")
            << "Shift+Left";
        EXPECT_EQ(get_selected_text(), "world") << "Ctrl+C";
        EXPECT_EQ(testing::clipboard_text(), "the user's clipboard");
        EXPECT_TRUE(replace_text("\u043c\u0438\u0440"));
        EXPECT_EQ(field.wait_for([](const auto& s) { return s.text == PASTED; }).text, PASTED) << "Ctrl+V";
    }
}

TEST_F(KeyboardLayouts, SelectCopyAndPasteActAsThoseKeysInAGtkField) {
    for (const Layout& l : LAYOUTS) {
        testing::GtkTextField field(home_.path(), TEXT);
        ASSERT_TRUE(field.focus());
        ASSERT_TRUE(field.caret_to_end());
        {
            ScopedKeyboardLayout layout(l.layouts, l.group);
            SCOPED_TRACE(layout.description());
            testing::set_clipboard_text("the user's clipboard");

            EXPECT_TRUE(select_backward(5));
            EXPECT_TRUE(wait_until([&] { return field.selected() == "world"; }, 10s))
                << "Shift+Left selected \"" << field.selected() << "\"";
            EXPECT_EQ(get_selected_text(), "world") << "Ctrl+C";
            EXPECT_EQ(testing::clipboard_text(), "the user's clipboard");
            EXPECT_TRUE(replace_text("\u043c\u0438\u0440"));
        }
        // Read back under the usual layout, with keys of the test's own.
        ASSERT_TRUE(field.select_last_line());
        EXPECT_TRUE(wait_until([&] { return field.selected() == PASTED; }, 10s))
            << l.layouts << " group " << l.group << ": Ctrl+V left \"" << field.selected() << "\"";
    }
}

}  // namespace
}  // namespace velno
