// The palette's tick box on screen: visible on the dark background in every state,
// and a disabled box says so in its text.

#include "ui/widgets/check_box_look.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>

#include "ui/theme.h"
#include "widget_host.h"

namespace velno {
namespace {

using PaletteCheckBox = testing::WidgetHost;

// The indicator's rectangle inside the box's own image.
QRect indicator_of(QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
}

TEST_F(PaletteCheckBox, TheBoxShowsItsOutlineFillAndTickInThePalette) {
    QCheckBox unticked(QStringLiteral("Español"), host_.get());
    QCheckBox ticked(QStringLiteral("Français"), host_.get());
    ticked.setChecked(true);
    QCheckBox locked(QStringLiteral("English"), host_.get());
    locked.setChecked(true);
    locked.setEnabled(false);
    for (QCheckBox* box : {&unticked, &ticked, &locked}) {
        apply_check_box_look(box);
        layout_->addWidget(box);
    }
    show_host(200, 100);

    const QRect plain = indicator_of(&unticked);
    const QImage empty = unticked.grab().toImage();
    EXPECT_EQ(empty.pixelColor(plain.left(), plain.center().y()), palette_color("muted")) << "its outline";
    EXPECT_EQ(empty.pixelColor(plain.center()), palette_color("card_bg"));

    const QImage tick = ticked.grab().toImage();
    const QRect marked = indicator_of(&ticked);
    EXPECT_EQ(tick.pixelColor(marked.left() + 2, marked.top() + 2), palette_color("accent"));
    int tick_pixels = 0;
    for (int y = marked.top(); y <= marked.bottom(); ++y)
        for (int x = marked.left(); x <= marked.right(); ++x)
            tick_pixels += tick.pixelColor(x, y) == palette_color("accent_fg");
    EXPECT_GT(tick_pixels, 3) << "a tick in the box";

    // Disabled: the box dimmed towards the background, the text muted.
    const QImage dimmed = locked.grab().toImage();
    const QColor corner = dimmed.pixelColor(indicator_of(&locked).left() + 2, indicator_of(&locked).top() + 2);
    EXPECT_NE(corner, palette_color("accent"));
    EXPECT_GT(corner.blue(), corner.red()) << "still the accent's hue";
    EXPECT_EQ(locked.palette().color(QPalette::WindowText), palette_color("muted"));
}

}  // namespace
}  // namespace velno
