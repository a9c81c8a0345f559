/*
 * Draws a push button from its own text, colours, state and hover flag, and runs a command when it
 * is used. A left press, an activation key and the accessibility press all meet in run_command(),
 * which does nothing while the button is disabled. Changes through configure() or set_colors() and
 * the pointer entering or leaving update the members and request a repaint; paintEvent() then
 * picks the colours and hands them to paint_button_face(), which needs no widget.
 */
#include "ui/widgets/rounded_button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "ui/theme.h"
#include "ui/widgets/accessible_control.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/rounded_rect.h"

namespace velno {

RoundedButtonOptions primary_button_look(std::function<void()> command) {
    return {.command = std::move(command),
            .bg = palette_color("accent"),
            .fg = palette_color("accent_fg"),
            .border = palette_color("accent")};
}

RoundedButtonOptions secondary_button_look(std::function<void()> command) {
    return {.command = std::move(command),
            .bg = palette_color("card_bg"),
            .fg = palette_color("fg"),
            .border = palette_color("border")};
}

RoundedButton::RoundedButton(QWidget* parent, QString text, QColor outer_bg, RoundedButtonOptions options)
    : QWidget(parent),
      text_(std::move(text)),
      outer_bg_(outer_bg),
      bg_(options.bg),
      fg_(options.fg),
      border_(options.border),
      hover_bg_(options.hover_bg.value_or(options.border)),
      command_(std::move(options.command)),
      radius_(options.radius) {
    font_ = options.font.value_or(theme_font(10, 12));
    setFont(font_);
    setAttribute(Qt::WA_Hover, true);
    // The width is measured with font_, so the font has to be chosen first. A text 60 pixels wide
    // gives 60 + 2 x 16 = 92.
    setFixedSize(options.width.value_or(text_width_with_padding(text_)), options.height);
    make_keyboard_activatable(this, {.activate = [this] { run_command(); },
                                     .enabled = [this] { return state_ == ButtonState::Normal; },
                                     .ring_radius = static_cast<double>(radius_)});
    describe_for_accessibility(this, {.role = QAccessible::Button,
                                      .name = [this] { return text_; },
                                      .adjust_state =
                                          [this](QAccessible::State& state) {
                                              // The disabled look comes from state_, not from
                                              // QWidget's enabled flag, so it is reported here
                                              // explicitly.
                                              if (state_ == ButtonState::Disabled) state.disabled = true;
                                          },
                                      .press = [this] { run_command(); }});
    update_cursor();
}

int RoundedButton::text_width_with_padding(const QString& text) const {
    return QFontMetrics(font_).horizontalAdvance(text) + 2 * TEXT_PADDING;
}

void RoundedButton::update_cursor() {
    setCursor(state_ == ButtonState::Normal ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Leaving Normal also drops the keyboard focus if the button holds it.
    set_tab_reachable(this, state_ == ButtonState::Normal);
}

void RoundedButton::run_command() {
    // The command may close the window holding this button, so nothing here touches
    // the button afterwards.
    if (state_ == ButtonState::Disabled || !command_) return;
    // A copy keeps the running function alive even if the command destroys the button or replaces
    // command_ through configure().
    const auto command = command_;
    command();
}

void RoundedButton::configure(const ButtonConfig& config) {
    if (config.text) {
        text_ = *config.text;
        const int wanted = text_width_with_padding(text_);
        // At a width of 92, a text wanting 110 widens the button to 110, while one wanting 70
        // leaves it at 92.
        if (wanted > width()) setFixedWidth(wanted);
    }
    if (config.state) {
        state_ = *config.state;
        update_cursor();
    }
    // An empty function inside the optional clears the command; an absent optional keeps it.
    if (config.command) command_ = *config.command;
    update();
}

void RoundedButton::set_colors(QColor outer_bg, QColor bg, QColor fg, QColor border, std::optional<QColor> hover_bg) {
    outer_bg_ = outer_bg;
    bg_ = bg;
    fg_ = fg;
    border_ = border;
    hover_bg_ = hover_bg.value_or(border);
    update();
}

QColor RoundedButton::current_fill() const {
    // Disabled wins over hover, so the fill does not change under the pointer.
    if (state_ == ButtonState::Disabled) return border_;
    return hovering_ ? hover_bg_ : bg_;
}

QColor RoundedButton::current_outline() const { return border_; }

void paint_button_face(QPainter& painter, const QRect& rect, const ButtonFace& face, const QString& text) {
    painter.fillRect(rect, face.outer_bg);
    if (rect.width() <= 2 || rect.height() <= 2) return;
    painter.save();
    // paint_rounded_shape() is given a size but no position, so the origin moves to the corner of
    // rect; restore() undoes this for the caller.
    painter.translate(rect.topLeft());
    paint_rounded_shape(painter, rect.size(), face.radius, face.fill, face.outline);
    painter.setPen(face.fg);
    painter.setFont(face.font);
    painter.drawText(QRect(QPoint(0, 0), rect.size()), Qt::AlignCenter, text);
    painter.restore();
}

void RoundedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint_button_face(painter, rect(), {outer_bg_, current_fill(), current_outline(), fg_, font_, radius_}, text_);
}

void RoundedButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Accepted even when the button is disabled, so the press does not travel on to a parent such
    // as a clickable card.
    event->accept();
    // The press alone triggers the command.
    run_command();
}

void RoundedButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void RoundedButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

}  // namespace velno
