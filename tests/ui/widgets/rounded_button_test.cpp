// RoundedButton on screen: its size, when it runs its command, and its looks.

#include <gtest/gtest.h>

#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QTest>

#include <utility>

#include "support/os.h"
#include "ui/theme.h"
#include "ui/widgets/rounded_button.h"
#include "widget_host.h"

namespace velno {
namespace {

using testing::pixel;
using testing::send_enter;
using testing::send_leave;

using DrawnButton = testing::WidgetHost;

// Each pass sets the override before building its button, so the constructor meets that platform's
// font size: 10 points on Linux and Windows, 12 on macOS. With no width given, the button takes
// the advance of its text plus 32, which is 16 on each side.
TEST_F(DrawnButton, ButtonWithoutWidthIsItsTextPlus32AndUsesTheThemeFont) {
    for (const auto& [os, points] : {std::pair{Os::Linux, 10}, std::pair{Os::MacOS, 12}, std::pair{Os::Windows, 10}}) {
        set_os_override(os);
        RoundedButton button(host_.get(), QStringLiteral("OK"), palette_color("bg"));
        EXPECT_EQ(button.font().pointSize(), points);
        EXPECT_EQ(button.font().family(), FONT_FAMILY());
        // Measured with the button's own font instead of a fixed number, so the expected width
        // holds whatever font the machine supplies for the family.
        const int text = QFontMetrics(button.font()).horizontalAdvance(QStringLiteral("OK"));
        EXPECT_EQ(button.width(), text + 32);
        EXPECT_EQ(button.height(), 30);
    }
    // Ends the last override of the loop, Windows, before the next button is built.
    set_os_override(std::nullopt);
    RoundedButton sized(host_.get(), QStringLiteral("OK"), palette_color("bg"), {.width = 90, .height = 26});
    EXPECT_EQ(sized.size(), QSize(90, 26));
}

// The command belongs to the left press. Press and release are sent apart here to show which of
// the two raises the counter; the later clicks send both at once and must still add just one run.
TEST_F(DrawnButton, ButtonRunsItsCommandOnThePressAloneUnlessDisabled) {
    int runs = 0;
    // The lambda holds a reference to the local counter, so the button may be clicked only while
    // this test body runs. The button itself is a child of host_.
    auto* button = new RoundedButton(host_.get(), QStringLiteral("Continue"), palette_color("bg"),
                                     {.command = [&] { ++runs; }});
    layout_->addWidget(button);
    show_host(200, 60);

    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(runs, 1) << "no wait for the release";
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(runs, 1) << "the release does not run it again";
    QTest::mousePress(button, Qt::RightButton);
    QTest::mouseRelease(button, Qt::RightButton);
    EXPECT_EQ(runs, 1) << "only the first button";
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);

    // Only the state is given, and the options left out keep their values: the command set at
    // construction runs again once the state is back to normal.
    button->configure({.state = ButtonState::Disabled});
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 1) << "disabled";
    EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);

    button->configure({.state = ButtonState::Normal});
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 2) << "normal again";

    int other_runs = 0;
    // A new command takes the place of the old one and is not added to it, so runs stays at 2
    // while other_runs goes to 1.
    button->config({.command = [&] { ++other_runs; }});
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(other_runs, 1) << "configure replaced the command";

    RoundedButton without_command(host_.get(), QStringLiteral("Idle"), palette_color("bg"));
    QTest::mouseClick(&without_command, Qt::LeftButton);  // nothing to run, nothing breaks
}

TEST_F(DrawnButton, ButtonPaintsNormalHoverAndDisabledLooks) {
    // Every part gets its own palette entry, so the colour of a single pixel tells which part was
    // painted there.
    const QColor outer = palette_color("sidebar_bg");
    auto* button = new RoundedButton(host_.get(), QStringLiteral("Next"), outer,
                                     {.width = 100,
                                      .bg = palette_color("accent"),
                                      .fg = palette_color("accent_fg"),
                                      .border = palette_color("ok"),
                                      .hover_bg = palette_color("danger")});
    layout_->addWidget(button);
    show_host(200, 60);
    // At half the height, x = 4 lies inside the left outline, clear of the corner curves and left
    // of the centred text, so it shows the plain fill.
    const int mid = button->height() / 2;

    EXPECT_EQ(pixel(button, 0, 0), outer);
    EXPECT_EQ(pixel(button, 50, 1), palette_color("ok")) << "outline";
    EXPECT_EQ(pixel(button, 4, mid), palette_color("accent")) << "fill";

    send_enter(button);
    EXPECT_TRUE(button->hovering());
    EXPECT_EQ(pixel(button, 4, mid), palette_color("danger")) << "hover fill";
    send_leave(button);
    EXPECT_FALSE(button->hovering());
    EXPECT_EQ(pixel(button, 4, mid), palette_color("accent"));

    button->configure({.state = ButtonState::Disabled});
    EXPECT_EQ(pixel(button, 4, mid), palette_color("ok")) << "disabled: fill in the border colour";
    send_enter(button);
    EXPECT_EQ(pixel(button, 4, mid), palette_color("ok")) << "hovering changes nothing while disabled";
    // Ends the hover before the button goes back to normal, as the next check expects the resting
    // fill.
    send_leave(button);

    button->configure({.state = ButtonState::Normal});
    // The order is outer, fill, text, border. No hover colour is passed, and the one from
    // construction is dropped: the hover fill below is the border colour, no longer "danger".
    button->set_colors(outer, palette_color("card_bg"), palette_color("fg"), palette_color("border"));
    EXPECT_EQ(pixel(button, 4, mid), palette_color("card_bg"));
    send_enter(button);
    EXPECT_EQ(pixel(button, 4, mid), palette_color("border")) << "hover fill defaults to the border colour";
    send_leave(button);

    // The text is drawn in the text colour, centred.
    const QImage image = button->grab().toImage();
    // Searches a box around the middle of the 100 by 30 button, x from 30 to 69 and y from 8 to
    // 21. One exact match is enough, because antialiased edges blend with the fill and few pixels
    // keep the pure text colour.
    bool text_seen = false;
    for (int x = 30; x < 70 && !text_seen; ++x)
        for (int y = 8; y < 22 && !text_seen; ++y) text_seen = image.pixelColor(x, y) == palette_color("fg");
    EXPECT_TRUE(text_seen);
}

// A new text may raise the width to its advance plus 32 but does not lower it. The test goes to a
// shorter text, a longer one and a short one again, and the width changes only at the second step.
TEST_F(DrawnButton, ButtonWidensForLongerTextAndNeverShrinks) {
    RoundedButton button(host_.get(), QStringLiteral("Medium text"), palette_color("bg"));
    const int start = button.width();
    button.configure({.text = QStringLiteral("Hi")});
    EXPECT_EQ(button.text(), QStringLiteral("Hi"));
    EXPECT_EQ(button.width(), start) << "a shorter text keeps the width";

    const QString longer = QStringLiteral("A considerably longer button text");
    button.configure({.text = longer});
    EXPECT_EQ(button.width(), QFontMetrics(button.font()).horizontalAdvance(longer) + 32);
    const int widened = button.width();
    button.configure({.text = QStringLiteral("OK")});
    EXPECT_EQ(button.width(), widened);
    EXPECT_EQ(button.state(), ButtonState::Normal) << "text alone leaves the state";
}

}  // namespace
}  // namespace velno
