#include "ui/widgets/focus_ring.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPen>

#include "ui/theme.h"
#include "ui/widgets/rounded_rect.h"

namespace velno {
namespace {

const QString WATCHER_NAME = QStringLiteral("velno_focus_ring_watcher");

// Lives on the target as its child and keeps the ring beside it; the ring itself
// is made when first needed, in whatever parent the target has by then.
class FocusRingWatcher : public QObject {
public:
    FocusRingWatcher(QWidget* target, double radius) : QObject(target), target_(target), radius_(radius) {
        setObjectName(WATCHER_NAME);
        target->installEventFilter(this);
    }
    ~FocusRingWatcher() override {
        if (ring_) ring_->deleteLater();
    }

    FocusRing* shown_ring() const { return ring_ && ring_->isVisible() ? ring_.data() : nullptr; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::FocusIn:
                if (keyboard_focus(static_cast<QFocusEvent*>(event)->reason())) show_ring();
                break;
            case QEvent::FocusOut: {
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                // Another window or a list popping up takes the focus only for a while:
                // when it comes back, the ring comes back if it was there.
                if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) from_keyboard_ = false;
                if (ring_) ring_->hide();
                break;
            }
            case QEvent::Hide:
                if (ring_) ring_->hide();
                break;
            case QEvent::Move:
            case QEvent::Resize:
                if (ring_ && ring_->isVisible()) ring_->follow();
                break;
            default:
                break;
        }
        return false;
    }

private:
    // The ring is for the keyboard: a click already shows the user where they are, and
    // a window that opens hands its first control the focus without the user asking.
    bool keyboard_focus(Qt::FocusReason reason) {
        switch (reason) {
            case Qt::MouseFocusReason:
                from_keyboard_ = false;
                break;
            case Qt::ActiveWindowFocusReason:
            case Qt::PopupFocusReason:
                break;
            default:
                from_keyboard_ = true;
                break;
        }
        return from_keyboard_;
    }

    void show_ring() {
        QWidget* parent = target_->parentWidget();
        if (!parent) return;
        if (ring_ && ring_->parentWidget() != parent) ring_->deleteLater();
        // Owned by the target's parent; this watcher removes it with the target.
        if (!ring_ || ring_->parentWidget() != parent) ring_ = new FocusRing(target_, radius_);
        ring_->follow();
        ring_->show();
    }

    QWidget* target_;
    double radius_;
    QPointer<FocusRing> ring_;
    bool from_keyboard_ = false;
};

}  // namespace

FocusRing::FocusRing(QWidget* target, double radius) : QWidget(target->parentWidget()), target_(target), radius_(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusRing::follow() {
    if (!target_) return;
    QRect ring = target_->geometry().adjusted(-MARGIN, -MARGIN, MARGIN, MARGIN);
    // A control that fills its parent (a row of a card) gets its ring inside the
    // parent's edges rather than a ring cut off at them.
    if (QWidget* parent = parentWidget()) ring = ring.intersected(parent->rect());
    setGeometry(ring);
    raise();
}

void paint_focus_ring(QPainter& painter, const QRectF& outer, double control_radius) {
    if (outer.width() <= 2 * FocusRing::MARGIN || outer.height() <= 2 * FocusRing::MARGIN) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(palette_color("accent"));
    pen.setWidthF(FocusRing::WIDTH);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the path: half its width in from the outer edge.
    const double inset = FocusRing::WIDTH / 2;
    painter.drawPolygon(rounded_rect_polygon(outer.left() + inset, outer.top() + inset, outer.right() - inset,
                                             outer.bottom() - inset, control_radius + FocusRing::MARGIN - inset));
    painter.restore();
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint_focus_ring(painter, QRectF(0, 0, width(), height()), radius_);
}

void attach_focus_ring(QWidget* target, double radius) {
    // Owned by the target as its child.
    new FocusRingWatcher(target, radius);
}

FocusRing* shown_focus_ring(const QWidget* target) {
    const auto* watcher = target->findChild<FocusRingWatcher*>(WATCHER_NAME, Qt::FindDirectChildrenOnly);
    return watcher ? watcher->shown_ring() : nullptr;
}

}  // namespace velno
