#pragma once
// What the first-run window tests share: a temporary home with a real settings store,
// a shown main window to be the parent, the callbacks the windows end with counted,
// and the settings read back from config.json as the next start reads them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/os.h"
#include "support/temp_home.h"
#include "ui/theme.h"
#include "ui/ui_root.h"

namespace velno::testing {

inline void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
}

// A click on a drawn button, and what it sets off.
inline void press(QWidget* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
}

// The dialog of type W that `parent` holds and shows, or null.
template <typename W>
W* shown_child(QWidget* parent) {
    for (W* child : parent->findChildren<W*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) return child;
    return nullptr;
}

class FirstRunTest : public ::testing::Test {
protected:
    FirstRunTest() {
        // The real pointer stays where an earlier test left it; out of the way, it
        // cannot light up whatever appears under it.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) QCursor::setPos(screen->geometry().bottomRight());
        apply_theme(&main_);
        main_.resize(960, 860);
        reset_translation_cache();
    }
    ~FirstRunTest() override {
        // Windows a test left open go with their parent; the language and the
        // translations read are the process's, and a file read through a test's
        // simulated program path must not stay behind.
        set_language("en");
        reset_translation_cache();
        set_os_override(std::nullopt);
    }

    void show_main() {
        main_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
        settle();
    }

    // config.json as the next start reads it.
    static SettingsManager reread() { return SettingsManager(); }

    TempHome home_;
    SettingsManager settings_;
    // The main window, as start-up makes it: the UI root's window.
    UiRoot ui_root_;
    RootWindow& main_ = *ui_root_.window();
    int quits_ = 0;
    int completions_ = 0;
    std::function<void()> count_quit_ = [this] { ++quits_; };
    std::function<void()> count_completion_ = [this] { ++completions_; };
};

}  // namespace velno::testing
