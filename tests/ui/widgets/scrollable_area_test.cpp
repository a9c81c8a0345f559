// ScrollableArea on screen: the bar appears only while the page overflows, and the
// wheel scrolls by each system's rules.

#include <gtest/gtest.h>

#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include <vector>

#include "support/os.h"
#include "ui/theme.h"
#include "ui/widgets/scrollable_area.h"
#include "widget_host.h"

namespace velno {
namespace {

using testing::send_enter;
using testing::send_leave;
using testing::send_wheel;

// Checks a ScrollableArea in a shown 300 by 400 window through its bar, its geometry and its
// offset. The fixture puts the area alone in the host's layout, and the tests grow the page with
// rows, settling the layout after each so that sizes read next are current. Wheel tests rely on
// order: an enter event on the canvas binds the wheel and a leave event unbinds it. Separate turns
// carry separate timestamps, because a repeat at the same place counts as one turn. An overridden
// system lasts until the base TearDown clears it.
class Scrolling : public testing::WidgetHost {
protected:
    void SetUp() override {
        WidgetHost::SetUp();
        // The real pointer stays off the area, so only the test's own enter and
        // leave decide whether the wheel is bound.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCursor::setPos(screen.right() - 1, screen.bottom() - 1);
        // With the window at the origin, the bottom right corner where the pointer is parked stays
        // clear of it on any larger screen.
        host_->move(0, 0);
        area_ = new ScrollableArea(host_.get());
        layout_->addWidget(area_);
        show_host(300, 400);
    }
    // Adds a row of `height` pixels to the page.
    QWidget* add_row(int height) {
        auto* row = new QFrame(area_->inner());
        // A fixed height keeps the layout from stretching or squeezing the row, so the page height
        // is the plain sum: ten rows of 100 make 1000.
        row->setFixedHeight(height);
        area_->inner_layout()->addWidget(row);
        settle();
        return row;
    }
    int visible() const { return area_->canvas()->height(); }

    ScrollableArea* area_ = nullptr;
};

TEST_F(Scrolling, ShortContentIsStretchedWithoutBarAndIgnoresTheWheel) {
    QWidget* row = add_row(50);
    EXPECT_FALSE(area_->scroll_bar_shown());
    EXPECT_FALSE(area_->scroll_bar()->isVisible());
    EXPECT_EQ(visible(), 400);
    EXPECT_EQ(area_->inner()->geometry(), QRect(0, 0, 300, 400)) << "stretched to the visible height, full width";
    send_enter(area_->canvas());
    send_wheel(row, -120, 1);
    // Timestamp 2 makes this a turn of its own, so it cannot pass merely by being taken for a
    // repeat of the one before.
    send_wheel(area_->canvas(), -480, 2);
    EXPECT_EQ(area_->offset(), 0);
    EXPECT_EQ(area_->inner()->y(), 0) << "content that does not overflow does not move";
}

TEST_F(Scrolling, TheBarShowsOnlyWhileTheContentOverflows) {
    std::vector<QWidget*> rows;
    for (int i = 0; i < 5; ++i) rows.push_back(add_row(60));
    EXPECT_FALSE(area_->scroll_bar_shown()) << "300 of 400 pixels";
    for (int i = 0; i < 5; ++i) rows.push_back(add_row(60));
    EXPECT_TRUE(area_->scroll_bar_shown()) << "600 of 400 pixels";
    EXPECT_TRUE(area_->scroll_bar()->isVisible());
    EXPECT_EQ(area_->region_height(), 600);
    EXPECT_EQ(area_->inner()->width(), area_->canvas()->width()) << "as wide as the canvas beside the bar";
    EXPECT_LT(area_->canvas()->width(), 300);
    EXPECT_EQ(area_->scroll_bar()->x(), area_->canvas()->width()) << "the bar at the right";

    // Hiding five rows of 60 leaves 300 pixels of content, less than the 400 visible, so the bar
    // has to go and the page takes the full width back.
    for (int i = 0; i < 5; ++i) rows[static_cast<size_t>(i)]->hide();
    settle();
    EXPECT_FALSE(area_->scroll_bar_shown());
    EXPECT_EQ(area_->inner()->geometry(), QRect(0, 0, 300, 400));
}

TEST_F(Scrolling, WheelUnitsFollowEachSystemsRules) {
    struct Case {
        Os os;
        int delta;
        int units;
    };
    // Units run against the sign of the delta, positive meaning down. The Windows rows count whole
    // notches of 120 and drop the rest: -300 gives 2, -119 gives 0. The Linux rows give one unit
    // whatever the size, so 360 gives -1. The macOS rows give 1 for as little as -30, yet -3 for
    // 360.
    const Case cases[] = {
        {Os::Windows, 120, -1},  {Os::Windows, -240, 2}, {Os::Windows, 60, 0},   {Os::Windows, -119, 0},
        {Os::Windows, -300, 2},  {Os::MacOS, -120, 1},   {Os::MacOS, 360, -3},   {Os::MacOS, -30, 1},
        {Os::Linux, 120, -1},    {Os::Linux, -120, 1},   {Os::Linux, -30, 1},    {Os::Linux, 360, -1},
        {Os::Linux, 0, 0},
    };
    for (const auto& c : cases) {
        set_os_override(c.os);
        QWheelEvent wheel(QPointF(), QPointF(), QPoint(), QPoint(0, c.delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        EXPECT_EQ(ScrollableArea::wheel_units(wheel), c.units) << static_cast<int>(c.os) << " delta " << c.delta;
    }
}

TEST_F(Scrolling, TheWheelScrollsByTenthsOfTheViewUntilTheEnds) {
    for (int i = 0; i < 10; ++i) add_row(100);
    ASSERT_TRUE(area_->scroll_bar_shown());
    // The bar takes width, not height, so with 400 pixels visible one unit is 40 and the furthest
    // offset is 1000 - 400 = 600.
    const int unit = visible() / 10;
    const int end = area_->region_height() - visible();
    ASSERT_EQ(area_->region_height(), 1000);

    set_os_override(Os::Windows);
    send_wheel(area_->canvas(), -240, 1);
    EXPECT_EQ(area_->offset(), 0) << "no wheel binding while the pointer is elsewhere";

    send_enter(area_->canvas());
    send_wheel(area_->canvas(), 60, 2);
    EXPECT_EQ(area_->offset(), 0) << "Windows: half a notch scrolls nothing";
    send_wheel(area_->canvas(), -240, 3);
    EXPECT_EQ(area_->offset(), 2 * unit) << "Windows: two notches, two units down";
    EXPECT_EQ(area_->inner()->y(), -2 * unit);

    set_os_override(Os::Linux);
    QWidget* row = area_->inner()->findChildren<QFrame*>().front();
    // Taken once, before the page moves. The first turn shifts the row, so mapping the same point
    // again would give another global position and the second event would no longer look like the
    // same turn.
    const QPointF pointer = row->mapToGlobal(QPointF(5, 5));
    send_wheel(row, -120, 4, pointer);
    EXPECT_EQ(area_->offset(), 3 * unit) << "a wheel over any widget of the page scrolls it";
    // Qt hands an event nobody took on to each parent, with the same pointer position.
    send_wheel(area_->inner(), -120, 4, pointer);
    EXPECT_EQ(area_->offset(), 3 * unit) << "the same turn handed on to a parent scrolls once";
    send_wheel(row, -120, 5);
    EXPECT_EQ(area_->offset(), 4 * unit);

    // Forty turns of one unit ask for 1600 pixels, far more than the page has left, so the offset
    // must be held at the end rather than run on.
    for (int i = 0; i < 40; ++i) send_wheel(area_->canvas(), -120, 100 + static_cast<quint64>(i));
    EXPECT_EQ(area_->offset(), end) << "stops at the bottom";
    for (int i = 0; i < 40; ++i) send_wheel(area_->canvas(), 120, 200 + static_cast<quint64>(i));
    EXPECT_EQ(area_->offset(), 0) << "stops at the top";

    send_leave(area_->canvas());
    send_wheel(area_->canvas(), -120, 300);
    EXPECT_EQ(area_->offset(), 0) << "leaving removes the binding";
}

}  // namespace
}  // namespace velno
