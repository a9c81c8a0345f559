#include "ui/widgets/scrollable_area.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "support/os.h"
#include "ui/theme.h"

namespace velno {

ScrollableArea::ScrollableArea(QWidget* parent)
    : QFrame(parent),
      canvas_(new QWidget(this)),
      scroll_bar_(new QScrollBar(Qt::Vertical, this)),
      inner_(new QFrame(canvas_)),
      inner_layout_(new QVBoxLayout(inner_)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(canvas_, 1);
    layout->addWidget(scroll_bar_);
    scroll_bar_->hide();
    scroll_bar_->setRange(0, 0);

    canvas_->setFocusPolicy(Qt::NoFocus);
    canvas_->setAutoFillBackground(true);
    QPalette pal = canvas_->palette();
    pal.setColor(QPalette::Window, palette_color("bg"));
    canvas_->setPalette(pal);
    canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The canvas's own size must not follow the page: the page scrolls inside it.
    canvas_->setMinimumSize(0, 0);

    inner_layout_->setContentsMargins(0, 0, 0, 0);
    inner_layout_->setSpacing(0);
    inner_->move(0, 0);

    canvas_->installEventFilter(this);
    inner_->installEventFilter(this);
    connect(scroll_bar_, &QScrollBar::valueChanged, this, [this](int value) { inner_->move(0, -value); });
}

ScrollableArea::~ScrollableArea() { unbind_wheel(); }

int ScrollableArea::offset() const { return scroll_bar_->value(); }

int ScrollableArea::region_height() const { return inner_->height(); }

int ScrollableArea::requested_inner_height() const {
    const int width = canvas_->width();
    int height = std::max(inner_->sizeHint().height(), inner_->minimumSizeHint().height());
    if (inner_->hasHeightForWidth() && width > 0) height = std::max(inner_->heightForWidth(width), inner_->minimumSizeHint().height());
    return std::max(height, inner_->minimumHeight());
}

void ScrollableArea::synchronise() {
    if (synchronising_) return;
    synchronising_ = true;
    const int visible = canvas_->height();
    const int requested = requested_inner_height();
    const bool overflows = requested > visible;
    // Short content is stretched to the visible height instead of its natural one.
    const int region = overflows ? requested : visible;
    inner_->resize(canvas_->width(), region);
    scroll_bar_->setPageStep(std::max(1, visible));
    scroll_bar_->setSingleStep(std::max(1, visible / 10));
    scroll_bar_->setRange(0, std::max(0, region - visible));
    inner_->move(0, -scroll_bar_->value());
    if (overflows && !bar_shown_) {
        scroll_bar_->show();
        bar_shown_ = true;
    } else if (!overflows && bar_shown_) {
        scroll_bar_->hide();
        bar_shown_ = false;
    }
    synchronising_ = false;
}

void ScrollableArea::scroll_units(int units) {
    if (units == 0) return;
    const int unit = std::max(1, canvas_->height() / 10);
    // setValue clamps to the range, which is empty when nothing overflows.
    scroll_bar_->setValue(scroll_bar_->value() + units * unit);
}

int ScrollableArea::wheel_units(const QWheelEvent& event) {
    const int delta = event.angleDelta().y();
    if (delta == 0) return 0;
    switch (current_os()) {
    case Os::Windows:
        // A standard notch is 120; a smaller delta scrolls nothing (truncation).
        return -delta / 120;
    case Os::MacOS: {
        // Every movement scrolls, by the notches it amounts to and at least one unit.
        const int notches = std::max(1, static_cast<int>(std::lround(std::abs(delta) / 120.0)));
        return delta > 0 ? -notches : notches;
    }
    case Os::Linux: break;
    }
    // X11 reports a wheel as button 4 (up) or 5 (down), one unit per press.
    return delta > 0 ? -1 : 1;
}

void ScrollableArea::bind_wheel() {
    if (wheel_bound_) return;
    qApp->installEventFilter(this);
    wheel_bound_ = true;
}

void ScrollableArea::unbind_wheel() {
    if (!wheel_bound_) return;
    if (qApp) qApp->removeEventFilter(this);
    wheel_bound_ = false;
}

bool ScrollableArea::handle_wheel(QObject* target, QWheelEvent* event) {
    auto* widget = qobject_cast<QWidget*>(target);
    if (!widget || !(widget == canvas_ || canvas_->isAncestorOf(widget))) return false;
    // A copy handed on to a parent of the widget that already had this event.
    auto* previous = qobject_cast<QWidget*>(last_wheel_receiver_.data());
    if (previous && widget->isAncestorOf(previous) && event->timestamp() == last_wheel_time_ &&
        event->angleDelta() == last_wheel_delta_ && event->globalPosition() == last_wheel_global_)
        return false;
    last_wheel_receiver_ = widget;
    last_wheel_time_ = event->timestamp();
    last_wheel_delta_ = event->angleDelta();
    last_wheel_global_ = event->globalPosition();
    scroll_units(wheel_units(*event));
    return true;
}

bool ScrollableArea::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == canvas_) {
            inner_->resize(canvas_->width(), inner_->height());
            synchronise();
        }
        break;
    case QEvent::LayoutRequest:
        if (watched == inner_) synchronise();
        break;
    case QEvent::Enter:
        if (watched == canvas_) bind_wheel();
        break;
    case QEvent::Leave:
        if (watched == canvas_) unbind_wheel();
        break;
    case QEvent::Wheel:
        // The widget under the pointer keeps its own handling too; the page scrolls
        // in addition, as long as the pointer is over it.
        if (wheel_bound_) handle_wheel(watched, static_cast<QWheelEvent*>(event));
        break;
    default: break;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace velno
