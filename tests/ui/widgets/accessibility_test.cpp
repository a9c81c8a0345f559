// Keyboard and screen-reader use of the drawn controls: each one is reached by Tab,
// shows the accent focus ring, acts on Space and Enter as on a click, and tells Qt's
// accessibility layer its role and name.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>

#include "ui/theme.h"
#include "ui/widgets/dropdown_popup.h"
#include "ui/pages/provider_row.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/rounded_card.h"
#include "ui/widgets/rounded_dropdown.h"
#include "ui/widgets/toggle_switch.h"
#include "widget_host.h"

namespace velno {
namespace {

using Accessible = testing::WidgetHost;

// One entry of the table the tests loop over. Tests compare acted() before and after an input,
// never with a fixed total, so a counter that keeps growing needs no reset. The switch and the
// dropdown report a state, 0 or 1, and their reset has to bring it back to 0 or the next "before +
// 1" could not be met.
struct Control {
    QWidget* widget;
    QAccessible::Role role;
    QString name;
    // How often the control acted (ran its command, flipped, opened).
    std::function<int()> acted;
    // Undoes what acting left open, so the next key starts from the same place.
    std::function<void()> reset = [] {};
};

// A text box first, then one of each control: Tab must walk through them in order.
class AccessibleControls : public Accessible {
protected:
    // Each test that uses controls_ calls this itself, before anything else. The controls are
    // created, laid out and listed in the same order. Tab follows the order in which they joined
    // the window, and the tests compare it with the order of the list, so a new control has to go
    // into the same place in both.
    void build() {
        // Room around the controls for their rings, as every page leaves.
        layout_->setContentsMargins(8, 8, 8, 8);
        layout_->setSpacing(8);
        first_ = new QLineEdit(host_.get());
        layout_->addWidget(first_);

        auto* button = new RoundedButton(host_.get(), QStringLiteral("Save"), palette_color("bg"),
                                         {.command = [this] { ++button_runs_; },
                                          .bg = palette_color("accent"),
                                          .fg = palette_color("accent_fg"),
                                          .border = palette_color("accent")});
        layout_->addWidget(button, 0, Qt::AlignLeft);

        // The fixture keeps its own share of the variable, so a test can read a flip and undo it
        // without going through the widget.
        switch_variable_ = std::make_shared<BoolVariable>(false);
        auto* toggle = new ToggleSwitch(host_.get(), switch_variable_, {.bg = palette_color("bg")});
        toggle->setAccessibleName(QStringLiteral("Launch at login"));
        layout_->addWidget(toggle, 0, Qt::AlignLeft);

        auto* card = new RoundedCard(host_.get(), palette_color("bg"), palette_color("card_bg"), palette_color("border"));
        // The card gets no accessible name of its own. The name expected below, "Local -
        // Lightweight, Active", is the text of these two labels in order, joined with a comma.
        card->content_layout()->addWidget(new QLabel(QStringLiteral("Local - Lightweight")));
        card->content_layout()->addWidget(new QLabel(QStringLiteral("Active")));
        card->set_command([this] { ++card_runs_; });
        layout_->addWidget(card);

        // No parent is passed here. The link joins the host when the layout takes it, which puts
        // it after the card and before the dropdown in the Tab order.
        auto* link = new LinkLabel(QStringLiteral("Get API key"), [this] { ++link_runs_; });
        layout_->addWidget(link, 0, Qt::AlignLeft);

        // Starts on the second choice, so that picking the first one in StatesFollowTheControls
        // changes the value.
        auto* dropdown = new RoundedDropdown(host_.get(), {QStringLiteral("Friendly"), QStringLiteral("Formal")},
                                             palette_color("bg"),
                                             {.textvariable = std::make_shared<TextVariable>(QStringLiteral("Formal"))});
        dropdown->setAccessibleName(QStringLiteral("Rephrase tone"));
        layout_->addWidget(dropdown, 0, Qt::AlignLeft);

        row_ = new ProviderRow(host_.get(), QStringLiteral("Speech - Balanced"), [this] { ++row_runs_; });
        // The subtitle is part of the name the row is expected to report: title, comma, subtitle.
        row_->set_subtitle(QStringLiteral("Any hardware"));
        layout_->addWidget(row_);
        layout_->addStretch();

        // Some tests pick entries by position and cast them: 0 is the button, 1 the switch, 4 the
        // dropdown. Inserting an entry before those means changing the indexes too.
        controls_ = {
            {button, QAccessible::Button, QStringLiteral("Save"), [this] { return button_runs_; }},
            {toggle, QAccessible::CheckBox, QStringLiteral("Launch at login"),
             [this] { return switch_variable_->get() ? 1 : 0; }, [this] { switch_variable_->set(false); }},
            {card, QAccessible::Button, QStringLiteral("Local - Lightweight, Active"), [this] { return card_runs_; }},
            {link, QAccessible::Link, QStringLiteral("Get API key"), [this] { return link_runs_; }},
            {dropdown, QAccessible::ComboBox, QStringLiteral("Rephrase tone"),
             [dropdown] { return dropdown->popup() ? 1 : 0; },
             [dropdown] {
                 dropdown->close_popup();
                 // popup() may stay set for a while after the close request, so this polls until
                 // it is null. Going on earlier would let the next acted() start at 1 instead of
                 // 0.
                 QTRY_VERIFY_WITH_TIMEOUT(dropdown->popup() == nullptr, 5000);
             }},
            {row_, QAccessible::RadioButton, QStringLiteral("Speech - Balanced, Any hardware"),
             [this] { return row_runs_; }},
        };
        show_host(360, 480);
        // Focus and key checks need the host to be the active window, so this comes last, once the
        // controls are in place and shown.
        activate_host();
    }

    // The widgets pointed to here and in controls_ belong to the host, which deletes them as its
    // children.
    QLineEdit* first_ = nullptr;
    std::vector<Control> controls_;
    std::shared_ptr<BoolVariable> switch_variable_;
    // The counters are raised by the commands set in build(). They start at zero in each test,
    // because the framework makes a new fixture object for each one.
    int button_runs_ = 0;
    int card_runs_ = 0;
    int link_runs_ = 0;
    ProviderRow* row_ = nullptr;
    int row_runs_ = 0;
};

TEST_F(AccessibleControls, EachControlHasItsRoleAndName) {
    build();
    for (const Control& control : controls_) {
        SCOPED_TRACE(control.name.toStdString());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control.widget);
        // A fatal check, because the lines below dereference the pointer. The same goes for the
        // action interface further down.
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), control.role);
        EXPECT_EQ(accessible->text(QAccessible::Name), control.name);
        EXPECT_TRUE(accessible->state().focusable);
        ASSERT_NE(accessible->actionInterface(), nullptr);
        EXPECT_FALSE(accessible->actionInterface()->actionNames().isEmpty()) << "a default action to press";
    }
}

TEST_F(AccessibleControls, TabWalksThroughThemInOrderShowingTheAccentRing) {
    build();
    // Starting on the text box makes the first Tab land on the first entry of controls_.
    first_->setFocus(Qt::OtherFocusReason);
    for (const Control& control : controls_) {
        SCOPED_TRACE(control.name.toStdString());
        // The key goes to whatever holds the focus, so each round continues where the last one
        // ended. One wrong stop would spoil all later rounds, hence the fatal check on hasFocus().
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settle();
        ASSERT_TRUE(control.widget->hasFocus());
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(control.widget)->state().focused);
        // The ring sits in the 3 pixels around the control, drawn over the host.
        ASSERT_NE(shown_focus_ring(control.widget), nullptr);
        // The host is grabbed rather than the control, since the ring lies outside the control's
        // own rectangle.
        const QImage host = host_->grab().toImage();
        const QRect r = control.widget->geometry();
        const int y = r.center().y();
        // Both samples hit the middle of the three ring pixels. QRect::right() is the last column
        // inside, so a control at x 8 that is 100 wide has left 8 and right 107. The samples are
        // at 6, out of 5 to 7, and at 109, out of 108 to 110.
        EXPECT_EQ(host.pixelColor(r.left() - 2, y), palette_color("accent")) << "ring left of the control";
        EXPECT_EQ(host.pixelColor(r.right() + 2, y), palette_color("accent")) << "ring right of the control";
    }
    // By now each control has had the focus once. The search also finds hidden rings, so a control
    // that made a second one, or a ring on the text box, would raise the count.
    EXPECT_EQ(controls_.front().widget->parentWidget()->findChildren<FocusRing*>().size(), controls_.size())
        << "one ring per control, made once";
    for (const Control& control : controls_) {
        if (!control.widget->hasFocus()) {
            EXPECT_EQ(shown_focus_ring(control.widget), nullptr) << "only the focused control shows its ring";
        }
    }
}

TEST_F(AccessibleControls, SpaceAndEnterActAsAClickAndSoDoesTheAccessibleAction) {
    build();
    for (const Control& control : controls_) {
        SCOPED_TRACE(control.name.toStdString());
        // Key_Return is the main Enter key and Key_Enter the one on the number pad; Qt reports
        // them as different keys.
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            // The focus is set again for each key, because acting can move it, as the dropdown's
            // open list does.
            control.widget->setFocus(Qt::TabFocusReason);
            const int before = control.acted();
            QTest::keyClick(control.widget, key);
            EXPECT_EQ(control.acted(), before + 1) << QTest::toString(key);
            control.reset();
        }
        // A key with a modifier, or another key, does nothing.
        control.widget->setFocus(Qt::TabFocusReason);
        // Read again after the last reset. For the button it is 3 after the three keys, stays 3
        // through the ignored ones and becomes 4 with the action below. For the switch it is 0, 0
        // and then 1.
        const int before = control.acted();
        QTest::keyClick(control.widget, Qt::Key_Space, Qt::ControlModifier);
        QTest::keyClick(control.widget, Qt::Key_A);
        EXPECT_EQ(control.acted(), before);

        QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(control.widget)->actionInterface();
        actions->doAction(actions->actionNames().front());
        EXPECT_EQ(control.acted(), before + 1) << "the screen reader's default action";
        control.reset();
    }
}

TEST_F(AccessibleControls, StatesFollowTheControls) {
    build();
    // The interface is fetched once and asked again after each change, so its states have to be
    // read from the live widget, not copied when it was made.
    QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(controls_[1].widget);
    EXPECT_TRUE(toggle->state().checkable);
    EXPECT_FALSE(toggle->state().checked);
    switch_variable_->set(true);
    EXPECT_TRUE(toggle->state().checked) << "a write by the owner shows";
    QAccessibleInterface* provider_row = QAccessible::queryAccessibleInterface(row_);
    EXPECT_FALSE(provider_row->state().checked);
    // Marks the row as chosen directly, without running its command.
    row_->set_dot(true, get_palette());
    EXPECT_TRUE(provider_row->state().checked) << "the chosen row reads as checked";

    auto* dropdown = static_cast<RoundedDropdown*>(controls_[4].widget);
    QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(dropdown);
    EXPECT_EQ(combo->text(QAccessible::Value), QStringLiteral("Formal"));
    EXPECT_TRUE(combo->state().collapsed);
    dropdown->open_popup(false);
    EXPECT_TRUE(combo->state().expanded);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(dropdown->popup());
    EXPECT_EQ(list->role(), QAccessible::List);
    // Rows follow the order of the choices, so row 0 is "Friendly" while the current value is
    // "Formal".
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(dropdown->popup()->row(0));
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Friendly"));
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Pressing the row also closes the list. The list and row interfaces belong to the popup, so
    // from here on only the dropdown and its own interface are used.
    QTRY_VERIFY_WITH_TIMEOUT(dropdown->popup() == nullptr, 5000);
    EXPECT_EQ(dropdown->value(), QStringLiteral("Friendly"));
    EXPECT_EQ(combo->text(QAccessible::Value), QStringLiteral("Friendly"));
}

TEST_F(AccessibleControls, ADisabledButtonIsSkippedByTabAndIgnoresTheKeys) {
    build();
    auto* button = static_cast<RoundedButton*>(controls_[0].widget);
    button->configure({.state = ButtonState::Disabled});
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(button)->state().disabled);
    first_->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(first_, Qt::Key_Tab);
    EXPECT_TRUE(controls_[1].widget->hasFocus()) << "Tab goes past the disabled button to the switch";
    // Sent straight to the button although the switch has the focus, to show that the button
    // itself ignores the key.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(button_runs_, 0);

    button->configure({.state = ButtonState::Normal});
    first_->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(first_, Qt::Key_Tab);
    EXPECT_TRUE(button->hasFocus()) << "normal again: reachable again";
}

TEST_F(AccessibleControls, AClickNeitherTakesTheFocusNorShowsTheRing) {
    build();
    first_->setFocus(Qt::OtherFocusReason);
    for (const Control& control : controls_) {
        if (control.role == QAccessible::ComboBox) continue;  // its list takes the focus while open
        SCOPED_TRACE(control.name.toStdString());
        // Five pixels from the left edge at half height lies inside narrow and full-width controls
        // alike.
        QTest::mouseClick(control.widget, Qt::LeftButton, {}, QPoint(5, control.widget->height() / 2));
        // Puts the switch back to off; for the others that are clicked here it does nothing.
        control.reset();
        EXPECT_TRUE(first_->hasFocus()) << "the text box keeps the keyboard";
        EXPECT_EQ(shown_focus_ring(control.widget), nullptr);
    }
    EXPECT_EQ(button_runs_, 1);
    EXPECT_EQ(card_runs_, 1);
    EXPECT_EQ(link_runs_, 1);
}

// Uses the plain host without build(), so no text box comes first and the Copy button is the first
// widget that can take the focus.
TEST_F(Accessible, AnOpeningWindowGivesItsFirstControlTheFocusWithoutTheRing) {
    layout_->setContentsMargins(8, 8, 8, 8);
    layout_->setSpacing(8);
    auto* copy = new RoundedButton(host_.get(), QStringLiteral("Copy"), palette_color("bg"), {.command = [] {}});
    auto* close = new RoundedButton(host_.get(), QStringLiteral("Close"), palette_color("bg"), {.command = [] {}});
    layout_->addWidget(copy, 0, Qt::AlignLeft);
    layout_->addWidget(close, 0, Qt::AlignLeft);
    show_host(200, 120);
    activate_host();
    ASSERT_TRUE(copy->hasFocus()) << "the window hands its first control the focus";
    EXPECT_EQ(shown_focus_ring(copy), nullptr) << "nobody used the keyboard yet";

    QTest::keyClick(copy, Qt::Key_Tab);
    ASSERT_TRUE(close->hasFocus());
    EXPECT_NE(shown_focus_ring(close), nullptr);

    // Another window takes the focus and gives it back: the ring comes back with it.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    // Activation is up to the window system and takes time. Checking the ring before the other
    // window is active could still find it shown.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(shown_focus_ring(close), nullptr);
    activate_host();
    // Qt remembers the focus widget of each window, so activating the host returns the focus to
    // Close. The ring is expected this time, unlike at the first opening, because Tab had put the
    // focus there before.
    ASSERT_TRUE(close->hasFocus());
    EXPECT_NE(shown_focus_ring(close), nullptr);
}

}  // namespace
}  // namespace velno
