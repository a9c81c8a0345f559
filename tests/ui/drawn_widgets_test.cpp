#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QScreen>
#include <QEnterEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <optional>

#include "support/os.h"
#include "support/temp_home.h"
#include "ui/widgets/bool_variable.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/rounded_card.h"
#include "ui/widgets/rounded_rect.h"
#include "ui/widgets/scrollable_area.h"
#include "ui/theme.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/widgets/tooltip.h"

namespace velno {
namespace {

QColor pixel(QWidget* widget, int x, int y) { return widget->grab().toImage().pixelColor(x, y); }

void send_enter(QWidget* widget) {
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), widget->mapToGlobal(QPointF(3, 3)));
    QApplication::sendEvent(widget, &enter);
}

void send_leave(QWidget* widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

// A wheel turned with the pointer at `global` (by default over `widget`), delivered to
// `widget`; `timestamp` tells one turn from the next.
void send_wheel(QWidget* widget, int delta, quint64 timestamp, std::optional<QPointF> global = std::nullopt) {
    const QPointF at = global.value_or(widget->mapToGlobal(QPointF(5, 5)));
    QWheelEvent wheel(widget->mapFromGlobal(at), at, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    wheel.setTimestamp(timestamp);
    QApplication::sendEvent(widget, &wheel);
}

// A shown, themed top-level window hosting the widget under test.
class DrawnWidgets : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<QWidget>();
        apply_theme(host_.get());
        layout_ = new QVBoxLayout(host_.get());
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
    }
    void TearDown() override { set_os_override(std::nullopt); }

    void show_host(int width, int height) {
        host_->resize(width, height);
        host_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
        settle();
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }

    testing::TempHome home_;
    std::unique_ptr<QWidget> host_;
    QVBoxLayout* layout_ = nullptr;
};

// ---- the rounded-rectangle outline ----

TEST(RoundedRectPoints, ClampsTheRadiusAndWalksTheFourArcsClockwise) {
    const auto points = _rounded_rect_points(1, 1, 11, 7, 8);
    ASSERT_EQ(points.size(), 72u) << "36 points of x and y";
    EXPECT_NEAR(points[0], 8, 1e-9);
    EXPECT_NEAR(points[1], 1, 1e-9);
    EXPECT_NEAR(points[16], 11, 1e-9) << "ninth point";
    EXPECT_NEAR(points[17], 4, 1e-9);
    EXPECT_NEAR(points[70], 4, 1e-9) << "last point, on the top edge with the first";
    EXPECT_NEAR(points[71], 1, 1e-9);

    struct Case {
        double x1, y1, x2, y2, radius, clamped;
    };
    const Case cases[] = {
        {0, 0, 100, 30, 10, 10},   // fits
        {0, 0, 100, 20, 50, 10},   // half the height
        {5, 5, 13, 100, 16, 4},    // half the width
        {2, 3, 42, 33, 15, 15},    // exactly half the height
        {0, 0, 40, 40, 0.5, 0.5},  // a fraction is kept
    };
    for (const auto& c : cases) {
        const auto p = _rounded_rect_points(c.x1, c.y1, c.x2, c.y2, c.radius);
        ASSERT_EQ(p.size(), 72u);
        const double r = c.clamped;
        // First and last point of every arc: top right, bottom right, bottom left, top left.
        const double ends[8][2] = {{c.x2 - r, c.y1}, {c.x2, c.y1 + r}, {c.x2, c.y2 - r}, {c.x2 - r, c.y2},
                                   {c.x1 + r, c.y2}, {c.x1, c.y2 - r}, {c.x1, c.y1 + r}, {c.x1 + r, c.y1}};
        const double centres[4][2] = {{c.x2 - r, c.y1 + r}, {c.x2 - r, c.y2 - r}, {c.x1 + r, c.y2 - r}, {c.x1 + r, c.y1 + r}};
        for (int arc = 0; arc < 4; ++arc) {
            const int first = arc * 9 * 2;
            const int last = (arc * 9 + 8) * 2;
            EXPECT_NEAR(p[first], ends[2 * arc][0], 1e-9) << "arc " << arc << " radius " << c.radius;
            EXPECT_NEAR(p[first + 1], ends[2 * arc][1], 1e-9) << "arc " << arc;
            EXPECT_NEAR(p[last], ends[2 * arc + 1][0], 1e-9) << "arc " << arc;
            EXPECT_NEAR(p[last + 1], ends[2 * arc + 1][1], 1e-9) << "arc " << arc;
            for (int i = 0; i <= ARC_STEPS; ++i) {
                const double x = p[(arc * 9 + i) * 2];
                const double y = p[(arc * 9 + i) * 2 + 1];
                EXPECT_NEAR(std::hypot(x - centres[arc][0], y - centres[arc][1]), r, 1e-9);
            }
        }
    }
}

TEST(RoundedRectPoints, ANoughtOrNegativeRadiusGivesTheFourCorners) {
    for (double radius : {0.0, -5.0}) {
        const std::vector<double> expected{1, 2, 30, 2, 30, 20, 1, 20};
        EXPECT_EQ(_rounded_rect_points(1, 2, 30, 20, radius), expected) << radius;
    }
}

// ---- RoundedCard ----

TEST_F(DrawnWidgets, CardDrawsItsOutlineInsideTheOuterColourWithRoundedCorners) {
    const QColor outer = palette_color("bg");
    const QColor fill = palette_color("danger");
    const QColor border = palette_color("accent");
    auto* card = new RoundedCard(host_.get(), outer, fill, border,
                                 {.radius = 10, .fixed_height = false, .content_margin = 12});
    card->pack(layout_);
    show_host(200, 100);
    ASSERT_EQ(card->size(), QSize(200, 100));

    EXPECT_EQ(pixel(card, 0, 0), outer) << "outside the outline";
    EXPECT_EQ(pixel(card, 100, 0), outer) << "the outline starts at y = 1";
    EXPECT_EQ(pixel(card, 100, 1), border) << "top edge";
    EXPECT_EQ(pixel(card, 1, 50), border) << "left edge";
    EXPECT_EQ(pixel(card, 199, 50), border) << "right edge at width - 1";
    EXPECT_EQ(pixel(card, 100, 99), border) << "bottom edge at height - 1";
    EXPECT_EQ(pixel(card, 2, 2), outer) << "a rounded corner shows the outer colour";
    EXPECT_EQ(pixel(card, 6, 50), fill) << "between the outline and the inset content";
    EXPECT_EQ(pixel(card, 100, 50), palette_color("card_bg")) << "the CardRow content frame";
    EXPECT_EQ(card->content()->geometry(), QRect(12, 12, 176, 76)) << "content inset and stretched";

    card->set_colors(palette_color("sidebar_bg"), palette_color("ok"), palette_color("warn"));
    EXPECT_EQ(pixel(card, 0, 0), palette_color("sidebar_bg"));
    EXPECT_EQ(pixel(card, 6, 50), palette_color("ok"));
    EXPECT_EQ(pixel(card, 100, 1), palette_color("warn"));
}

TEST_F(DrawnWidgets, CardTooSmallToLayOutDrawsOnlyItsBackground) {
    for (const QSize size : {QSize(2, 40), QSize(40, 2)}) {
        RoundedCard card(nullptr, palette_color("bg"), palette_color("danger"), palette_color("accent"),
                         {.fixed_height = false, .content_margin = 1});
        card.resize(size);
        const QImage image = card.grab().toImage();
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                ASSERT_TRUE(image.pixelColor(x, y) == palette_color("bg") || image.pixelColor(x, y) == palette_color("card_bg"))
                    << "no outline or fill at " << x << "," << y << " for " << size.width() << "x" << size.height();
    }
}

TEST_F(DrawnWidgets, FixedHeightCardFollowsItsContentAndWidth) {
    auto* card = new RoundedCard(host_.get(), palette_color("bg"), palette_color("card_bg"), palette_color("border"));
    card->pack(layout_);
    layout_->addStretch(1);
    auto* first = new QLabel(QStringLiteral("Row"), card->content());
    first->setFixedHeight(40);
    card->content_layout()->addWidget(first);
    show_host(300, 400);
    EXPECT_EQ(card->height(), 40 + 2 * 8) << "content plus the vertical padding";
    EXPECT_EQ(card->content()->geometry(), QRect(0, 0, 300, 56));
    EXPECT_EQ(first->geometry(), QRect(10, 8, 280, 40)) << "horizontal padding 10, vertical 8";

    auto* second = new QLabel(QStringLiteral("Another row"), card->content());
    second->setFixedHeight(30);
    card->content_layout()->addWidget(second);
    settle();
    EXPECT_EQ(card->height(), 40 + 30 + 16) << "the card grows with its content";

    second->hide();
    settle();
    EXPECT_EQ(card->height(), 56) << "and shrinks with it";

    host_->resize(240, 400);
    settle();
    EXPECT_EQ(card->content()->width(), 240);
}

// ---- RoundedButton ----

TEST_F(DrawnWidgets, ButtonWithoutWidthIsItsTextPlus32AndUsesTheThemeFont) {
    for (const auto& [os, points] : {std::pair{Os::Linux, 10}, std::pair{Os::MacOS, 12}, std::pair{Os::Windows, 10}}) {
        set_os_override(os);
        RoundedButton button(host_.get(), QStringLiteral("OK"), palette_color("bg"));
        EXPECT_EQ(button.font().pointSize(), points);
        EXPECT_EQ(button.font().family(), FONT_FAMILY());
        const int text = QFontMetrics(button.font()).horizontalAdvance(QStringLiteral("OK"));
        EXPECT_EQ(button.width(), text + 32);
        EXPECT_EQ(button.height(), 30);
    }
    set_os_override(std::nullopt);
    RoundedButton sized(host_.get(), QStringLiteral("OK"), palette_color("bg"), {.width = 90, .height = 26});
    EXPECT_EQ(sized.size(), QSize(90, 26));
}

TEST_F(DrawnWidgets, ButtonRunsItsCommandOnThePressAloneUnlessDisabled) {
    int runs = 0;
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

    button->configure({.state = ButtonState::Disabled});
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 1) << "disabled";
    EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);

    button->configure({.state = ButtonState::Normal});
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 2) << "normal again";

    int other_runs = 0;
    button->config({.command = [&] { ++other_runs; }});
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(other_runs, 1) << "configure replaced the command";

    RoundedButton without_command(host_.get(), QStringLiteral("Idle"), palette_color("bg"));
    QTest::mouseClick(&without_command, Qt::LeftButton);  // nothing to run, nothing breaks
}

TEST_F(DrawnWidgets, ButtonPaintsNormalHoverAndDisabledLooks) {
    const QColor outer = palette_color("sidebar_bg");
    auto* button = new RoundedButton(host_.get(), QStringLiteral("Next"), outer,
                                     {.width = 100,
                                      .bg = palette_color("accent"),
                                      .fg = palette_color("accent_fg"),
                                      .border = palette_color("ok"),
                                      .hover_bg = palette_color("danger")});
    layout_->addWidget(button);
    show_host(200, 60);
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
    send_leave(button);

    button->configure({.state = ButtonState::Normal});
    button->set_colors(outer, palette_color("card_bg"), palette_color("fg"), palette_color("border"));
    EXPECT_EQ(pixel(button, 4, mid), palette_color("card_bg"));
    send_enter(button);
    EXPECT_EQ(pixel(button, 4, mid), palette_color("border")) << "hover fill defaults to the border colour";
    send_leave(button);

    // The text is drawn in the text colour, centred.
    const QImage image = button->grab().toImage();
    bool text_seen = false;
    for (int x = 30; x < 70 && !text_seen; ++x)
        for (int y = 8; y < 22 && !text_seen; ++y) text_seen = image.pixelColor(x, y) == palette_color("fg");
    EXPECT_TRUE(text_seen);
}

TEST_F(DrawnWidgets, ButtonWidensForLongerTextAndNeverShrinks) {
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

// ---- ToggleSwitch ----

TEST_F(DrawnWidgets, SwitchFlipsOnPressThenRunsItsCommand) {
    auto variable = std::make_shared<BoolVariable>(false);
    std::vector<bool> seen_by_command;
    auto* toggle = new ToggleSwitch(host_.get(), variable, {.command = [&] { seen_by_command.push_back(variable->get()); }});
    layout_->addWidget(toggle);
    show_host(100, 40);
    EXPECT_EQ(toggle->size(), QSize(40, 20));
    EXPECT_EQ(toggle->cursor().shape(), Qt::PointingHandCursor);

    QTest::mousePress(toggle, Qt::LeftButton);
    QTest::mouseRelease(toggle, Qt::LeftButton);
    EXPECT_TRUE(variable->get());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(variable->get());
    EXPECT_EQ(seen_by_command, (std::vector<bool>{true, false})) << "the command sees the flipped value";

    variable->set(true);
    EXPECT_EQ(seen_by_command.size(), 2u) << "a write by the owner does not run the command";
}

TEST_F(DrawnWidgets, SwitchShowsItsVariableWhoeverWritesIt) {
    auto variable = std::make_shared<BoolVariable>(false);
    const QColor on = palette_color("accent");
    const QColor off = palette_color("border");
    auto* toggle = new ToggleSwitch(host_.get(), variable,
                                    {.on_color = on, .off_color = off, .width = 44, .height = 22, .bg = palette_color("card_bg")});
    layout_->addWidget(toggle);
    show_host(100, 40);
    const int left_knob = 11;        // centre of the circle in (0, 0, h, h)
    const int right_knob = 44 - 11;  // centre of the circle in (w - h, 0, w, h)

    EXPECT_EQ(pixel(toggle, left_knob, 11), QColor("#ffffff")) << "off: knob at the left";
    EXPECT_EQ(pixel(toggle, right_knob, 11), off);
    EXPECT_EQ(pixel(toggle, 0, 0), palette_color("card_bg")) << "background outside the track";

    variable->set(true);
    EXPECT_EQ(pixel(toggle, right_knob, 11), QColor("#ffffff")) << "on: knob at the right";
    EXPECT_EQ(pixel(toggle, left_knob, 11), on);
    EXPECT_EQ(pixel(toggle, left_knob, 1), on) << "the knob leaves a 2-pixel rim of track";

    toggle->set_colors(palette_color("ok"), palette_color("danger"), palette_color("bg"));
    EXPECT_EQ(pixel(toggle, right_knob, 11), palette_color("bg"));
    EXPECT_EQ(pixel(toggle, left_knob, 11), palette_color("ok"));
    toggle->set_background(palette_color("sidebar_bg"));
    EXPECT_EQ(pixel(toggle, 0, 0), palette_color("sidebar_bg"));

    ToggleSwitch plain(host_.get(), std::make_shared<BoolVariable>(false));
    plain.resize(plain.size());
    EXPECT_EQ(pixel(&plain, 0, 0), QColor("#ffffff")) << "no background given: white";
    EXPECT_EQ(pixel(&plain, 30, 10), QColor("#d1d5db")) << "default off colour";
}

// ---- Tooltip ----

TooltipWindow* shown_tooltip(QWidget* widget) {
    auto* tooltip = widget->findChild<Tooltip*>();
    return tooltip ? tooltip->window() : nullptr;
}

TEST_F(DrawnWidgets, TooltipAppearsAfterTheRestBelowTheWidgetAndGoesOnClick) {
    int runs = 0;
    auto* button = new RoundedButton(host_.get(), QStringLiteral("Help"), palette_color("bg"), {.command = [&] { ++runs; }});
    layout_->addWidget(button, 0, Qt::AlignLeft | Qt::AlignTop);
    attach_tooltip(button, QStringLiteral("Explains the button."));
    show_host(300, 200);

    send_enter(button);
    EXPECT_EQ(shown_tooltip(button), nullptr) << "not at once";
    ASSERT_TRUE(button->findChild<Tooltip*>()->is_pending());
    QTRY_VERIFY_WITH_TIMEOUT(shown_tooltip(button) != nullptr, 3000);

    TooltipWindow* window = shown_tooltip(button);
    EXPECT_EQ(window->text(), QStringLiteral("Explains the button."));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    const QPoint corner = button->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(window->pos(), QPoint(corner.x() + 12, corner.y() + button->height() + 6));
    EXPECT_EQ(pixel(window, 0, 0), palette_color("border")) << "1-pixel border";
    EXPECT_EQ(pixel(window, 3, 3), palette_color("card_bg"));

    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(shown_tooltip(button), nullptr) << "a click removes it at once";
    EXPECT_EQ(runs, 1) << "the widget's own press handling still runs";
    QTest::mouseRelease(button, Qt::LeftButton);
}

TEST_F(DrawnWidgets, TooltipLeftWithinTheDelayNeverShows) {
    auto* label = new QLabel(QStringLiteral("Hover me"), host_.get());
    layout_->addWidget(label);
    attach_tooltip(label, QStringLiteral("Too late"));
    show_host(200, 100);

    send_enter(label);
    send_leave(label);
    QTest::qWait(Tooltip::DELAY_MS + 300);
    EXPECT_EQ(shown_tooltip(label), nullptr);

    // Shown, then the pointer leaves: it goes.
    send_enter(label);
    QTRY_VERIFY_WITH_TIMEOUT(shown_tooltip(label) != nullptr, 3000);
    send_leave(label);
    EXPECT_EQ(shown_tooltip(label), nullptr);
}

TEST_F(DrawnWidgets, TooltipWrapsAtItsLengthAndDiesWithItsWidget) {
    QPointer<QLabel> label = new QLabel(QStringLiteral("Hover me"), host_.get());
    layout_->addWidget(label);
    const QString text = QStringLiteral("A long explanation that cannot possibly fit on one line of a hundred pixels.");
    attach_tooltip(label, text, 100);
    show_host(200, 100);
    send_enter(label);
    QTRY_VERIFY_WITH_TIMEOUT(shown_tooltip(label) != nullptr, 3000);
    const QSize size = shown_tooltip(label)->size();
    EXPECT_LE(size.width(), 100 + 2 * TooltipWindow::PADDING_X + 2);
    EXPECT_GT(size.height(), 2 * QFontMetrics(shown_tooltip(label)->font()).lineSpacing()) << "several lines";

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
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_NE(top->objectName(), QStringLiteral("velnoTooltip"));
}

// ---- ScrollableArea ----

class Scrolling : public DrawnWidgets {
protected:
    void SetUp() override {
        DrawnWidgets::SetUp();
        // The real pointer stays off the area, so only the test's own enter and
        // leave decide whether the wheel is bound.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCursor::setPos(screen.right() - 1, screen.bottom() - 1);
        host_->move(0, 0);
        area_ = new ScrollableArea(host_.get());
        layout_->addWidget(area_);
        show_host(300, 400);
    }
    // Adds a row of `height` pixels to the page.
    QWidget* add_row(int height) {
        auto* row = new QFrame(area_->inner());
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
    const QPointF pointer = row->mapToGlobal(QPointF(5, 5));
    send_wheel(row, -120, 4, pointer);
    EXPECT_EQ(area_->offset(), 3 * unit) << "a wheel over any widget of the page scrolls it";
    // Qt hands an event nobody took on to each parent, with the same pointer position.
    send_wheel(area_->inner(), -120, 4, pointer);
    EXPECT_EQ(area_->offset(), 3 * unit) << "the same turn handed on to a parent scrolls once";
    send_wheel(row, -120, 5);
    EXPECT_EQ(area_->offset(), 4 * unit);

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
