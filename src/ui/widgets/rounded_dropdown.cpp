/*
 * Shows the value of a TextVariable in a painted field and opens a DropdownPopup below it for
 * choosing another. Presses and keys lead to open_popup() or close_popup(); popup_ being non-null
 * is what counts as open. A choice comes back through pick(), which writes the variable, closes
 * the list and runs the callbacks. Closing ends in forget_popup(), which clears popup_ and leaves
 * the object to be deleted later.
 */
#include "ui/widgets/rounded_dropdown.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "ui/theme.h"
#include "ui/widgets/accessible_control.h"
#include "ui/widgets/dropdown_popup.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/rounded_rect.h"

namespace velno {

void RoundedDropdown::LaterDeleter::operator()(QObject* object) const {
    // The list is often closed from inside one of its own event handlers.
    if (object) object->deleteLater();
}

RoundedDropdown::RoundedDropdown(QWidget* parent, QStringList values, QColor outer_bg, RoundedDropdownOptions options)
    : QWidget(parent),
      values_(std::move(values)),
      variable_(options.textvariable ? std::move(options.textvariable) : std::make_shared<TextVariable>()),
      outer_bg_(outer_bg),
      colors_{options.bg, options.fg, options.border, options.hover_bg.value_or(options.border)},
      radius_(options.radius) {
    font_ = options.font.value_or(theme_font(10, 12));
    setFont(font_);
    setFixedSize(options.width, options.height);
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
    // The variable can be shared with other code, so the repaint hangs on its signal rather than
    // on pick().
    connect(variable_.get(), &TextVariable::written, this, [this] { update(); });
    make_keyboard_activatable(this, {.activate = [this] { toggle_from_keyboard(); },
                                     .ring_radius = static_cast<double>(radius_)});
    // The owner names the dropdown after the setting it chooses (setAccessibleName).
    describe_for_accessibility(this, {.role = QAccessible::ComboBox,
                                      .name = [this] { return value(); },
                                      .value = [this] { return value(); },
                                      .adjust_state =
                                          [this](QAccessible::State& state) {
                                              state.hasPopup = true;
                                              state.expandable = true;
                                              state.expanded = popup_ != nullptr;
                                              state.collapsed = popup_ == nullptr;
                                          },
                                      .press = [this] { open_popup(false); }});
}

// Defaulted here because handing popup_ to its deleter converts DropdownPopup* to QObject*, which
// needs the full class; the header only forward-declares it.
RoundedDropdown::~RoundedDropdown() = default;

DropdownPopup* RoundedDropdown::popup() const { return popup_.get(); }

void RoundedDropdown::bind_select(std::function<void()> callback) { callbacks_.push_back(std::move(callback)); }

void RoundedDropdown::set_values(QStringList values) { values_ = std::move(values); }

void RoundedDropdown::set_colors(QColor outer_bg, QColor bg, QColor fg, QColor border, std::optional<QColor> hover_bg) {
    outer_bg_ = outer_bg;
    colors_ = {bg, fg, border, hover_bg.value_or(border)};
    update();
}

void RoundedDropdown::open_popup(bool from_keyboard) {
    if (popup_) return;
    // Layout requests already waiting for this widget are delivered before its position and height
    // are used below.
    QApplication::sendPostedEvents(this, QEvent::LayoutRequest);
    popup_.reset(new DropdownPopup(this, values_, colors_, font_, [this](const QString& value) { pick(value); }));
    connect(popup_.get(), &DropdownPopup::closed, this, [this] { forget_popup(); });
    // indexOf() yields -1 when the current value is not in the list.
    if (from_keyboard) popup_->set_current(static_cast<int>(values_.indexOf(value())));
    // For a 30-pixel field the list starts at y = 32, leaving a 2-pixel gap.
    popup_->move(mapToGlobal(QPoint(0, height() + 2)));
    popup_->show();
    popup_->setFocus(Qt::PopupFocusReason);
    update();
}

void RoundedDropdown::close_popup() {
    if (popup_) popup_->close();
    // If close() has already emitted closed, popup_ is null by now and this call returns at once;
    // otherwise it does the clearing.
    forget_popup();
}

void RoundedDropdown::forget_popup() {
    if (!popup_) return;
    // Destroyed once the event that closed it has been handled.
    popup_->disconnect(this);
    // The old list lives on until the event loop deletes it; being disconnected first, it cannot
    // clear a newer popup_ with a late closed signal.
    popup_.reset();
    update();
}

void RoundedDropdown::pick(const QString& value) {
    variable_->set(value);
    close_popup();
    // A callback may rebuild the page that holds this dropdown.
    const auto callbacks = callbacks_;
    // The variable is already written and the list closed, so a callback reads the new value and
    // may open the list again. One bound during this loop first runs on the next pick.
    for (const auto& callback : callbacks) callback();
}

void RoundedDropdown::toggle_from_keyboard() {
    if (popup_)
        close_popup();
    else
        open_popup(true);
}

void RoundedDropdown::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), outer_bg_);
    if (width() <= 2 || height() <= 2) return;
    paint_rounded_shape(painter, size(), radius_, hovering_ ? colors_.hover_bg : colors_.bg, colors_.border);

    painter.setPen(colors_.fg);
    painter.setFont(font_);
    // In a field 140 wide the text centres on 62 instead of 70.
    painter.drawText(rect().translated(-TEXT_SHIFT, 0), Qt::AlignCenter, value());

    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(colors_.fg);
    pen.setWidthF(1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // At 140 x 30 the centre is (124, 15), giving the points (120, 13), (124, 17) and (128, 13).
    const double cx = width() - CHEVRON_INSET;
    const double cy = height() / 2.0;
    const QPointF chevron[] = {{cx - 4, cy - 2}, {cx, cy + 2}, {cx + 4, cy - 2}};
    painter.drawPolyline(chevron, 3);
}

void RoundedDropdown::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    if (popup_)
        close_popup();
    else
        open_popup(false);
}

void RoundedDropdown::keyPressEvent(QKeyEvent* event) {
    const bool alt_down = event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier);
    // Keypad arrows carry KeypadModifier, so that flag is ignored; an arrow with just Ctrl or
    // Shift goes on to QWidget.
    const bool arrow = (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) &&
                       !(event->modifiers() & ~Qt::KeypadModifier);
    if (alt_down || arrow || event->key() == Qt::Key_F4) {
        event->accept();
        open_popup(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

void RoundedDropdown::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void RoundedDropdown::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

}  // namespace velno
