// ToggleSwitch on screen: a press flips its variable, and it shows whatever the
// variable holds.

#include <gtest/gtest.h>

#include <QCursor>
#include <QTest>

#include <memory>
#include <vector>

#include "ui/theme.h"
#include "ui/widgets/bool_variable.h"
#include "ui/widgets/toggle_switch.h"
#include "widget_host.h"

namespace velno {
namespace {

using testing::pixel;

using DrawnSwitch = testing::WidgetHost;

// Presses ToggleSwitch widgets in a themed host and compares grabbed pixels with the expected
// colours. Switch and test share one BoolVariable: a press flips it and then runs the command,
// while a direct write changes only what is drawn.
TEST_F(DrawnSwitch, SwitchFlipsOnPressThenRunsItsCommand) {
    auto variable = std::make_shared<BoolVariable>(false);
    std::vector<bool> seen_by_command;
    // The command holds the test's locals by reference, while the toggle lives in the host until
    // the fixture is destroyed. Nothing may press it after the test body ends.
    auto* toggle = new ToggleSwitch(host_.get(), variable, {.command = [&] { seen_by_command.push_back(variable->get()); }});
    layout_->addWidget(toggle);
    show_host(100, 40);
    EXPECT_EQ(toggle->size(), QSize(40, 20));
    EXPECT_EQ(toggle->cursor().shape(), Qt::PointingHandCursor);

    QTest::mousePress(toggle, Qt::LeftButton);
    QTest::mouseRelease(toggle, Qt::LeftButton);
    // Still true after the release: if the release flipped as well, the variable would be back at
    // false.
    EXPECT_TRUE(variable->get());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(variable->get());
    EXPECT_EQ(seen_by_command, (std::vector<bool>{true, false})) << "the command sees the flipped value";

    variable->set(true);
    EXPECT_EQ(seen_by_command.size(), 2u) << "a write by the owner does not run the command";
}

TEST_F(DrawnSwitch, SwitchShowsItsVariableWhoeverWritesIt) {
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

    // No event round is needed before the next check, because pixel() grabs the widget and so
    // renders it anew.
    variable->set(true);
    EXPECT_EQ(pixel(toggle, right_knob, 11), QColor("#ffffff")) << "on: knob at the right";
    EXPECT_EQ(pixel(toggle, left_knob, 11), on);
    // Row 1 lies in the rim above the knob's side of the track, so the track colour shows there at
    // any knob position.
    EXPECT_EQ(pixel(toggle, left_knob, 1), on) << "the knob leaves a 2-pixel rim of track";

    // The colours go in as on, off and knob. The variable is still true, so the knob is at the
    // right and the off colour is not seen here.
    toggle->set_colors(palette_color("ok"), palette_color("danger"), palette_color("bg"));
    EXPECT_EQ(pixel(toggle, right_knob, 11), palette_color("bg"));
    EXPECT_EQ(pixel(toggle, left_knob, 11), palette_color("ok"));
    toggle->set_background(palette_color("sidebar_bg"));
    EXPECT_EQ(pixel(toggle, 0, 0), palette_color("sidebar_bg"));

    // A stack widget with a parent is fine here: it is destroyed before the host and takes itself
    // off the host's list of children.
    ToggleSwitch plain(host_.get(), std::make_shared<BoolVariable>(false));
    plain.resize(plain.size());
    EXPECT_EQ(pixel(&plain, 0, 0), QColor("#ffffff")) << "no background given: white";
    // At the default size of 40 by 20 the off knob fills the left 20 pixels, so x = 30 hits bare
    // track.
    EXPECT_EQ(pixel(&plain, 30, 10), QColor("#d1d5db")) << "default off colour";
}

}  // namespace
}  // namespace velno
