#pragma once
// What every window Velno floats over another program's must do, checked the same way
// for each: shown while a field of another window has the keyboard focus, it leaves
// the focus there (in X and in Qt) and no window manager frames or moves it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <X11/Xlib.h>

#include <functional>

#include "support/x11_windows.h"

namespace velno::testing {

// Shows a focused field, then the floating window through `show`, and checks the
// above; then `check` looks at the window further while the field, which it is given,
// is still on the screen.
inline void expect_floats_without_taking_the_focus(
    const std::function<QWidget*()>& show,
    const std::function<void(QWidget* floating, QWidget& field, X11Display&)>& check = {}) {
    QLineEdit editor;
    editor.setWindowTitle("editor");
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    X11Display display;
    Window focus_before = 0;
    int revert = 0;
    XGetInputFocus(display.get(), &focus_before, &revert);

    QWidget* floating = show();
    ASSERT_NE(floating, nullptr);
    QTest::qWait(200);  // time for a window manager to hand the focus over, were it to
    Window focus_after = 0;
    XGetInputFocus(display.get(), &focus_after, &revert);
    EXPECT_EQ(focus_after, focus_before);
    EXPECT_EQ(QApplication::activeWindow(), &editor);
    EXPECT_TRUE(editor.hasFocus());

    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display.get(), static_cast<Window>(floating->winId()), &attributes));
    EXPECT_TRUE(attributes.override_redirect) << "no window manager frames, moves or focuses it";
    EXPECT_TRUE(floating->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    if (check) check(floating, editor, display);
}

}  // namespace velno::testing
