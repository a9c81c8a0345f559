/*
 * Watches three macOS permissions from a small window and gets the hotkeys going once they are
 * granted. The row buttons only ask for a permission or open its settings; their outcome is
 * noticed by _poll(), which rereads the system state and updates the rows. When nothing is
 * missing, _poll() stops its own timer and starts the single-shot finish_timer_, which leads to
 * _finish() and the relaunch. closeEvent() stops both timers, so closing ends the sequence at
 * whichever stage it is.
 */
#include "ui/first_run/permissions_modal.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "desktop/hotkeys/listener.h"
#include "desktop/macos_aids.h"
#include "desktop/relaunch.h"
#include "store/app_info.h"
#include "store/i18n.h"
#include "ui/first_run/first_run_window.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/rounded_button.h"

namespace velno {
namespace {

constexpr int PADDING = 20;
// 460 - 2 × 20 leaves 420 px.
constexpr int TEXT_WIDTH = PermissionsModal::MIN_WIDTH - 2 * PADDING;

// A fixed width gives the word wrap one known line length, from which the label's height follows.
QLabel* wrapped_label(const std::string& text, const char* style, QWidget* parent) {
    QLabel* label = styled_label(qs(text), style, parent);
    label->setWordWrap(true);
    label->setFixedWidth(TEXT_WIDTH);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

bool all_permissions_granted() {
    // Without prompting: the check runs at every start and every second.
    return check_accessibility(false) && check_input_monitoring() && check_microphone();
}

PermissionsModal::PermissionsModal(QWidget* parent, std::function<void()> reload_hotkeys, SettingsManager&,
                                   std::function<void()> quit_app)
    : QDialog(parent), reload_hotkeys_(std::move(reload_hotkeys)), quit_app_(std::move(quit_app)) {
    prepare_first_run_window(this, "permissions", qs(t("Enable Global Hotkeys")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(PADDING, PADDING, PADDING, PADDING);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    QLabel* title = styled_label(qs(t("Enable Global Hotkeys")), "Title", this);
    title->setWordWrap(true);  // some languages need two lines beside the close button
    // The stretch hands the title all the width the close button leaves.
    header->addWidget(title, 1);
    close_ = new RoundedButton(this, QStringLiteral("✕"), palette_color("bg"),
                               {.command = [this] { close(); },
                                .width = 32,
                                .height = 26,
                                .bg = palette_color("card_bg"),
                                .fg = palette_color("fg"),
                                .border = palette_color("border")});
    close_->setObjectName(QStringLiteral("permissions_close"));
    close_->setAccessibleName(qs(t("Close")));
    header->addWidget(close_, 0, Qt::AlignTop);
    layout->addLayout(header);

    layout->addSpacing(8);
    layout->addWidget(wrapped_label(t("Velno needs a few one-time permissions from macOS to detect your hotkey, read "
                                      "the selected text, and dictate by voice. Click each button below, then turn "
                                      "Velno on in the panel that opens."),
                                    "Body", this));
    layout->addSpacing(8);
    layout->addWidget(wrapped_label(
        t_with("Updated from an older Velno? Each version can show up as its own entry in System Settings -- if a "
               "switch still says off after you turn it on, remove the older \"Velno\" entry from that list and grant "
               "this one (v{version}) instead.",
               "version", APP_VERSION),
        "Muted", this));
    layout->addSpacing(16);

    // Rows appear in the order of these calls, as add_row() appends to the window's layout. The
    // texts are passed untranslated and go through t() when shown. `true` allows the system prompt
    // here, while the polling passes false.
    accessibility_ = add_row(translatable("Accessibility"), translatable("Needed to read your selected text."),
                             translatable("Grant Access"), [] { check_accessibility(true); });
    layout->addSpacing(12);
    microphone_ = add_row(translatable("Microphone"), translatable("Needed for voice dictation."),
                          translatable("Grant Access"), [] { request_microphone_access(); });
    layout->addSpacing(12);
    input_monitoring_ = add_row(translatable("Input Monitoring"), translatable("Needed to detect the hotkey itself."),
                                translatable("Open Settings"), [] { open_input_monitoring_settings(); });
    // One width for the three buttons, whatever each of them says now or later.
    int button_width = 0;
    // These are the texts show_state() can put on a row's button, so a new one has to join this
    // list. The widest sets the width: 90 px of text would give 90 + 2 × TEXT_PADDING.
    const QFontMetrics metrics(accessibility_.button->font());
    for (const char* text : {"Grant Access", "Open Settings", "Granted ✓"})
        button_width = std::max(button_width, metrics.horizontalAdvance(qs(t(text))) + 2 * RoundedButton::TEXT_PADDING);
    for (const Row* row : {&accessibility_, &microphone_, &input_monitoring_}) row->button->setFixedWidth(button_width);

    layout->addSpacing(12);
    confirmation_ = styled_label(QString(), "Body", this);
    confirmation_->setObjectName(QStringLiteral("permissions_confirmation"));
    confirmation_->setStyleSheet(QStringLiteral("color: %1;").arg(palette_color("ok").name()));
    confirmation_->setWordWrap(true);
    // Its line is there from the start, so the text has room when it comes.
    confirmation_->setMinimumHeight(confirmation_->fontMetrics().height());
    layout->addWidget(confirmation_);

    layout->addSpacing(16);
    // Background and border in the window's colour make this look like plain text rather than a
    // third kind of button.
    skip_ = new RoundedButton(this, qs(t("Skip for now")), palette_color("bg"),
                              {.command = [this] { close(); },
                               .bg = palette_color("bg"),
                               .fg = palette_color("muted"),
                               .border = palette_color("bg")});
    skip_->setObjectName(QStringLiteral("permissions_skip"));
    layout->addWidget(skip_, 0, Qt::AlignHCenter);

    poll_timer_.setInterval(POLL_INTERVAL_MS);
    connect(&poll_timer_, &QTimer::timeout, this, [this] { _poll(); });
    finish_timer_.setSingleShot(true);
    finish_timer_.setInterval(FINISH_DELAY_MS);
    connect(&finish_timer_, &QTimer::timeout, this, [this] { _finish(); });

    // Runs before the window is shown, so the rows open with real states instead of "Checking…".
    _poll();
    show_first_run_window(this, parent, MIN_WIDTH);
    // Unless the first check found everything granted already.
    if (!finish_timer_.isActive()) poll_timer_.start();
}

// Needs the window's QVBoxLayout to be installed already. The status label and button are returned
// for later updates, while the other widgets belong to the window and are not touched again.
PermissionsModal::Row PermissionsModal::add_row(const char* title, const char* subtitle, const char* missing_text,
                                                std::function<void()> action) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    // The row sits on the window, not on a card: the window's own text style.
    texts->addWidget(styled_label(qs(t(title)), "Body", this));
    QLabel* explanation = styled_label(qs(t(subtitle)), "Muted", this);
    explanation->setWordWrap(true);
    texts->addWidget(explanation);
    Row result;
    result.status = styled_label(qs(t("Checking…")), "Muted", this);
    texts->addWidget(result.status);
    row->addLayout(texts, 1);
    result.button = new RoundedButton(this, qs(t(missing_text)), palette_color("bg"),
                                      secondary_button_look(std::move(action)));
    // Only the pointer is kept, so the text must outlive the window, as string literals do. It
    // stays untranslated because show_state() translates it on each update.
    result.missing_text = missing_text;
    row->addWidget(result.button, 0, Qt::AlignVCenter);
    // QLayout itself has no addLayout(); the cast holds because the constructor installs a
    // QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    return result;
}

// Works in both directions: a permission withdrawn while another is still missing turns its button
// back on with the original text.
void PermissionsModal::show_state(const Row& row, bool granted) {
    row.status->setText(qs(granted ? t("Granted") : t("Not granted")));
    row.button->configure({.text = qs(granted ? t("Granted ✓") : t(row.missing_text)),
                           .state = granted ? ButtonState::Disabled : ButtonState::Normal});
}

void PermissionsModal::_poll() {
    // All three are read before any is judged, so one missing permission does not keep the other
    // rows from being updated.
    const bool accessibility = check_accessibility(false);
    const bool input_monitoring = check_input_monitoring();
    const bool microphone = check_microphone();
    show_state(accessibility_, accessibility);
    show_state(input_monitoring_, input_monitoring);
    show_state(microphone_, microphone);
    if (!(accessibility && input_monitoring && microphone)) return;

    confirmation_->setText(qs(t("✓ All set! Relaunching Velno…")));
    skip_->configure({.text = qs(t("Done"))});
    // Polling has to end here. Each further poll would restart the 1200 ms finish timer after 1000
    // ms, and it would never run out.
    poll_timer_.stop();
    finish_timer_.start();
}

void PermissionsModal::_finish() {
    // A fresh process is preferred: restarting the keyboard hook in this one right
    // after the user worked in System Settings can bring the program down.
    if (relaunch()) {
        if (quit_app_) quit_app_();
    } else {
        restart_shared_listener();
        if (reload_hotkeys_) reload_hotkeys_();
    }
    close();
}

void PermissionsModal::closeEvent(QCloseEvent* event) {
    // However the window goes, nothing scheduled may run after it.
    poll_timer_.stop();
    // Without this, a window closed during the 1.2 s delay could still relaunch the program.
    finish_timer_.stop();
    event->accept();
}

// QDialog's own reject(), which Escape triggers, does not reach closeEvent(), where the timers are
// stopped.
void PermissionsModal::reject() { close(); }

}  // namespace velno
