/*
 * Lets the user tick interface languages, stores them and moves the start-up on. The constructor
 * switches to the detected system language, builds the check boxes and shows the window. However
 * the window is dismissed, control ends in the close event, which stores the choice once and then
 * either runs the completion callback for English or relaunches the program and quits this
 * process.
 */
#include "ui/first_run/language_picker_modal.h"

#include <algorithm>
#include <vector>

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "desktop/relaunch.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/logger.h"
#include "ui/first_run/first_run_window.h"
#include "ui/message_box.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/check_box_look.h"
#include "ui/widgets/rounded_button.h"

namespace velno {
namespace {

const Logger logger("velno.ui.first_run");

constexpr int PADDING = 24;
// 420 - 2 * 24 = 372 pixels, the width left between the side margins.
constexpr int TEXT_WIDTH = LanguagePickerModal::WIDTH - 2 * PADDING;

}  // namespace

LanguagePickerModal::LanguagePickerModal(QWidget* parent, SettingsManager& settings, std::function<void()> quit_app,
                                         std::function<void()> on_complete, Relaunch relaunch)
    : QDialog(parent),
      settings_(settings),
      quit_app_(std::move(quit_app)),
      on_complete_(std::move(on_complete)),
      relaunch_(relaunch ? std::move(relaunch) : Relaunch(relaunch_app)) {
    // Before anything is built, so every text below is in the user's language.
    detected_ = detect_os_language();
    set_language(detected_);

    prepare_first_run_window(this, "language_picker", qs(t("Choose your languages")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(PADDING, PADDING, PADDING, PADDING);
    layout->setSpacing(0);

    layout->addWidget(styled_label(qs(t("Choose your languages")), "Title", this));
    layout->addSpacing(8);
    const std::string intro =
        t_with("Pick up to {max} languages to enable for this install. English is always included.", "max",
               std::to_string(MAX_TOTAL_LANGUAGES));
    auto* intro_label = styled_label(qs(intro), "Body", this);
    intro_label->setWordWrap(true);
    intro_label->setFixedWidth(TEXT_WIDTH);
    intro_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(intro_label);
    layout->addSpacing(16);

    for (const auto& [code, native_name] : SUPPORTED_LANGUAGES) {
        // Native names are never translated: each reader finds their own.
        auto* check = new QCheckBox(qs(native_name), this);
        check->setObjectName(qs("language_" + code));
        apply_check_box_look(check);
        // The starting ticks are set before the signal is connected, so the limit is not worked
        // out while the map of boxes is still incomplete; one call after the loop does it for all.
        check->setChecked(code == "en" || code == detected_);
        // English stays ticked because its box cannot be clicked.
        if (code == "en") check->setEnabled(false);
        connect(check, &QCheckBox::toggled, this, [this] { _on_toggle(); });
        checks_[code] = check;
        layout->addSpacing(2);
        layout->addWidget(check);
        layout->addSpacing(2);
    }

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->addStretch(1);
    continue_ = new RoundedButton(this, qs(t("Continue")), palette_color("bg"),
                                  primary_button_look([this] { _on_continue(); }));
    continue_->setObjectName(QStringLiteral("language_continue"));
    footer->addWidget(continue_);
    layout->addSpacing(16);
    layout->addLayout(footer);

    _on_toggle();
    show_first_run_window(this, parent, WIDTH);
}

QCheckBox* LanguagePickerModal::check_button(const std::string& code) const {
    const auto it = checks_.find(code);
    // An unsupported code gives null instead of adding an entry to the map.
    return it == checks_.end() ? nullptr : it->second;
}

void LanguagePickerModal::_on_toggle() {
    // English counts towards the limit. With English and French ticked the count is 2 and every
    // box is free; ticking German makes it 3 and disables the rest until one is unticked.
    const auto ticked = std::count_if(checks_.begin(), checks_.end(),
                                      [](const auto& entry) { return entry.second->isChecked(); });
    const bool at_limit = ticked >= MAX_TOTAL_LANGUAGES;
    for (const auto& [code, check] : checks_) {
        if (code == "en") continue;
        // At the limit the ticked ones stay enabled, so that they can be unticked.
        check->setEnabled(!at_limit || check->isChecked());
    }
}

void LanguagePickerModal::_on_continue() { close(); }

// Collects the codes in the order of the supported list, not in the order of ticking. The
// interface language is the detected one if it is still ticked, otherwise English: with "fr"
// detected but unticked and "de" ticked, "en" and "de" are enabled and the interface becomes
// English.
std::string LanguagePickerModal::store_choice() {
    std::vector<std::string> enabled;
    for (const auto& [code, native_name] : SUPPORTED_LANGUAGES)
        if (checks_.at(code)->isChecked()) enabled.push_back(code);
    if (std::find(enabled.begin(), enabled.end(), "en") == enabled.end()) enabled.insert(enabled.begin(), "en");
    const bool detected_kept = std::find(enabled.begin(), enabled.end(), detected_) != enabled.end();
    const std::string language = detected_kept ? detected_ : "en";

    settings_.set("enabled_languages", enabled);
    settings_.set("app_language", language);
    // Not checked: the settings store logs a failed write, and the flow goes on.
    settings_.save();
    return language;
}

void LanguagePickerModal::closeEvent(QCloseEvent* event) {
    // Continue, Escape and the title bar's close button all end here, once.
    event->accept();
    // A further close event must not store the choice again or start a second relaunch.
    if (done_) return;
    done_ = true;
    const std::string language = store_choice();
    // Hidden before the next step, so that this application-modal window does not stand in front
    // of whatever the callback opens.
    hide();

    if (language == "en") {
        // The constructor made the detected language current, so English has to be set again
        // before the next window builds its texts.
        set_language("en");
        if (on_complete_) on_complete_();
        return;
    }
    // The texts already on screen stay in their language; a fresh process builds
    // everything in the new one.
    if (relaunch_()) {
        // Quits only after the new copy was reported as started; otherwise the message below asks
        // the user to start it by hand.
        if (quit_app_) quit_app_();
        return;
    }
    logger.warning("Could not restart the program in the chosen language");
    // Parented to the main window, because this dialog deletes itself after closing and would take
    // the box with it.
    QMessageBox* box = show_message(parentWidget(), QMessageBox::Information, qs(t("Restart Velno")),
                                    qs(t("Velno could not restart itself. Start it again to use your chosen "
                                         "languages.")));
    box->setObjectName(QStringLiteral("language_restart_box"));
    // The callback is copied into the lambda for the same reason: the box can outlive this dialog
    // and its members.
    connect(box, &QMessageBox::finished, box, [quit_app = quit_app_] {
        if (quit_app) quit_app();
    });
}

// Escape arrives here; passing it on to close() makes it store the choice like the other ways out.
void LanguagePickerModal::reject() { close(); }

}  // namespace velno
