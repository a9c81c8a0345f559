/*
 * Shows one selectable row and reports its activation through a callback. A left press, the
 * keyboard and assistive technology all end in click(), which changes nothing in the row itself:
 * the filled state changes only through set_dot(). The dot is a child widget that reads the row's
 * own fields by reference, so set_dot() updates those fields and asks for a repaint. The progress
 * widgets are created by the first show_progress() and afterwards only hidden and shown again.
 * progress_percentage() stands apart and turns a message text into the optional number that
 * show_progress() takes.
 */
#include "ui/pages/provider_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/styled_label.h"
#include "ui/widgets/accessible_control.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/progress_line.h"

namespace velno {
namespace {

// Paints the row's dot from the row's current colours.
class DotCanvas : public QWidget {
public:
    // The three references are kept, not copied, so the arguments must be fields that live as long
    // as the canvas. A temporary colour would compile and leave a dangling reference.
    DotCanvas(QWidget* parent, const bool& filled, const QColor& color, const QColor& background)
        : QWidget(parent), filled_(filled), color_(color), background_(background) {
        setFixedSize(ProviderRow::DOT_SIZE, ProviderRow::DOT_SIZE);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), background_);
        const QRectF circle(1, 1, 10, 10);
        if (filled_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color_);
        } else {
            painter.setPen(QPen(color_, 1));
            painter.setBrush(Qt::NoBrush);
        }
        // The half-pixel inset makes the circle run from 1.5 to 10.5, so a 1-pixel outline centred
        // on that edge covers 1 to 11 and stays inside the 12-pixel square.
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    const bool& filled_;
    const QColor& color_;
    const QColor& background_;
};

}  // namespace

std::optional<int> progress_percentage(const QString& message) {
    if (!message.contains(QLatin1Char('%'))) return std::nullopt;
    // Without a space lastIndexOf() gives -1, so the cut starts at 0 and the whole message is the
    // last word: "42%" gives 42. "50% done" passes the "%" test but ends in "done", and "3.5%" is
    // not a whole number, so both give no value.
    QString last = message.mid(message.lastIndexOf(QLatin1Char(' ')) + 1);
    while (last.endsWith(QLatin1Char('%'))) last.chop(1);
    bool ok = false;
    const int value = last.toInt(&ok);
    if (!ok) return std::nullopt;
    return value;
}

ProviderRow::ProviderRow(QWidget* parent, const QString& title, std::function<void()> on_click)
    : QFrame(parent), on_click_(std::move(on_click)) {
    set_named_style(this, "CardRow");
    setCursor(Qt::PointingHandCursor);
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(12, 12, 12, 12);
    columns->setSpacing(10);

    // These colours match the initial filled_ = false; the canvas keeps references to both fields.
    dot_color_ = palette_color("muted");
    dot_bg_ = palette_color("card_bg");
    dot_ = new DotCanvas(this, filled_, dot_color_, dot_bg_);
    // A child widget inherits its parent's cursor, so the arrow is set explicitly to show that the
    // dot is not a click target.
    dot_->setCursor(Qt::ArrowCursor);
    // The dot takes its presses, so none reaches the row.
    dot_->installEventFilter(this);
    auto* dot_column = new QVBoxLayout;
    dot_column->setContentsMargins(0, 4, 0, 0);
    dot_column->addWidget(dot_);
    // The stretch keeps the dot at the top, beside the title, when a wrapped subtitle makes the
    // row taller.
    dot_column->addStretch(1);
    columns->addLayout(dot_column);

    // The texts pass their presses on to the row. The progress line joins below them
    // the first time it is needed: most rows never show one.
    texts_ = new QVBoxLayout;
    texts_->setSpacing(0);
    title_ = styled_label(title, "CardRowBody", this);
    subtitle_ = styled_label(QString(), "CardRowMuted", this);
    subtitle_->setWordWrap(true);
    texts_->addWidget(title_);
    texts_->addWidget(subtitle_);
    columns->addLayout(texts_, 1);

    make_keyboard_activatable(this, {.activate = [this] { click(); }, .ring_radius = 4});
    // The name and the checked state are functions that read the labels and filled_ when called,
    // so they follow set_subtitle() and set_dot() without being registered again.
    describe_for_accessibility(this, {.role = QAccessible::RadioButton,
                                      .name = [this] { return title_->text() + QStringLiteral(", ") + subtitle_->text(); },
                                      .adjust_state =
                                          [this](QAccessible::State& state) {
                                              state.checkable = true;
                                              state.checked = filled_;
                                          },
                                      .press = [this] { click(); }});
}

// Sets progress_line_, bar_ and progress_text_ together, which is why a null check on
// progress_line_ is enough before using bar_. It must run once per row, and show_progress()
// ensures that.
void ProviderRow::build_progress_line() {
    progress_line_ = new QWidget(this);
    progress_line_->setCursor(Qt::ArrowCursor);
    progress_line_->installEventFilter(this);
    auto* progress = new QHBoxLayout(progress_line_);
    progress->setContentsMargins(0, 4, 0, 0);
    progress->setSpacing(8);
    bar_ = new ProgressLine(progress_line_, BAR_WIDTH, palette_color("border"), palette_color("accent"));
    progress->addWidget(bar_, 0, Qt::AlignVCenter);
    progress_text_ = styled_label(QString(), "CardRowMuted", progress_line_);
    progress->addWidget(progress_text_, 1, Qt::AlignVCenter);
    texts_->addWidget(progress_line_);
}

void ProviderRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        click();
        return;
    }
    QFrame::mousePressEvent(event);
}

// Returning true ends delivery of the press, whichever button it was, so it does not travel up to
// mousePressEvent(). Before the progress line exists its pointer is null and matches no watched
// object.
bool ProviderRow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && (watched == dot_ || watched == progress_line_)) return true;
    return QFrame::eventFilter(watched, event);
}

void ProviderRow::click() {
    if (on_click_) on_click_();
}

void ProviderRow::set_subtitle(const QString& text) { subtitle_->setText(text); }

// The fields are set before update() because the canvas reads them when the repaint comes.
void ProviderRow::set_dot(bool filled, const Palette& palette) {
    filled_ = filled;
    dot_color_ = palette.at(filled ? "accent" : "muted");
    dot_bg_ = palette.at("card_bg");
    dot_->update();
}

// The message is not parsed here; the bar follows `percentage` alone. A present 0 is a real
// position, and only an absent value makes the bar slide.
void ProviderRow::show_progress(const QString& message, std::optional<int> percentage) {
    if (!progress_line_) build_progress_line();
    if (percentage)
        bar_->set_percentage(*percentage);
    else
        bar_->set_indeterminate();
    progress_text_->setText(message);
    progress_line_->show();
}

void ProviderRow::hide_progress() {
    if (!progress_line_) return;
    // Setting 0 takes the bar out of the sliding state and drops the old position. The text is
    // left alone, so progress_text() still returns the last message while the line is hidden.
    bar_->set_percentage(0);
    progress_line_->hide();
}

QString ProviderRow::title() const { return title_->text(); }
QString ProviderRow::subtitle() const { return subtitle_->text(); }
// isHidden() looks at the line's own flag, so the answer stays true while the page around the row
// is not on screen, where isVisible() would say false.
bool ProviderRow::progress_shown() const { return progress_line_ && !progress_line_->isHidden(); }
QString ProviderRow::progress_text() const { return progress_text_ ? progress_text_->text() : QString(); }

}  // namespace velno
