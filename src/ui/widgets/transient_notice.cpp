#include "ui/widgets/transient_notice.h"

#include <QAccessible>
#include <QEvent>

#include "ui/theme.h"

namespace velno {
namespace {

constexpr int BOTTOM_MARGIN = 20;
constexpr int SIDE_MARGIN = 24;
constexpr int PADDING_X = 14;
const char* const OBJECT_NAME = "velnoTransientNotice";

}  // namespace

TransientNotice::TransientNotice(QWidget* window) : QLabel(window) {
    setObjectName(QLatin1String(OBJECT_NAME));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(theme_font(10, 13));
    setStyleSheet(QStringLiteral("QLabel#%1 { background-color: %2; color: %3; border: 1px solid %4; "
                                 "border-radius: 8px; padding: 8px %5px; }")
                      .arg(QLatin1String(OBJECT_NAME), palette_color("card_bg").name(), palette_color("fg").name(),
                           palette_color("danger").name(), QString::number(PADDING_X)));
    hide_timer_.setSingleShot(true);
    connect(&hide_timer_, &QTimer::timeout, this, &QWidget::hide);
    window->installEventFilter(this);
    hide();
}

TransientNotice* TransientNotice::of(QWidget* widget) {
    return widget->window()->findChild<TransientNotice*>(QLatin1String(OBJECT_NAME), Qt::FindDirectChildrenOnly);
}

TransientNotice* TransientNotice::show_over(QWidget* widget, const QString& text) {
    TransientNotice* notice = of(widget);
    if (!notice) notice = new TransientNotice(widget->window());
    notice->setText(text);
    notice->place();
    notice->show();
    notice->raise();
    notice->hide_timer_.start(SHOWN_MS);
    QAccessibleEvent alert(notice, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    return notice;
}

void TransientNotice::place() {
    QWidget* window = parentWidget();
    // The style sheet's padding and border count only once the label is polished,
    // which a notice shown for the first time is not yet: measured without them, a
    // wrapped text would lose its last line.
    ensurePolished();
    // One line when the window is wide enough; wrapped to the window otherwise.
    const QMargins frame = contentsMargins();
    const int one_line = fontMetrics().horizontalAdvance(text()) + frame.left() + frame.right() + 2 * PADDING_X + 2;
    const int width = std::min(one_line, window->width() - 2 * SIDE_MARGIN);
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - BOTTOM_MARGIN, width, height);
}

bool TransientNotice::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    return QLabel::eventFilter(watched, event);
}

}  // namespace velno
