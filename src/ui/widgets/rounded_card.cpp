/*
 * Paints a rounded box and keeps an inner frame, content_, fitted inside it. Layout requests from
 * the frame and resizes of the card lead to on_content_changed() or place_content(): with
 * fixed_height the card takes its height from the content, otherwise the content is stretched to
 * the card. set_command() additionally makes the card clickable, with mouse, keyboard and
 * accessibility all ending in run_command().
 */
#include "ui/widgets/rounded_card.h"

#include <algorithm>

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>

#include "ui/theme.h"
#include "ui/widgets/accessible_control.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/rounded_rect.h"

namespace velno {

RoundedCard::RoundedCard(QWidget* parent, QColor outer_bg, QColor fill_color, QColor border_color,
                         RoundedCardOptions options)
    : QWidget(parent),
      outer_bg_(outer_bg),
      fill_(fill_color),
      border_(border_color),
      options_(options),
      content_(new QFrame(this)),
      content_layout_(new QVBoxLayout(content_)) {
    setFocusPolicy(Qt::NoFocus);
    set_named_style(content_, "CardRow");
    // The padding belongs to the frame, so whatever layout a caller nests inside
    // keeps it.
    content_->setContentsMargins(options_.content_padding_x, options_.content_padding_y,
                                 options_.content_padding_x, options_.content_padding_y);
    content_layout_->setContentsMargins(0, 0, 0, 0);
    content_layout_->setSpacing(0);
    // The frame gets a LayoutRequest when the widgets inside it change their needs; watching for
    // it is how the card follows its content.
    content_->installEventFilter(this);
    if (options_.fixed_height)
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    else
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    on_content_changed();
}

void RoundedCard::pack(QBoxLayout* layout, int stretch, Qt::Alignment alignment) {
    layout->addWidget(this, stretch, alignment);
}

void RoundedCard::set_command(std::function<void()> command) {
    const bool first = !command_;
    command_ = std::move(command);
    // The handlers below read command_ when they fire, so replacing a command needs no second
    // setup, which would install another key filter.
    if (!first) return;
    setCursor(Qt::PointingHandCursor);
    make_keyboard_activatable(this, {.activate = [this] { run_command(); },
                                     .ring_radius = static_cast<double>(options_.radius)});
    describe_for_accessibility(this, {.role = QAccessible::Button, .press = [this] { run_command(); }});
}

void RoundedCard::run_command() {
    // The command may rebuild the page holding this card.
    if (!command_) return;
    // The copy outlives the card if the command destroys it.
    const auto command = command_;
    command();
}

void RoundedCard::mousePressEvent(QMouseEvent* event) {
    if (!command_ || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    run_command();
}

void RoundedCard::set_colors(QColor outer_bg, QColor fill_color, QColor border_color) {
    outer_bg_ = outer_bg;
    fill_ = fill_color;
    border_ = border_color;
    update();
}

int RoundedCard::content_requested_height() const {
    const int width = std::max(0, this->width() - 2 * options_.content_margin);
    // Wrapped text needs more height in a narrow card, so the height is asked for at the inner
    // width: 300 wide with a margin of 4 gives 292. With no width yet, the size hint has to do.
    if (content_->hasHeightForWidth() && width > 0) return content_->heightForWidth(width);
    return content_->sizeHint().height();
}

QSize RoundedCard::sizeHint() const {
    const QSize content = content_->sizeHint();
    const int m = 2 * options_.content_margin;
    return {content.width() + m, content_requested_height() + m};
}

QSize RoundedCard::minimumSizeHint() const {
    const QSize content = content_->minimumSizeHint();
    const int m = 2 * options_.content_margin;
    // A fixed-height card reports its full height as the minimum too, so a layout has no room to
    // squeeze it below its content.
    if (options_.fixed_height) return {content.width() + m, content_requested_height() + m};
    return {content.width() + m, content.height() + m};
}

bool RoundedCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) on_content_changed();
    return QWidget::eventFilter(watched, event);
}

void RoundedCard::on_content_changed() {
    if (options_.fixed_height) {
        // The margin is added so that the content stays inside the outline when a
        // caller combines a row-like card with an inset.
        const int wanted = content_requested_height() + 2 * options_.content_margin;
        // setFixedHeight() can trigger resizeEvent(), which calls back into this method; skipping
        // the call once the height fits ends that cycle. Content of 40 with a margin of 4 wants
        // 48.
        if (height() != wanted || minimumHeight() != wanted) setFixedHeight(wanted);
    }
    updateGeometry();
    place_content();
    update();
}

void RoundedCard::place_content() {
    const int m = options_.content_margin;
    const int width = std::max(0, this->width() - 2 * m);
    const int height = options_.fixed_height ? content_requested_height() : std::max(0, this->height() - 2 * m);
    content_->setGeometry(m, m, width, height);
}

void RoundedCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_content();
    // A new width can change the height of wrapped content, so a fixed-height card measures itself
    // again.
    if (options_.fixed_height) on_content_changed();
    update();
}

void RoundedCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), outer_bg_);
    paint_rounded_shape(painter, size(), options_.radius, fill_, border_);
}

}  // namespace velno
