/*
 * Turns a QLabel into a command link: a left press, an activation key and the accessibility press
 * all end in click(), which runs a copy of the stored command.
 */
#include "ui/widgets/link_label.h"

#include <QMouseEvent>

#include "ui/theme.h"
#include "ui/widgets/accessible_control.h"
#include "ui/widgets/keyboard_activation.h"

namespace velno {

LinkLabel::LinkLabel(const QString& text, std::function<void()> on_click, QWidget* parent, const char* style_name)
    : QLabel(text, parent), on_click_(std::move(on_click)) {
    set_named_style(this, style_name);
    setCursor(Qt::PointingHandCursor);
    setTextInteractionFlags(Qt::NoTextInteraction);
    make_keyboard_activatable(this, {.activate = [this] { click(); }, .ring_radius = 2});
    describe_for_accessibility(this, {.role = QAccessible::Link, .press = [this] { click(); }});
}

void LinkLabel::click() {
    if (!on_click_) return;
    // The action may destroy the label.
    const auto on_click = on_click_;
    on_click();
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    // With no command, even a left press goes to QLabel's own handling rather than being accepted
    // and swallowed here.
    if (event->button() != Qt::LeftButton || !on_click_) {
        QLabel::mousePressEvent(event);
        return;
    }
    event->accept();
    click();
}

}  // namespace velno
