// RoundedCard on screen: its outline, fill and corners, and how it sizes its content.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "ui/theme.h"
#include "ui/widgets/rounded_card.h"
#include "widget_host.h"

namespace velno {
namespace {

using testing::pixel;

using DrawnCard = testing::WidgetHost;

// The host gives the card its whole 200 by 100 area because the height is not fixed. The content
// margin of 12 leaves a band of fill between outline and content, which is what the pixel at x = 6
// reads.
TEST_F(DrawnCard, CardDrawsItsOutlineInsideTheOuterColourWithRoundedCorners) {
    const QColor outer = palette_color("bg");
    const QColor fill = palette_color("danger");
    const QColor border = palette_color("accent");
    auto* card = new RoundedCard(host_.get(), outer, fill, border,
                                 {.radius = 10, .fixed_height = false, .content_margin = 12});
    card->pack(layout_);
    show_host(200, 100);
    // The coordinates below are worked out for exactly this size, so another size ends the test
    // here.
    ASSERT_EQ(card->size(), QSize(200, 100));

    EXPECT_EQ(pixel(card, 0, 0), outer) << "outside the outline";
    EXPECT_EQ(pixel(card, 100, 0), outer) << "the outline starts at y = 1";
    EXPECT_EQ(pixel(card, 100, 1), border) << "top edge";
    EXPECT_EQ(pixel(card, 1, 50), border) << "left edge";
    // The outline runs from 1 to width - 1 and from 1 to height - 1. Column 0 and row 0 therefore
    // show the outer colour, while the last column and row belong to the outline.
    EXPECT_EQ(pixel(card, 199, 50), border) << "right edge at width - 1";
    EXPECT_EQ(pixel(card, 100, 99), border) << "bottom edge at height - 1";
    // With radius 10 the top left arc is centred on (11, 11). The point (2, 2) is about 12.7 away
    // from it, so it falls outside the curve.
    EXPECT_EQ(pixel(card, 2, 2), outer) << "a rounded corner shows the outer colour";
    EXPECT_EQ(pixel(card, 6, 50), fill) << "between the outline and the inset content";
    EXPECT_EQ(pixel(card, 100, 50), palette_color("card_bg")) << "the CardRow content frame";
    // 200 - 2 * 12 = 176 and 100 - 2 * 12 = 76.
    EXPECT_EQ(card->content()->geometry(), QRect(12, 12, 176, 76)) << "content inset and stretched";

    card->set_colors(palette_color("sidebar_bg"), palette_color("ok"), palette_color("warn"));
    EXPECT_EQ(pixel(card, 0, 0), palette_color("sidebar_bg"));
    EXPECT_EQ(pixel(card, 6, 50), palette_color("ok"));
    EXPECT_EQ(pixel(card, 100, 1), palette_color("warn"));
}

// A side of 2 leaves the outline no room: it would run from 1 to 2 - 1 = 1. The fill and outline
// colours must then be missing from every pixel, and just the outer colour and the content frame
// may show. Both directions are tried.
TEST_F(DrawnCard, CardTooSmallToLayOutDrawsOnlyItsBackground) {
    for (const QSize size : {QSize(2, 40), QSize(40, 2)}) {
        // Has no parent and is not shown; grab() renders a hidden widget too.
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

// Built without options, the card takes its height from its content: the visible rows plus 8 above
// and 8 below. The stretch under it takes up the rest of the 400 pixels of the host.
TEST_F(DrawnCard, FixedHeightCardFollowsItsContentAndWidth) {
    auto* card = new RoundedCard(host_.get(), palette_color("bg"), palette_color("card_bg"), palette_color("border"));
    card->pack(layout_);
    layout_->addStretch(1);
    auto* first = new QLabel(QStringLiteral("Row"), card->content());
    first->setFixedHeight(40);
    card->content_layout()->addWidget(first);
    show_host(300, 400);
    EXPECT_EQ(card->height(), 40 + 2 * 8) << "content plus the vertical padding";
    EXPECT_EQ(card->content()->geometry(), QRect(0, 0, 300, 56));
    // 300 - 2 * 10 = 280 wide. The padding lies inside the content widget, which itself fills the
    // card from edge to edge.
    EXPECT_EQ(first->geometry(), QRect(10, 8, 280, 40)) << "horizontal padding 10, vertical 8";

    auto* second = new QLabel(QStringLiteral("Another row"), card->content());
    second->setFixedHeight(30);
    card->content_layout()->addWidget(second);
    // Lets the pending layout work run; the card's height is read only after that.
    settle();
    EXPECT_EQ(card->height(), 40 + 30 + 16) << "the card grows with its content";

    // A hidden widget takes no room in a Qt layout, so the height falls back to 40 + 16 = 56
    // although the label still exists.
    second->hide();
    settle();
    EXPECT_EQ(card->height(), 56) << "and shrinks with it";

    host_->resize(240, 400);
    settle();
    EXPECT_EQ(card->content()->width(), 240);
}

}  // namespace
}  // namespace velno
