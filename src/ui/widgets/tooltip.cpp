/*
 * Shows a small text window below a widget once the pointer has rested on it. A controller
 * parented to the widget filters its events: entering starts a single-shot timer, the timeout
 * creates the window, and leaving or pressing a mouse button stops the timer and destroys the
 * window. The window fixes its size at construction from the wrapped text.
 */
#include "ui/widgets/tooltip.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "ui/theme.h"

namespace velno {

void attach_tooltip(QWidget* widget, const QString& text, int wraplength) {
    if (!widget) return;
    // The controller takes the widget as its QObject parent, which deletes it, so no pointer is
    // kept here.
    new Tooltip(widget, text, wraplength);
}

namespace {
// Measuring and painting share these flags; if they differed, the text could wrap differently from
// the size worked out for it.
constexpr int TEXT_FLAGS = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}  // namespace

TooltipWindow::TooltipWindow(const QString& text, int wraplength)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      text_(text),
      wraplength_(wraplength) {
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    // Keeps the tooltip from counting among the windows whose closing decides when the application
    // quits.
    setAttribute(Qt::WA_QuitOnClose, false);
    setObjectName(QStringLiteral("velnoTooltip"));
    // The text is measured in the application's default font, as the window will
    // paint it once polished.
    ensurePolished();
    const QFontMetrics metrics(font());
    const QRect text_size = metrics.boundingRect(QRect(0, 0, wraplength_, 100000), TEXT_FLAGS, text_);
    // The extra 2 is the border on both sides: a text of 100 by 30 gives 118 by 44. text_rect()
    // takes the same amounts off again.
    setFixedSize(text_size.width() + 2 * PADDING_X + 2, text_size.height() + 2 * PADDING_Y + 2);
}

QRect TooltipWindow::text_rect() const {
    return rect().adjusted(1 + PADDING_X, 1 + PADDING_Y, -1 - PADDING_X, -1 - PADDING_Y);
}

void TooltipWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The window's own background shows as the 1-pixel border around the label.
    painter.fillRect(rect(), palette_color("border"));
    painter.fillRect(rect().adjusted(1, 1, -1, -1), palette_color("card_bg"));
    painter.setPen(palette_color("fg"));
    painter.setFont(font());
    painter.drawText(text_rect(), TEXT_FLAGS, text_);
}

Tooltip::Tooltip(QWidget* widget, QString text, int wraplength)
    : QObject(widget), widget_(widget), text_(std::move(text)), wraplength_(wraplength) {
    setObjectName(QStringLiteral("velnoTooltipController"));
    timer_.setSingleShot(true);
    timer_.setInterval(DELAY_MS);
    connect(&timer_, &QTimer::timeout, this, &Tooltip::show);
    // A filter watches without taking the events away from the widget's own handlers.
    widget->installEventFilter(this);
}

Tooltip::~Tooltip() = default;

bool Tooltip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        switch (event->type()) {
        case QEvent::Enter: schedule(); break;
        case QEvent::Leave: hide(); break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: hide(); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void Tooltip::schedule() {
    timer_.stop();
    timer_.start();
}

void Tooltip::show() {
    if (window_ || !widget_) return;
    window_ = std::make_unique<TooltipWindow>(text_, wraplength_);
    const QPoint top_left = widget_->mapToGlobal(QPoint(0, 0));
    window_->move(top_left.x() + 12, top_left.y() + widget_->height() + 6);
    window_->show();
}

void Tooltip::hide() {
    // Covers a pointer that leaves before the delay is up; otherwise the window would still open
    // afterwards.
    timer_.stop();
    window_.reset();
}

}  // namespace velno
