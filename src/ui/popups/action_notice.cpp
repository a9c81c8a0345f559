#include "ui/popups/action_notice.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/popups/floating_window.h"
#include "ui/popups/working_screen.h"
#include "ui/theme.h"
#include "ui/widgets/rounded_card.h"

namespace velno {
namespace {

constexpr int CARD_RADIUS = 12;
constexpr int CONTENT_MARGIN = 14;

QPointer<ActionNotice>& shown() {
    static QPointer<ActionNotice> notice;
    return notice;
}

QLabel* text_label(const QString& text, const QColor& colour, bool bold, int size, int size_mac, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = theme_font(size, size_mac);
    font.setBold(bold);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    // The notice is read, never selected from: a click anywhere closes it.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

}  // namespace

QPoint action_notice_top_left(const QRect& screen, QSize size) {
    const int free_width = screen.width() - size.width();
    const int left = free_width >= 0 ? free_width / 2 : -((-free_width + 1) / 2);
    return {screen.x() + left, screen.y() + ACTION_NOTICE_TOP_MARGIN};
}

ActionNotice::ActionNotice(const QString& text, std::chrono::milliseconds duration)
    : QWidget(nullptr, FLOATING_WINDOW_FLAGS) {
    const QColor outer = make_floating(this);
    setObjectName(QStringLiteral("action_notice"));
    setWindowTitle(text);
    setCursor(Qt::PointingHandCursor);

    auto* outer_layout = new QVBoxLayout(this);
    outer_layout->setContentsMargins(0, 0, 0, 0);
    // The warning colour around it tells a notice from Velno's other windows at a glance.
    auto* card = new RoundedCard(this, outer, palette_color("card_bg"), palette_color("warn"),
                                 {.radius = CARD_RADIUS, .content_padding_x = 0, .content_padding_y = 0,
                                  .fixed_height = false, .content_margin = CONTENT_MARGIN});
    card->pack(outer_layout, 1);
    QVBoxLayout* rows = card->content_layout();
    rows->setSpacing(4);
    rows->addWidget(text_label(QStringLiteral("Velno"), palette_color("muted"), true, 9, 12, card->content()));

    // A long translation wraps onto more lines and the notice grows to hold them all.
    const int text_width = ACTION_NOTICE_WIDTH - 2 * CONTENT_MARGIN;
    message_ = text_label(text, palette_color("fg"), false, 10, 13, card->content());
    message_->setObjectName(QStringLiteral("action_notice_text"));
    message_->setWordWrap(true);
    message_->setFixedWidth(text_width);
    message_->setMinimumHeight(message_->heightForWidth(text_width));
    rows->addWidget(message_);

    layout()->activate();
    setFixedSize(ACTION_NOTICE_WIDTH, std::max(layout()->minimumSize().height(), sizeHint().height()));
    if (const QScreen* screen = working_screen()) move(action_notice_top_left(screen->availableGeometry(), size()));

    closing_.setSingleShot(true);
    connect(&closing_, &QTimer::timeout, this, &QWidget::close);
    closing_.start(duration);
}

QString ActionNotice::text() const { return message_->text(); }

void ActionNotice::mousePressEvent(QMouseEvent* event) {
    event->accept();
    close();
}

ActionNotice* show_action_notice(const std::string& text, std::chrono::milliseconds duration) {
    hide_action_notice();
    auto* notice = new ActionNotice(QString::fromStdString(text), duration);
    shown() = notice;
    notice->show();
    notice->raise();
    return notice;
}

void hide_action_notice() {
    if (ActionNotice* notice = shown()) notice->close();
    shown() = nullptr;
}

ActionNotice* current_action_notice() { return shown(); }

}  // namespace velno
