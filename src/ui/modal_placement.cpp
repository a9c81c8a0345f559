#include "ui/modal_placement.h"

#include <algorithm>

#include <QWidget>

namespace velno {
namespace {

// Half of `value`, rounded down also for a negative value (a window wider than the
// main window).
int half_rounded_down(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

}  // namespace

void place_centred_over(QWidget* window, QWidget* parent, int min_width, int min_height) {
    window->adjustSize();
    const QSize requested = window->sizeHint();
    const int width = std::max(requested.width(), min_width);
    const int height = std::max(requested.height(), min_height);
    window->resize(width, height);
    if (!parent) return;
    // A window of fixed size keeps it.
    const QSize size = window->size();
    const QRect main = parent->window()->geometry();
    const int x = main.left() + half_rounded_down(main.width() - size.width());
    const int y = main.top() + half_rounded_down(main.height() - size.height());
    window->move(std::max(0, x), std::max(0, y));
}

}  // namespace velno
