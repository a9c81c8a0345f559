// The notice an action shows over the application the user works in: where it sits,
// that it never takes the focus from the window being typed into, how it goes away,
// and that every translation of the texts the actions show fits it whole.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/i18n.h"
#include "support/temp_home.h"
#include "support/x11_windows.h"
#include "ui/popups/action_notice.h"
#include "ui/popups/floating_window_check.h"

namespace velno {
namespace {

using namespace std::chrono_literals;

class ActionNoticeTest : public ::testing::Test {
protected:
    void TearDown() override {
        hide_action_notice();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_language("en");
    }
    ActionNotice* show_and_wait(const std::string& text, std::chrono::milliseconds duration = ACTION_NOTICE_DURATION) {
        ActionNotice* notice = show_action_notice(text, duration);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(notice));
        QApplication::processEvents();
        return notice;
    }
    static bool gone(const QPointer<ActionNotice>& notice) {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return notice.isNull();
    }
    testing::TempHome home_;
};

TEST(ActionNoticeGeometry, TopCentreOfTheScreensFreeAreaHalvesRoundedDown) {
    const struct {
        QRect screen;
        QSize size;
        QPoint top_left;
    } cases[] = {
        {{0, 0, 1280, 1024}, {380, 90}, {450, 48}},
        {{0, 0, 1281, 1024}, {380, 90}, {450, 48}},
        {{0, 27, 1920, 1053}, {380, 120}, {770, 27 + 48}},  // below a top panel
        {{1920, 0, 1280, 1024}, {380, 90}, {1920 + 450, 48}},  // a second monitor to the right
        {{0, 0, 379, 600}, {380, 90}, {-1, 48}},                // narrower than the notice: -0.5 becomes -1
    };
    for (const auto& c : cases) EXPECT_EQ(action_notice_top_left(c.screen, c.size), c.top_left) << c.screen.x();
}

TEST_F(ActionNoticeTest, ItFloatsOverTheFocusedWindowWithoutTakingTheFocusAndAClickClosesIt) {
    const std::string text = "The provider does not offer the model gpt-4o-mini. Choose another on the Models page.";
    QPointer<ActionNotice> notice;
    testing::expect_floats_without_taking_the_focus(
        [&] { return (notice = show_and_wait(text)).data(); },
        [&](QWidget* shown, QWidget& field, testing::X11Display& display) {
            EXPECT_EQ(shown->width(), ACTION_NOTICE_WIDTH);
            EXPECT_EQ(notice->text().toStdString(), text);
            EXPECT_EQ(display.windows_titled(text).size(), 1u) << "a window list or a screen reader reads the message";
            EXPECT_EQ(notice->pos(),
                      action_notice_top_left(QGuiApplication::primaryScreen()->availableGeometry(), notice->size()));

            QTest::mouseClick(notice->message_label(), Qt::LeftButton);
            EXPECT_TRUE(testing::wait_until([&] { return gone(notice); }, 5s)) << "a click anywhere closes it";
            EXPECT_EQ(current_action_notice(), nullptr);
            EXPECT_TRUE(field.hasFocus());
        });
}

TEST_F(ActionNoticeTest, ItGoesAwayByItselfAndANewNoticeReplacesTheOneShown) {
    QPointer<ActionNotice> first = show_and_wait("first", 60s);
    QPointer<ActionNotice> second = show_and_wait("second", 300ms);
    EXPECT_TRUE(testing::wait_until([&] { return gone(first); }, 5s));
    EXPECT_EQ(current_action_notice(), second.data());
    int shown = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) shown += qobject_cast<ActionNotice*>(top) != nullptr;
    EXPECT_EQ(shown, 1);

    EXPECT_TRUE(testing::wait_until(
        [&] {
            QApplication::processEvents();
            return gone(second);
        },
        10s))
        << "it closed after its time";
    EXPECT_EQ(current_action_notice(), nullptr);
}

// The longest translations make the most lines: every line must be inside the window,
// none cut at its edges.
TEST_F(ActionNoticeTest, EveryTranslationOfTheActionsTextsFitsTheNoticeWhole) {
    const std::vector<std::string> texts{
        "The answer was too long for the provider's limit, so your text was left as it was.",
        "The answer was too long for the provider's limit, so there is nothing to show.",
    };
    const std::vector<std::string> templates{
        "The provider does not offer the model {model}. Choose another on the Models page.",
        "The provider refused a setting Velno sends to the model {model}. Choose another model on the Models page.",
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const char* language : {"en", "es", "fr", "id", "pt", "ru", "zh"}) {
        set_language(language);
        std::vector<std::string> shown;
        for (const auto& text : texts) shown.push_back(t(text));
        for (const auto& text : templates) shown.push_back(t_with(text, "model", "claude-sonnet-4-5-20250929"));
        for (const auto& text : shown) {
            SCOPED_TRACE(std::string(language) + ": " + text);
            ActionNotice* notice = show_and_wait(text);
            QLabel* label = notice->message_label();
            EXPECT_EQ(label->text().toStdString(), text);
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "no line is cut off below";
            const QRect inside(label->mapTo(notice, QPoint(0, 0)), label->size());
            EXPECT_TRUE(notice->rect().contains(inside)) << "the text lies within the window";
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text().split(' ').first()), label->width());
            EXPECT_TRUE(screen.contains(notice->geometry())) << "and the window within the screen";
        }
    }
}

}  // namespace
}  // namespace velno
