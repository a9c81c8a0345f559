/*
 * Places items left to right at their preferred sizes and starts a new line when the next one
 * would cross the right edge. One routine walks the items both for measuring and for placing, so
 * the height reported for a width follows the same line breaks as the final layout. The layout
 * owns its items until they are taken out, and empty items use neither room nor spacing.
 */
#include "ui/widgets/wrapping_row_layout.h"

#include <QWidget>

#include <algorithm>

namespace velno {

WrappingRowLayout::WrappingRowLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

WrappingRowLayout::~WrappingRowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrappingRowLayout::addItem(QLayoutItem* item) { items_.append(item); }

int WrappingRowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* WrappingRowLayout::itemAt(int index) const {
    // Qt walks a layout by raising the index until it gets null, so an index out of range must be
    // answered, not asserted.
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* WrappingRowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations WrappingRowLayout::expandingDirections() const { return {}; }

bool WrappingRowLayout::hasHeightForWidth() const { return true; }

// The height of 0 has no effect: arrange() reads only the position and width.
int WrappingRowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// Prefers everything on one line: widths 50 and 30 with spacing 8 ask for 88 plus margins.
QSize WrappingRowLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        width += (width > 0 ? spacing() : 0) + size.width();
        height = std::max(height, size.height());
    }
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

QSize WrappingRowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void WrappingRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        // A new line, unless this is the line's first item (which stays even when it
        // is wider than the whole width).
        if (x > area.x() && x + size.width() > area.right() + 1) {
            // QRect::right() is left + width - 1, hence the + 1 above. In a width of 100 with
            // spacing 8, items of 60 and 32 just fit (68 + 32 = 100), while 60 and 33 wrap.
            x = area.x();
            y += line_height + spacing();
            line_height = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + spacing();
        line_height = std::max(line_height, size.height());
    }
    // The top margin is already in y, so only the last line's height and the bottom margin are
    // added.
    return y + line_height - rect.y() + contentsMargins().bottom();
}

}  // namespace velno
