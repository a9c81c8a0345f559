// Where the wrapping row puts widgets of known sizes at several widths.

#include "ui/widgets/wrapping_row_layout.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <vector>

namespace velno {
namespace {

TEST(WrappingRowLayout, ItemsGoOnInANewLineOnlyWhenTheNextOneWouldNotFit) {
    QWidget row;
    auto* layout = new WrappingRowLayout(&row, 8);
    std::vector<QWidget*> items;
    for (const int width : {100, 60, 120}) {
        auto* item = new QWidget(&row);
        item->setFixedSize(width, 30);
        layout->addWidget(item);
        items.push_back(item);
    }
    const struct {
        int width;
        std::vector<QPoint> places;
        int height;
    } cases[] = {
        {400, {{0, 0}, {108, 0}, {176, 0}}, 30},   // all in one line, 8 px apart
        {296, {{0, 0}, {108, 0}, {176, 0}}, 30},   // exactly the line's width
        {295, {{0, 0}, {108, 0}, {0, 38}}, 68},    // one pixel short: the last goes below
        {170, {{0, 0}, {108, 0}, {0, 38}}, 68},
        {150, {{0, 0}, {0, 38}, {0, 76}}, 106},
        {50, {{0, 0}, {0, 38}, {0, 76}}, 106},     // too wide alone: each still on its own line
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout->heightForWidth(c.width), c.height) << c.width;
        layout->setGeometry(QRect(0, 0, c.width, c.height));
        for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]->pos(), c.places[i]) << c.width << " item " << i;
    }
    EXPECT_EQ(layout->sizeHint(), QSize(296, 30)) << "one line";
    EXPECT_EQ(layout->minimumSize(), QSize(120, 30)) << "the widest item";

    items[1]->hide();
    layout->setGeometry(QRect(0, 0, 240, 30));
    EXPECT_EQ(items[2]->pos(), QPoint(108, 0)) << "a hidden item takes no room";
}

}  // namespace
}  // namespace velno
