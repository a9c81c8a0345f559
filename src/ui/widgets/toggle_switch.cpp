/*
 * Draws a pill-shaped switch whose state lives in a shared boolean variable, not in the widget. A
 * left click, keyboard activation and the accessibility press all end in the same flip, which
 * writes the variable and then runs the owner's command. A write the variable announces schedules
 * a repaint, and painting reads the variable afresh, so a write made elsewhere shows too.
 */
#include "ui/widgets/toggle_switch.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/widgets/accessible_control.h"
#include "ui/widgets/keyboard_activation.h"

namespace velno {

ToggleSwitch::ToggleSwitch(QWidget* parent, std::shared_ptr<BoolVariable> variable, ToggleSwitchOptions options)
    : QWidget(parent),
      variable_(std::move(variable)),
      command_(std::move(options.command)),
      on_(options.on_color),
      off_(options.off_color),
      knob_(options.knob_color),
      bg_(options.bg.isValid() ? options.bg : QColor("#ffffff")),
      w_(options.width),
      h_(options.height) {
    // A null variable is replaced by one of the switch's own, so later code can dereference it
    // unchecked.
    if (!variable_) variable_ = std::make_shared<BoolVariable>();
    setFixedSize(w_, h_);
    setCursor(Qt::PointingHandCursor);
    connect(variable_.get(), &BoolVariable::written, this, [this] { update(); });
    make_keyboard_activatable(this, {.activate = [this] { flip(); }, .ring_radius = h_ / 2.0});
    // The owner names the switch after the setting it stands for (setAccessibleName).
    describe_for_accessibility(this, {.role = QAccessible::CheckBox,
                                      .adjust_state =
                                          [this](QAccessible::State& state) {
                                              state.checkable = true;
                                              state.checked = variable_->get();
                                          },
                                      .press = [this] { flip(); }});
}

void ToggleSwitch::flip() {
    variable_->set(!variable_->get());
    // The command may destroy the switch.
    if (command_) {
        // Destroying the switch destroys command_, and a std::function must outlive its own call,
        // hence the local copy. No member may be touched after the call.
        const auto command = command_;
        command();
    }
}

void ToggleSwitch::set_colors(QColor on_color, QColor off_color, QColor knob_color) {
    on_ = on_color;
    off_ = off_color;
    knob_ = knob_color;
    update();
}

void ToggleSwitch::set_background(QColor color) {
    bg_ = color;
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), bg_);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    const bool on = variable_->get();
    const double w = w_;
    const double h = h_;
    const double r = h / 2;
    painter.setBrush(on ? on_ : off_);
    painter.drawEllipse(QRectF(0, 0, h, h));
    painter.drawEllipse(QRectF(w - h, 0, h, h));
    // Joins the two end circles at their centres: at 40 by 20 it spans x = 10 to 30.
    painter.drawRect(QRectF(r, 0, w - 2 * r, h));

    // At 40 by 20 the knob is 16 wide and starts at x = 22 when on, 2 when off.
    const double kx = on ? w - h : 0;
    painter.setBrush(knob_);
    painter.drawEllipse(QRectF(kx + 2, 2, h - 4, h - 4));
}

void ToggleSwitch::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    flip();
}

}  // namespace velno
