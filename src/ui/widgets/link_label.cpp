#include "ui/widgets/link_label.h"

#include <QMouseEvent>

#include "ui/theme.h"

namespace velno {

LinkLabel::LinkLabel(const QString& text, std::function<void()> on_click, QWidget* parent, const char* style_name)
    : QLabel(text, parent), on_click_(std::move(on_click)) {
    set_named_style(this, style_name);
    setCursor(Qt::PointingHandCursor);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !on_click_) {
        QLabel::mousePressEvent(event);
        return;
    }
    event->accept();
    const auto on_click = on_click_;
    on_click();
}

}  // namespace velno
