// Where a modal window of the main window goes: centred on it, never narrower than
// its minimum, never above or left of the screen's origin.

#include "ui/modal_placement.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

namespace velno {
namespace {

TEST(ModalPlacement, CentredOnTheMainWindowWithTheMinimumSizeAndNeverOffTheOrigin) {
    const struct {
        QRect main;
        QSize content;  // what the window asks for
        int min_width, min_height;
        QRect expected;
    } cases[] = {
        {{100, 50, 960, 860}, {300, 200}, 420, 0, {370, 380, 420, 200}},  // widened to the minimum
        {{100, 50, 960, 860}, {500, 300}, 420, 460, {330, 250, 500, 460}},
        {{0, 0, 961, 861}, {420, 200}, 420, 0, {270, 330, 420, 200}},  // halves rounded down
        {{10, 10, 300, 200}, {420, 400}, 420, 0, {0, 0, 420, 400}},  // wider than the main window: at 0, not below
        {{200, 20, 301, 200}, {420, 400}, 420, 0, {140, 0, 420, 400}},  // -59.5 rounds down to -60
    };
    for (const auto& c : cases) {
        QWidget main;
        main.setGeometry(c.main);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* content = new QWidget(&window);
        content->setFixedSize(c.content);
        layout->addWidget(content);
        place_centred_over(&window, &main, c.min_width, c.min_height);
        EXPECT_EQ(window.geometry(), c.expected) << c.main.x() << "," << c.main.y();
    }
}

TEST(ModalPlacement, WithoutAParentTheWindowIsOnlySized) {
    QWidget window;
    window.move(33, 44);
    place_centred_over(&window, nullptr, 460);
    EXPECT_EQ(window.pos(), QPoint(33, 44));
    EXPECT_GE(window.width(), 460);
}

}  // namespace
}  // namespace velno
