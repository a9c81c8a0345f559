// RoundedDropdown on screen: its closed look, the list it opens, picking by mouse and
// by keyboard, and the select callbacks.

#include <gtest/gtest.h>

#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "ui/theme.h"
#include "ui/widgets/dropdown_popup.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/rounded_dropdown.h"
#include "widget_host.h"

namespace velno {
namespace {

using testing::pixel;
using testing::send_enter;
using testing::send_leave;

// The tests rely on this order: Deutsch, the default value, is row 1, and the two names with E are
// rows 0 and 2, which the letter jumps need.
const QStringList LANGUAGES{QStringLiteral("English"), QStringLiteral("Deutsch"), QStringLiteral("Español"),
                            QStringLiteral("Français")};

// Shares one TextVariable between test and dropdown, so that a test can write the value as its
// owner and read back what a pick wrote. Each callback adds an entry to calls_, which therefore
// records both how often and in what order they ran.
class DrawnDropdown : public testing::WidgetHost {
protected:
    // A text box before the dropdown, so that Tab has somewhere to come from.
    RoundedDropdown* add_dropdown(QStringList values = LANGUAGES, QString value = QStringLiteral("Deutsch")) {
        // Created before the dropdown because Qt's default tab order follows the order of
        // creation; Tab pressed in this box then lands on the dropdown.
        before_ = new QLineEdit(host_.get());
        layout_->addWidget(before_);
        variable_ = std::make_shared<TextVariable>(value);
        auto* dropdown = new RoundedDropdown(host_.get(), std::move(values), palette_color("card_bg"),
                                             {.textvariable = variable_,
                                              .width = 180,
                                              .bg = palette_color("card_bg"),
                                              .fg = palette_color("fg"),
                                              .border = palette_color("border"),
                                              .hover_bg = palette_color("sidebar_active_bg")});
        dropdown->setAccessibleName(QStringLiteral("Language"));
        // The left alignment keeps the field at its 180 pixels; without it the layout could
        // stretch it towards the width of the host.
        layout_->addWidget(dropdown, 0, Qt::AlignLeft);
        layout_->addStretch();
        // Logs the variable as it stands when the callback runs, so the entry also proves that the
        // new value was written first. The second callback shows that binding adds to the first
        // one and that both run in the order they were bound.
        dropdown->bind_select([this] { calls_.push_back("first:" + variable_->get().toStdString()); });
        dropdown->bind_select([this] { calls_.push_back("second"); });
        show_host(320, 300);
        // Comes after showing the host, since a window must be on screen before it can become
        // active, and keyboard focus depends on the active window.
        activate_host();
        return dropdown;
    }
    // Starts from the text box each time, so the focus reaches the dropdown through a real Tab key
    // and not through setFocus. The way it arrives matters to tests that look for the focus ring.
    // A failed ASSERT here leaves this helper but does not stop the calling test.
    void tab_to(QWidget* widget) {
        before_->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(before_, Qt::Key_Tab);
        settle();
        ASSERT_TRUE(widget->hasFocus());
    }
    // Keeps the event loop running until popup() is null, for at most 5 seconds, because the list
    // need not be gone yet when the click or key call returns.
    static void wait_closed(RoundedDropdown* dropdown) {
        QTRY_VERIFY_WITH_TIMEOUT(dropdown->popup() == nullptr, 5000);
    }

    QLineEdit* before_ = nullptr;
    std::shared_ptr<TextVariable> variable_;
    std::vector<std::string> calls_;
};

// Reads the closed field from pictures of it. One picture taken at rest serves for the chevron and
// the text, and later as the reference that a changed value must differ from.
TEST_F(DrawnDropdown, ClosedFieldShowsValueAndChevronAndLightsUpUnderThePointer) {
    RoundedDropdown* dropdown = add_dropdown();
    const int mid = dropdown->height() / 2;
    EXPECT_EQ(dropdown->size(), QSize(180, 30));
    EXPECT_EQ(dropdown->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(pixel(dropdown, 0, 0), palette_color("card_bg")) << "outer background in the corner";
    EXPECT_EQ(pixel(dropdown, 90, 1), palette_color("border")) << "outline";
    EXPECT_EQ(pixel(dropdown, 4, mid), palette_color("card_bg")) << "fill";

    // The chevron: a "v" in the text colour around (width - 16, height / 2).
    const QImage closed = dropdown->grab().toImage();
    // Counts pixels of exactly the text colour. QRect's right() and bottom() are the last column
    // and row inside the area, hence the <= in both loops.
    auto fg_pixels_in = [](const QImage& image, QRect area) {
        int count = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                if (image.pixelColor(x, y) == palette_color("fg")) ++count;
        return count;
    };
    // Antialiasing leaves few pixels of the exact colour; the darkest-to-lightest span tells more.
    auto light_pixels_in = [](const QImage& image, QRect area) {
        // Works because the text and chevron are light on a dark fill: blended edge pixels above
        // lightness 120 count as well, and an empty area gives 0.
        int count = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                if (image.pixelColor(x, y).lightness() > 120) ++count;
        return count;
    };
    // With an inset of 16 this is 164, and mid is 15. The first area covers x 159 to 169 and y 12
    // to 18; the second has the same columns and y 3 to 11, so it ends right above the chevron.
    const int cx = 180 - RoundedDropdown::CHEVRON_INSET;
    EXPECT_GT(light_pixels_in(closed, QRect(cx - 5, mid - 3, 11, 7)), 4) << "chevron drawn";
    EXPECT_EQ(light_pixels_in(closed, QRect(cx - 5, 3, 11, mid - 6)), 0) << "nothing above the chevron";

    // The value sits centred 8 pixels left of the middle.
    const int text_width = QFontMetrics(dropdown->font()).horizontalAdvance(QStringLiteral("Deutsch"));
    // The middle of the 180 pixels is 90, and a shift of 8 puts the centre of the text at 82. A
    // text 50 wide would start at 82 - 25 = 57.
    const int text_left = 90 - RoundedDropdown::TEXT_SHIFT - text_width / 2;
    EXPECT_GT(light_pixels_in(closed, QRect(text_left, 5, text_width, 20)), 10);
    // The area starts at x = 8, past the outline, and ends four columns short of the text. If the
    // text began at 57, it would cover x 8 to 52, which leaves room for a glyph that reaches
    // slightly over its edge.
    EXPECT_EQ(light_pixels_in(closed, QRect(8, 5, text_left - 12, 20)), 0) << "nothing left of the text";
    EXPECT_GE(fg_pixels_in(closed, QRect(text_left, 5, text_width, 20)), 1);

    send_enter(dropdown);
    EXPECT_TRUE(dropdown->hovering());
    EXPECT_EQ(pixel(dropdown, 4, mid), palette_color("sidebar_active_bg")) << "hover fill";
    send_leave(dropdown);
    EXPECT_EQ(pixel(dropdown, 4, mid), palette_color("card_bg"));

    // A write by the owner redraws the field.
    variable_->set(QStringLiteral("A much longer value"));
    // The pointer has left by now, as in the first picture, so the difference comes from the text
    // and not from the hover fill.
    EXPECT_NE(dropdown->grab().toImage(), closed);
    // The order is outer, fill, text, border. As no hover colour is passed, the one from
    // construction gives way to the border colour.
    dropdown->set_colors(palette_color("bg"), palette_color("accent"), palette_color("fg"), palette_color("ok"));
    EXPECT_EQ(pixel(dropdown, 4, mid), palette_color("accent"));
    EXPECT_EQ(pixel(dropdown, 0, 0), palette_color("bg"));
    send_enter(dropdown);
    EXPECT_EQ(pixel(dropdown, 4, mid), palette_color("ok")) << "hover defaults to the border colour";
}

// Follows a mouse pick from start to end: the place and size of the list, its painted frame, the
// rows lighting up, then the click that writes the value and runs the callbacks.
TEST_F(DrawnDropdown, ClickOpensAListAsWideAsTheFieldRightBelowIt) {
    RoundedDropdown* dropdown = add_dropdown();
    // The real pointer on the field, where the click is: the list opens below it.
    QCursor::setPos(dropdown->mapToGlobal(dropdown->rect().center()));
    settle();
    QTest::mouseClick(dropdown, Qt::LeftButton);
    DropdownPopup* popup = dropdown->popup();
    ASSERT_NE(popup, nullptr);
    // Position, size and pixels are read only once the window system has the list on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    // The list starts 2 pixels under the lower edge of the field, with the left edges in line.
    EXPECT_EQ(popup->pos(), dropdown->mapToGlobal(QPoint(0, dropdown->height() + 2)));
    EXPECT_EQ(popup->width(), dropdown->width());
    ASSERT_EQ(popup->row_count(), 4);
    const int row_height = QFontMetrics(dropdown->font()).height() + 2 * DropdownPopup::_ROW_PADY;
    // The 3 is one pixel each for the top border, the spacer and the bottom border. Rows of 20
    // pixels would make a height of 83.
    EXPECT_EQ(popup->height(), 3 + 4 * row_height) << "border, spacer, rows, border";
    EXPECT_EQ(popup->current(), -1) << "no mark on the current value when the mouse opened it";

    const QImage list = popup->grab().toImage();
    EXPECT_EQ(list.pixelColor(0, 10), palette_color("border")) << "1-pixel frame";
    EXPECT_EQ(list.pixelColor(popup->width() - 1, 10), palette_color("border"));
    // Row 0 of the picture is the frame, so y = 1 is the one-pixel spacer above the first value.
    EXPECT_EQ(list.pixelColor(2, 1), palette_color("card_bg")) << "spacer row";
    for (int i = 0; i < popup->row_count(); ++i) {
        EXPECT_EQ(popup->row(i)->value(), LANGUAGES[i]);
        // The frame takes one pixel on the left and one on the right.
        EXPECT_EQ(popup->row(i)->width(), dropdown->width() - 2);
    }

    // Rows light up under the pointer, one at a time.
    DropdownRow* row = popup->row(2);
    send_enter(row);
    EXPECT_EQ(pixel(row, 3, 3), palette_color("sidebar_active_bg"));
    // Row 2 gets no leave event before this, so moving the mark to row 3 has to clear row 2 as
    // well.
    send_enter(popup->row(3));
    EXPECT_EQ(pixel(row, 3, 3), palette_color("card_bg"));
    send_leave(popup->row(3));
    // With the pointer off the rows no value is marked, just as after the opening click.
    EXPECT_EQ(popup->current(), -1);

    QTest::mouseClick(row, Qt::LeftButton);
    wait_closed(dropdown);
    EXPECT_EQ(dropdown->value(), QStringLiteral("Español"));
    EXPECT_EQ(calls_, (std::vector<std::string>{"first:Español", "second"})) << "callbacks after the write, in order";
}

// Row 1 is Deutsch, the value already set. A pick counts as a pick even when nothing changes, so
// code bound with bind_select must cope with being told the same value again.
TEST_F(DrawnDropdown, PickingTheShownValueStillClosesAndRunsTheCallbacks) {
    RoundedDropdown* dropdown = add_dropdown();
    QTest::mouseClick(dropdown, Qt::LeftButton);
    ASSERT_NE(dropdown->popup(), nullptr);
    QTest::mouseClick(dropdown->popup()->row(1), Qt::LeftButton);
    wait_closed(dropdown);
    EXPECT_EQ(dropdown->value(), QStringLiteral("Deutsch"));
    EXPECT_EQ(calls_, (std::vector<std::string>{"first:Deutsch", "second"}));
}

TEST_F(DrawnDropdown, ASecondClickOnTheFieldClosesTheListWithoutPicking) {
    RoundedDropdown* dropdown = add_dropdown();
    QTest::mouseClick(dropdown, Qt::LeftButton);
    ASSERT_NE(dropdown->popup(), nullptr);
    // The next click goes through the window system, so the list has to be on screen to receive
    // it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dropdown->popup()));
    // Through the window system, as a user's click arrives: the open list sees it first.
    QTest::mouseClick(dropdown->window()->windowHandle(), Qt::LeftButton, {},
                      dropdown->mapTo(dropdown->window(), QPoint(20, 15)));
    wait_closed(dropdown);
    // Gives a late reopening the chance to happen; checking right after the close could miss it.
    settle();
    EXPECT_EQ(dropdown->popup(), nullptr) << "the click must not open it again";
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(dropdown->value(), QStringLiteral("Deutsch"));
}

// Rows are made when the list opens. New values given meanwhile leave the open list as it is and
// appear at the next opening.
TEST_F(DrawnDropdown, EmptyValuesOpenOnlyTheSpacerAndNewValuesWaitForTheNextOpening) {
    // An empty list and an empty value: the popup still opens, with its two borders and the
    // spacer, 3 pixels in all.
    RoundedDropdown* dropdown = add_dropdown({}, {});
    QTest::mouseClick(dropdown, Qt::LeftButton);
    ASSERT_NE(dropdown->popup(), nullptr);
    EXPECT_EQ(dropdown->popup()->row_count(), 0);
    EXPECT_EQ(dropdown->popup()->height(), 3);
    dropdown->set_values({QStringLiteral("One"), QStringLiteral("Two")});
    EXPECT_EQ(dropdown->popup()->row_count(), 0) << "an open list keeps its rows";
    dropdown->close_popup();
    // The old list must be gone before the next opening, or popup() could still return the one
    // without rows.
    wait_closed(dropdown);
    dropdown->open_popup(false);
    ASSERT_NE(dropdown->popup(), nullptr);
    EXPECT_EQ(dropdown->popup()->row_count(), 2);
}

// Seven keys open the list, and each one marks the current value, row 1, whereas a mouse click
// leaves current() at -1. Plain Down and Up also just open it and do not change the value.
TEST_F(DrawnDropdown, EveryOpeningKeyOpensWithTheCurrentValueMarked) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {{"Space", Qt::Key_Space, {}},
                          {"Return", Qt::Key_Return, {}},
                          {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
                          {"Alt+Down", Qt::Key_Down, Qt::AltModifier},
                          {"F4", Qt::Key_F4, {}},
                          {"Down", Qt::Key_Down, {}},
                          {"Up", Qt::Key_Up, {}}};
    RoundedDropdown* dropdown = add_dropdown();
    // All cases share one dropdown, so each pass has to end with the list closed and the value
    // unchanged for the next to start alike.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the focus back to the text box and in again by Tab, so every pass meets a freshly
        // shown focus ring.
        tab_to(dropdown);
        ASSERT_NE(shown_focus_ring(dropdown), nullptr) << "Tab shows the focus ring";
        QTest::keyClick(dropdown, c.key, c.modifiers);
        ASSERT_NE(dropdown->popup(), nullptr);
        EXPECT_EQ(dropdown->popup()->current(), 1) << "Deutsch marked";
        EXPECT_EQ(pixel(dropdown->popup()->row(1), 3, 3), palette_color("sidebar_active_bg"));
        // Sent to the list, which handles the keys while it is open; the opening key went to the
        // field.
        QTest::keyClick(dropdown->popup(), Qt::Key_Escape);
        wait_closed(dropdown);
        EXPECT_EQ(dropdown->value(), QStringLiteral("Deutsch")) << "Escape picks nothing";
    }
    // Seven openings, each left with Escape, must not have run a callback.
    EXPECT_TRUE(calls_.empty());
}

TEST_F(DrawnDropdown, ArrowsMoveAndEnterPicks) {
    RoundedDropdown* dropdown = add_dropdown();
    tab_to(dropdown);
    QTest::keyClick(dropdown, Qt::Key_Space);
    DropdownPopup* popup = dropdown->popup();
    ASSERT_NE(popup, nullptr);
    // Starts from row 1, marked by the opening. Down goes to 2 and 3 and then stays at 3; Home
    // goes to 0, where Up stays; End goes to 3 and Up to 2. The mark stops at both ends and does
    // not wrap.
    const struct {
        Qt::Key key;
        int current;
    } moves[] = {{Qt::Key_Down, 2}, {Qt::Key_Down, 3}, {Qt::Key_Down, 3}, {Qt::Key_Home, 0},
                 {Qt::Key_Up, 0},   {Qt::Key_End, 3},  {Qt::Key_Up, 2}};
    for (const auto& move : moves) {
        QTest::keyClick(popup, move.key);
        EXPECT_EQ(popup->current(), move.current) << QTest::toString(move.key);
    }
    // A letter jumps to the next value starting with it.
    QTest::keyClick(popup, Qt::Key_F, Qt::NoModifier);
    EXPECT_EQ(popup->current(), 3);
    QTest::keyClick(popup, Qt::Key_E, Qt::NoModifier);
    // The search starts after the current row and wraps round: from 3 the next E is English at 0.
    EXPECT_EQ(popup->current(), 0);
    QTest::keyClick(popup, Qt::Key_E, Qt::NoModifier);
    // The same letter again moves on from the current match, from 0 to Español at 2, so repeated
    // presses step through the values that share a first letter.
    EXPECT_EQ(popup->current(), 2);
    QTest::keyClick(popup, Qt::Key_Return);
    wait_closed(dropdown);
    EXPECT_EQ(dropdown->value(), QStringLiteral("Español"));
    EXPECT_EQ(calls_, (std::vector<std::string>{"first:Español", "second"}));
    // Lets focus changes that follow the closing take effect before the focus is checked.
    settle();
    EXPECT_TRUE(dropdown->hasFocus()) << "the keyboard stays on the field after a pick";
}

}  // namespace
}  // namespace velno
