// The hover tooltip: when it shows, where, how it wraps, and when it goes.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "ui/theme.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/tooltip.h"
#include "widget_host.h"

namespace velno {
namespace {

using testing::pixel;
using testing::send_enter;
using testing::send_leave;

using DrawnTooltip = testing::WidgetHost;

// Drives attached tooltips with enter, leave and press events and reads the result from the
// Tooltip object kept as a child of the widget. The helper returns that object's window, or null
// both when no tooltip is attached and when none is on screen. An enter starts the delay, a leave
// or press ends the showing, and deleting the widget takes the tooltip along.
TooltipWindow* shown_tooltip(QWidget* widget) {
    auto* tooltip = widget->findChild<Tooltip*>();
    return tooltip ? tooltip->window() : nullptr;
}

TEST_F(DrawnTooltip, TooltipAppearsAfterTheRestBelowTheWidgetAndGoesOnClick) {
    int runs = 0;
    auto* button = new RoundedButton(host_.get(), QStringLiteral("Help"), palette_color("bg"), {.command = [&] { ++runs; }});
    // The alignment keeps the button at its own size instead of filling the 300 by 200 window, so
    // there is room below it inside the host.
    layout_->addWidget(button, 0, Qt::AlignLeft | Qt::AlignTop);
    attach_tooltip(button, QStringLiteral("Explains the button."));
    show_host(300, 200);

    send_enter(button);
    EXPECT_EQ(shown_tooltip(button), nullptr) << "not at once";
    // Tells a tooltip that is waiting from one that was never started, since both give a null
    // window.
    ASSERT_TRUE(button->findChild<Tooltip*>()->is_pending());
    // The macro keeps the event loop running while it polls, which lets the delay timer fire. The
    // 3000 ms are a ceiling, not a fixed wait.
    QTRY_VERIFY_WITH_TIMEOUT(shown_tooltip(button) != nullptr, 3000);

    TooltipWindow* window = shown_tooltip(button);
    EXPECT_EQ(window->text(), QStringLiteral("Explains the button."));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    const QPoint corner = button->mapToGlobal(QPoint(0, 0));
    // In screen coordinates: 12 pixels right of the button's left edge and 6 below its bottom.
    EXPECT_EQ(window->pos(), QPoint(corner.x() + 12, corner.y() + button->height() + 6));
    EXPECT_EQ(pixel(window, 0, 0), palette_color("border")) << "1-pixel border";
    EXPECT_EQ(pixel(window, 3, 3), palette_color("card_bg"));

    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(shown_tooltip(button), nullptr) << "a click removes it at once";
    EXPECT_EQ(runs, 1) << "the widget's own press handling still runs";
    QTest::mouseRelease(button, Qt::LeftButton);
}

TEST_F(DrawnTooltip, TooltipLeftWithinTheDelayNeverShows) {
    auto* label = new QLabel(QStringLiteral("Hover me"), host_.get());
    layout_->addWidget(label);
    attach_tooltip(label, QStringLiteral("Too late"));
    show_host(200, 100);

    send_enter(label);
    send_leave(label);
    // Waits 300 ms beyond the delay, so a timer that the leave failed to stop would have shown its
    // window by now.
    QTest::qWait(Tooltip::DELAY_MS + 300);
    EXPECT_EQ(shown_tooltip(label), nullptr);

    // Shown, then the pointer leaves: it goes.
    send_enter(label);
    QTRY_VERIFY_WITH_TIMEOUT(shown_tooltip(label) != nullptr, 3000);
    send_leave(label);
    // No events are processed in between, so the window has to go during the leave event itself.
    EXPECT_EQ(shown_tooltip(label), nullptr);
}

TEST_F(DrawnTooltip, TooltipWrapsAtItsLengthAndDiesWithItsWidget) {
    QPointer<QLabel> label = new QLabel(QStringLiteral("Hover me"), host_.get());
    layout_->addWidget(label);
    const QString text = QStringLiteral("A long explanation that cannot possibly fit on one line of a hundred pixels.");
    attach_tooltip(label, text, 100);
    show_host(200, 100);
    send_enter(label);
    QTRY_VERIFY_WITH_TIMEOUT(shown_tooltip(label) != nullptr, 3000);
    const QSize size = shown_tooltip(label)->size();
    // The limit of 100 applies to the text; the padding on both sides and a 1-pixel border on each
    // side come on top.
    EXPECT_LE(size.width(), 100 + 2 * TooltipWindow::PADDING_X + 2);
    EXPECT_GT(size.height(), 2 * QFontMetrics(shown_tooltip(label)->font()).lineSpacing()) << "several lines";

    // Counted while the tooltip is up, so exactly one top-level window fewer must remain once the
    // label is deleted.
    const int before = static_cast<int>(QApplication::topLevelWidgets().size());
    delete label.data();
    EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), before - 1) << "the window goes with the widget";

    // A pending tooltip of a destroyed widget never shows.
    auto* other = new QLabel(QStringLiteral("Other"), host_.get());
    layout_->addWidget(other);
    attach_tooltip(other, QStringLiteral("Never"));
    settle();
    send_enter(other);
    delete other;
    QTest::qWait(Tooltip::DELAY_MS + 300);
    // The label is gone and can no longer be asked for its tooltip, so the search goes by object
    // name over the remaining top-level windows.
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_NE(top->objectName(), QStringLiteral("velnoTooltip"));
}

}  // namespace
}  // namespace velno
