/*
 * Shows a column of value rows in a pop-up window and hands the text of the picked one to a
 * callback. Pointer and keys share one current index: both go through set_current, which lights
 * that row and unlights the others. A left click, Enter or Space, and the accessible press action
 * all end in pick_row. The closed signal hangs on the hide event, so the several ways of closing
 * need not emit it themselves.
 */
#include "ui/widgets/dropdown_popup.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/widgets/accessible_control.h"

namespace velno {

// The field is also the parent, so it outlives this window and can be asked for its accessible
// name on demand. Each row is told its position in rows_, which it later passes back to
// set_current and pick_row, so that order must not change afterwards.
DropdownPopup::DropdownPopup(QWidget* field, const QStringList& values, const DropdownColors& colors,
                             const QFont& font, std::function<void(const QString&)> on_pick)
    : QWidget(field, Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      field_(field),
      colors_(colors),
      on_pick_(std::move(on_pick)) {
    setFocusPolicy(Qt::StrongFocus);
    setFont(font);
    // The 1-pixel margin lets the border colour show around the rows; the first pixel
    // row inside is the spacer that gives the list the field's width.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 2, 1, 1);
    layout->setSpacing(0);
    for (int i = 0; i < values.size(); ++i) {
        rows_.push_back(new DropdownRow(this, values[i], colors_, font, i));
        layout->addWidget(rows_.back());
    }
    const int rows_height = [&] {
        int sum = 0;
        for (const DropdownRow* row : rows_) sum += row->sizeHint().height();
        return sum;
    }();
    // The 3 is the top margin of 2 plus the bottom margin of 1. With a font 17 pixels high a row
    // is 17 + 14 = 31, so three rows give 3 + 93 = 96. The width follows the field, however long
    // the values are.
    setFixedSize(field->width(), 3 + rows_height);
    describe_for_accessibility(this, {.role = QAccessible::List, .name = [this] { return field_->accessibleName(); }});
}

void DropdownPopup::set_current(int index) {
    // -1 is a valid argument and means that no row is lit; any other index outside the list is
    // ignored and leaves the current row as it was.
    if (index < -1 || index >= row_count()) return;
    current_ = index;
    // Going over every row is cheap, as set_lit repaints only a row whose state changes.
    for (int i = 0; i < row_count(); ++i) row(i)->set_lit(i == current_);
}

void DropdownPopup::pick_row(int index) {
    // With no current row the index is -1, so Enter then does nothing and the list stays open.
    if (index < 0 || index >= row_count()) return;
    // Picking closes and destroys this window.
    const auto on_pick = on_pick_;
    // The callback is run from the local copy because on_pick_ goes away with the window. Touch no
    // member after this call.
    on_pick(row(index)->value());
}

int DropdownPopup::row_starting_with(const QString& text) const {
    // From the row after the current one, so that pressing a letter again moves on to
    // the next value with that letter.
    for (int step = 1; step <= row_count(); ++step) {
        // With five rows and row 4 current, step 1 gives (4 + 1 + 5) % 5 = 0, so the search wraps.
        // With none current (-1) it starts at row 0. The last step returns to the current row,
        // which stays lit if it is the sole match.
        const int i = (current_ + step + row_count()) % row_count();
        if (row(i)->value().startsWith(text, Qt::CaseInsensitive)) return i;
    }
    return -1;
}

void DropdownPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colors_.border);
    painter.fillRect(rect().adjusted(1, 1, -1, -1), colors_.bg);
}

void DropdownPopup::keyPressEvent(QKeyEvent* event) {
    // In an empty list this is -1, which set_current takes as "none".
    const int last = row_count() - 1;
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            close();
            return;
        case Qt::Key_Down:
            if (event->modifiers() & Qt::AltModifier) {
                close();
                return;
            }
            // Down enters the list at the first row and Up at the last; at either end the arrows
            // stop instead of wrapping.
            set_current(current_ < 0 ? 0 : std::min(current_ + 1, last));
            return;
        case Qt::Key_Up:
            if (event->modifiers() & Qt::AltModifier) {
                close();
                return;
            }
            set_current(current_ < 0 ? last : std::max(current_ - 1, 0));
            return;
        case Qt::Key_Home:
        case Qt::Key_PageUp:
            set_current(row_count() > 0 ? 0 : -1);
            return;
        case Qt::Key_End:
        case Qt::Key_PageDown:
            set_current(last);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            pick_row(current_);
            return;
        default:
            break;
    }
    // Just the text of this key press is matched, with no memory of earlier letters: "a" then "b"
    // looks for a value starting with "b". A printable key is consumed even when nothing matches.
    if (const QString text = event->text(); !text.isEmpty() && text.at(0).isPrint()) {
        if (const int i = row_starting_with(text); i >= 0) set_current(i);
        return;
    }
    QWidget::keyPressEvent(event);
}

void DropdownPopup::mousePressEvent(QMouseEvent* event) {
    // A press on the field itself closes the list and must not reach the field
    // afterwards, or the field would open it again at once.
    const QRect field_on_screen(field_->mapToGlobal(QPoint(0, 0)), field_->size());
    if (!rect().contains(event->position().toPoint()) &&
        field_on_screen.contains(event->globalPosition().toPoint()))
        setAttribute(Qt::WA_NoMouseReplay);
    // The base handler closes a pop-up on a press outside it, so the attribute has to be set
    // before this call.
    QWidget::mousePressEvent(event);
}

void DropdownPopup::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit closed();
}

DropdownRow::DropdownRow(DropdownPopup* popup, QString value, const DropdownColors& colors, const QFont& font,
                         int index)
    : QWidget(popup), popup_(popup), value_(std::move(value)), colors_(colors), index_(index) {
    setFont(font);
    setAttribute(Qt::WA_Hover, true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The lambdas read value_ and lit_ when asked, so assistive tools get the state as it is now.
    describe_for_accessibility(this, {.role = QAccessible::ListItem,
                                      .name = [this] { return value_; },
                                      .adjust_state =
                                          [this](QAccessible::State& state) {
                                              state.selectable = true;
                                              state.selected = lit_;
                                              state.active = lit_;
                                          },
                                      .press = [this] { popup_->pick_row(index_); }});
}

// The popup adds up these heights for its own fixed size; the width is a mere hint there, since
// the field decides it.
QSize DropdownRow::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(value_) + 2 * DropdownPopup::ROW_PADX,
            metrics.height() + 2 * DropdownPopup::_ROW_PADY};
}

void DropdownRow::set_lit(bool lit) {
    if (lit_ == lit) return;
    lit_ = lit;
    update();
}

void DropdownRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), current_fill());
    painter.setPen(colors_.fg);
    painter.setFont(font());
    painter.drawText(rect().adjusted(DropdownPopup::ROW_PADX, 0, -DropdownPopup::ROW_PADX, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, value_);
}

void DropdownRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Accepted first, because the pick may destroy this row; nothing of it may be used after
    // pick_row.
    event->accept();
    popup_->pick_row(index_);
}

void DropdownRow::enterEvent(QEnterEvent* event) {
    popup_->set_current(index_);
    QWidget::enterEvent(event);
}

void DropdownRow::leaveEvent(QEvent* event) {
    // The arrow keys may have moved on while the pointer rested here. If the pointer is on row 2
    // and Down has lit row 3, leaving row 2 must not put row 3 out.
    if (popup_->current() == index_) popup_->set_current(-1);
    QWidget::leaveEvent(event);
}

}  // namespace velno
