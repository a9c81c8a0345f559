// The dictation indicator as the user sees it on the test display: where it sits,
// what it draws, and that it never takes the focus from the window being typed into.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <X11/Xlib.h>

#include "support/temp_home.h"
#include "support/x11_windows.h"
#include "ui/popups/dictate_indicator.h"
#include "ui/popups/floating_window_check.h"
#include "ui/theme.h"

namespace velno {
namespace {

class IndicatorTest : public ::testing::Test {
protected:
    void TearDown() override {
        hide_dictate_indicator();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    DictateIndicator* show_and_wait(const std::string& status) {
        show_dictate_indicator(status);
        DictateIndicator* indicator = current_dictate_indicator();
        EXPECT_TRUE(indicator && QTest::qWaitForWindowExposed(indicator));
        QApplication::processEvents();
        return indicator;
    }
    testing::TempHome home_;
};

TEST(IndicatorGeometry, BottomCentreOfTheScreenHalvesRoundedDown) {
    const struct {
        QRect screen;
        QPoint top_left;
    } cases[] = {
        {{0, 0, 1280, 1024}, {494, 794}},
        {{0, 0, 1281, 1024}, {494, 794}},
        {{1280, 0, 1920, 1080}, {1280 + 814, 850}},  // a second monitor to the right
        {{0, -900, 1600, 900}, {654, -230}},          // one above the primary
        {{0, 0, 291, 400}, {-1, 170}},                // narrower than the pill: -0.5 becomes -1
    };
    for (const auto& c : cases) EXPECT_EQ(dictate_indicator_top_left(c.screen), c.top_left) << c.screen.x();
}

TEST(IndicatorGeometry, ABarGrowsWithTheLevelFromTwoToTwentyEightPixels) {
    const struct {
        double rms, height;
    } cases[] = {{-10, 2}, {0, 2}, {3000, 15}, {6000, 28}, {60000, 28}, {600, 2 + 0.1 * 26}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(wave_bar_height(c.rms), c.height) << c.rms;
}

TEST_F(IndicatorTest, ItFloatsOverTheFocusedWindowWithoutTakingTheFocus) {
    testing::expect_floats_without_taking_the_focus([&] { return show_and_wait("Listening..."); },
                                                    [](QWidget* shown, QWidget&, testing::X11Display&) {
                                                        EXPECT_EQ(shown->size(), QSize(292, 150));
                                                        EXPECT_EQ(shown->pos(), dictate_indicator_top_left(
                                                                                    QGuiApplication::primaryScreen()->geometry()));
                                                    });
}

TEST_F(IndicatorTest, ShowingAgainLeavesOneIndicatorWithAnIdleWave) {
    QPointer<DictateIndicator> first = show_and_wait("Listening...");
    first->push_level(6000);
    QPointer<DictateIndicator> second = show_and_wait("Listening...");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(current_dictate_indicator(), second.data());
    for (double h : second->heights()) EXPECT_DOUBLE_EQ(h, WAVE_MIN_BAR);
    int shown = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) shown += qobject_cast<DictateIndicator*>(top) != nullptr;
    EXPECT_EQ(shown, 1);
}

TEST_F(IndicatorTest, NewBarsEnterOnTheRightAndAStatusChangeCalmsTheWave) {
    DictateIndicator* indicator = show_and_wait("Listening...");
    for (int i = 1; i <= WAVE_BAR_COUNT; ++i) update_dictate_level(i * 100.0);
    EXPECT_DOUBLE_EQ(indicator->heights().front(), wave_bar_height(100));
    update_dictate_level(6000);  // the 37th: the oldest measured bar drops out
    EXPECT_DOUBLE_EQ(indicator->heights().front(), wave_bar_height(200));
    EXPECT_DOUBLE_EQ(indicator->heights().back(), 28);

    // What the user sees: the newest bar is a white column over the wave's whole
    // height at its right end, the gap before it is the card's colour, and the oldest
    // bar is a short dash at the centre line.
    const QImage image = indicator->grab().toImage();
    const QRect wave = indicator->wave_geometry();
    ASSERT_EQ(wave.size(), QSize(WAVE_WIDTH, WAVE_HEIGHT));
    const QColor white(Qt::white), card = palette_color("card_bg");
    const int newest = wave.x() + (WAVE_BAR_COUNT - 1) * (WAVE_BAR_WIDTH + WAVE_BAR_GAP) + 1;
    for (int y = wave.top(); y <= wave.bottom(); ++y) {
        EXPECT_EQ(image.pixelColor(newest, y), white) << y;
        EXPECT_EQ(image.pixelColor(newest - 3, y), card) << y;
    }
    EXPECT_EQ(image.pixelColor(wave.x() + 1, wave.y() + WAVE_HEIGHT / 2), white);
    EXPECT_EQ(image.pixelColor(wave.x() + 1, wave.y() + 2), card);

    update_dictate_indicator("Transcribing...");
    EXPECT_EQ(indicator->status(), "Transcribing...");
    for (double h : indicator->heights()) EXPECT_DOUBLE_EQ(h, WAVE_MIN_BAR);
}

TEST_F(IndicatorTest, HidingDestroysItAndLaterUpdatesAreIgnored) {
    QPointer<DictateIndicator> indicator = show_and_wait("Listening...");
    hide_dictate_indicator();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(indicator.isNull());
    EXPECT_EQ(current_dictate_indicator(), nullptr);
    update_dictate_level(3000);
    update_dictate_indicator("Transcribing...");
    hide_dictate_indicator();
    EXPECT_EQ(current_dictate_indicator(), nullptr);
}

// A notice (a microphone that would not open) says its text without a wave, is the
// window's name too, and goes by itself; a dictation that starts meanwhile keeps its
// own indicator.
TEST_F(IndicatorTest, ANoticeGoesByItselfAndNeverTakesALaterIndicatorWithIt) {
    using namespace std::chrono_literals;
    show_dictate_notice("No microphone found", 300ms);
    QPointer<DictateIndicator> notice = current_dictate_indicator();
    ASSERT_TRUE(notice && QTest::qWaitForWindowExposed(notice));
    QApplication::processEvents();
    EXPECT_EQ(notice->status(), "No microphone found");
    EXPECT_EQ(notice->windowTitle(), "No microphone found");
    EXPECT_TRUE(notice->wave_geometry().isEmpty()) << "no wave is drawn under a notice";
    EXPECT_TRUE(QTest::qWaitFor([] { return current_dictate_indicator() == nullptr; }, 10000));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(notice.isNull());

    show_dictate_notice("No microphone found", 300ms);
    DictateIndicator* listening = show_and_wait("Listening...");
    EXPECT_EQ(listening->windowTitle(), "Listening...");
    QTest::qWait(1000);  // well past the notice's time
    EXPECT_EQ(current_dictate_indicator(), listening);
    update_dictate_indicator("Transcribing...");
    EXPECT_EQ(listening->windowTitle(), "Transcribing...");
}

}  // namespace
}  // namespace velno
