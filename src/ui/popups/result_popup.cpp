#include "ui/popups/result_popup.h"

#include <memory>

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

#include "store/i18n.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/text_box.h"

namespace velno {
namespace {

int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

}  // namespace

QPoint centred_top_left(const QRect& screen, QSize size) {
    return {screen.x() + floor_half(screen.width() - size.width()),
            screen.y() + floor_half(screen.height() - size.height())};
}

ResultPopup::ResultPopup(SettingsManager* settings, const QString& window_title, QSize minimum_size)
    : QWidget(nullptr, Qt::Window), body_(new QVBoxLayout(this)) {
    setAttribute(Qt::WA_DeleteOnClose, true);
    // Closing the last popup while the main window sits in the tray must not quit.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(window_title);
    setMinimumSize(minimum_size);
    apply_theme(this, resolve_appearance(settings));
    apply_titlebar_theme(this, true);

    body_->setContentsMargins(16, 16, 16, 16);
    body_->setSpacing(0);

    flash_timer_.setSingleShot(true);
    connect(&flash_timer_, &QTimer::timeout, this, [this] { copy_button_->configure({.text = copy_label_}); });
    on_top_timer_.setSingleShot(true);
    connect(&on_top_timer_, &QTimer::timeout, this, [this] {
        // Changed on the native window only: a widget-level flag change would unmap
        // and map the window again and take the focus away.
        overrideWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
        if (QWindow* window = windowHandle()) window->setFlag(Qt::WindowStaysOnTopHint, false);
    });
}

QLabel* ResultPopup::make_title(const QString& title) {
    title_label_ = new QLabel(title, this);
    title_label_->setObjectName(QStringLiteral("popup_title"));
    set_named_style(title_label_, "Title");
    return title_label_;
}

QLabel* ResultPopup::make_cut_off_mark() {
    cut_off_mark_ = new QLabel(qs(t("Cut off: the answer reached the provider's length limit, so it ends early.")), this);
    cut_off_mark_->setObjectName(QStringLiteral("cut_off_mark"));
    cut_off_mark_->setWordWrap(true);
    // Filled, so it reads as a warning and not as part of the answer.
    cut_off_mark_->setStyleSheet(QStringLiteral("QLabel#cut_off_mark { background-color: %1; color: %2; "
                                                "padding: 4px 8px; font-weight: bold; }")
                                     .arg(palette_color("warn").name(), palette_color("bg").name()));
    return cut_off_mark_;
}

QPlainTextEdit* ResultPopup::make_text_box(const QString& text, int lines, int chars) {
    copy_text_ = text;
    auto* box = new TextBox(lines, chars, this);
    box->setObjectName(QStringLiteral("popup_text"));
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setPlainText(text);
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_box_ = box;
    return box;
}

RoundedButton* ResultPopup::make_button(const QString& label, std::function<void()> command) {
    const RoundedButtonOptions look{
        .command = std::move(command),
        .width = BUTTON_WIDTH,
        .bg = palette_color("card_bg"),
        .fg = palette_color("fg"),
        .border = palette_color("border"),
    };
    return new RoundedButton(this, label, palette_color("bg"), look);
}

void ResultPopup::add_button_row() {
    copy_button_ = make_button(qs(t("Copy")), [this] { copy_to_clipboard(); });
    copy_button_->setObjectName(QStringLiteral("copy_button"));
    close_button_ = make_button(qs(t("Close")), [this] { close(); });
    close_button_->setObjectName(QStringLiteral("close_button"));

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(copy_button_);
    row->addStretch(1);
    row->addWidget(close_button_);
    body_->addLayout(row);
}

void ResultPopup::add_close_row() {
    close_button_ = make_button(qs(t("Close")), [this] { close(); });
    close_button_->setObjectName(QStringLiteral("close_button"));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(close_button_);
    body_->addLayout(row);
}

RoundedButton* ResultPopup::make_copy_button(const QString& text) {
    // The timer and the label to come back to live as long as the popup.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    auto label = std::make_shared<QString>();
    RoundedButton* button = make_button(qs(t("Copy")), {});
    button->configure({.command = [this, text, button, timer, label] { copy_and_flash(text, button, *timer, *label); }});
    connect(timer, &QTimer::timeout, button, [button, label] { button->configure({.text = *label}); });
    return button;
}

void ResultPopup::copy_to_clipboard() { copy_and_flash(copy_text_, copy_button_, flash_timer_, copy_label_); }

void ResultPopup::copy_and_flash(const QString& text, RoundedButton* button, QTimer& timer, QString& label) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    // Let the toolkit take the clipboard's ownership at once. The popup may be closed
    // while events run, so it is looked at again only if it still exists.
    QPointer<ResultPopup> self(this);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!self) return;
    // A second Copy while "Copied!" shows keeps the original label to come back to.
    if (!timer.isActive()) label = button->text();
    button->configure({.text = QString::fromStdString(t("Copied!"))});
    // The timer belongs to the popup, so a popup closed in the meantime is left alone.
    timer.start(COPIED_FLASH_MS);
}

void ResultPopup::place_and_show(QSize size) {
    layout()->activate();
    resize(size);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) move(centred_top_left(screen->geometry(), size));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    raise();
    activateWindow();
    if (text_box_) text_box_->setFocus(Qt::ActiveWindowFocusReason);
    on_top_timer_.start(STAY_ON_TOP_MS);
}

void ResultPopup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace velno
