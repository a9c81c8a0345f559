/*
 * Binds each control to one setting and keeps the two in step in both directions. A change by the
 * user goes through store(), which updates the settings in memory and then writes the file, while
 * refresh() carries stored values back into the controls. The constructor builds the controls
 * before it refreshes them, because refresh() expects every hotkey box to exist. Dropdowns and
 * switches are remembered as small records that refresh() and the lookup methods walk through. The
 * interface language has its own path: the choice is stored first, then a restart is offered, and
 * a refusal restores the old code.
 */
#include "ui/pages/settings_page.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "desktop/autostart.h"
#include "desktop/hotkeys/grammar.h"
#include "desktop/hotkeys/shared_listener.h"
#include "desktop/relaunch.h"
#include "store/i18n.h"
#include "store/settings_defaults.h"
#include "store/settings_manager.h"
#include "support/os.h"
#include "ui/message_box.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/bool_variable.h"
#include "ui/widgets/card_group.h"
#include "ui/widgets/hotkey_capture_box.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/rounded_dropdown.h"
#include "ui/widgets/text_variable.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/widgets/transient_notice.h"

namespace velno {

// Each entry ties an action id to its label, setting key and getter. The id names the box and is
// passed to reload_hotkey, while the key goes to store(); they are not interchangeable, as
// "proofread" is stored under "hotkey". Callbacks hold references to these entries and
// hotkey_conflict() compares their addresses, so the entries must stay in place for the life of
// the page.
const std::array<HotkeyAction, 6> _HOTKEY_ACTIONS{{
    {"dictate", translatable("Speech to Text"), "hotkey_dictate", &SettingsManager::get_hotkey_dictate},
    {"proofread", translatable("Proofread"), "hotkey", &SettingsManager::get_hotkey},
    {"concise", translatable("Concise"), "hotkey_concise", &SettingsManager::get_hotkey_concise},
    {"rephrase", translatable("Rephrase"), "hotkey_rephrase", &SettingsManager::get_hotkey_rephrase},
    {"summarize", translatable("Summarize"), "hotkey_summarize", &SettingsManager::get_hotkey_summarize},
    {"fact_check", translatable("Fact Check"), "hotkey_fact_check", &SettingsManager::get_hotkey_fact_check},
}};

// The first part of each pair is translated for display and the second is what the settings file
// holds. Changing a label is harmless to stored settings, but changing a stored value makes
// existing files match no option, and refresh() then shows the default label.
const OptionTable _DICTATION_MODE_OPTIONS{
    {translatable("Toggle + Push-to-talk"), "hybrid"},
    {translatable("Push-to-talk"), "push_to_talk"},
    {translatable("Toggle"), "toggle"},
};

const OptionTable _REPHRASE_TONE_OPTIONS{
    {translatable("Barbaric"), "barbaric"},
    {translatable("Casual"), "casual"},
    {translatable("Standard"), "standard"},
    {translatable("Formal"), "formal"},
};

// The stored values are numbers and are compared as JSON, so a text "30" in the settings would not
// match 30. "Forever" is stored as 0.
const OptionTable _RETENTION_OPTIONS{
    {translatable("7 Days"), 7},   {translatable("30 Days"), 30},   {translatable("90 Days"), 90},
    {translatable("365 Days"), 365}, {translatable("Forever"), 0},
};

namespace {

constexpr int ACTIVATION_MODE_WIDTH = 190;

// The same name serves as label and stored value. The labels are borrowed character pointers;
// add_choice() turns them into its own strings before it returns, so the table itself can be
// temporary.
OptionTable dictation_language_options() {
    OptionTable table;
    for (const std::string& name : SUPPORTED_DICTATION_LANGUAGES) table.emplace_back(name.c_str(), name);
    return table;
}

// An empty result means that no option has this value; refresh() then shows the default label
// instead.
QString label_of(const std::vector<std::pair<QString, json>>& options, const json& value) {
    for (const auto& [label, stored] : options)
        if (stored == value) return label;
    return {};
}

}  // namespace

SettingsPage::SettingsPage(QWidget* parent, SettingsManager& settings, SettingsPageActions actions)
    : QFrame(parent), settings_(settings), actions_(std::move(actions)) {
    // Filling in the default here lets on_app_language_picked() call relaunch_app without a check.
    // The other actions may stay empty and are tested where they are called.
    if (!actions_.relaunch_app) actions_.relaunch_app = [] { return velno::relaunch_app(); };
    build();
    refresh();
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    layout->addWidget(styled_label(qs(t("Settings")), "Title", this));
    layout->addSpacing(16);

    build_speech_section();
    build_hotkey_section();
    // On other systems the section is not built and permissions_ stays null.
    if (current_os() == Os::MacOS) build_permissions_section();
    build_behavior_section();
    build_history_section();
    // The scroll area stretches a short page to its height; the groups stay on top.
    layout->addStretch(1);
}

CardGroup* SettingsPage::add_section(const char* title) { return add_card_section(this, qs(t(title)).toUpper()); }

void SettingsPage::build_speech_section() {
    speech_group_ = add_section(translatable("Speech to Text"));
    add_choice(speech_group_, translatable("Activation mode"), "dictation_mode", _DICTATION_MODE_OPTIONS,
               translatable("Toggle + Push-to-talk"), ACTIVATION_MODE_WIDTH);
    add_choice(speech_group_, translatable("Dictation language"), "dictation_language", dictation_language_options(),
               translatable("Auto"));
    add_switch(speech_group_, translatable("Auto-fix grammar"), "dictation_auto_fix_grammar",
               [this] { return settings_.get_dictation_auto_fix_grammar(); });

    // Native names, never translated: each language is found under its own name. A
    // hand-edited code that is not supported does not count as a language.
    const std::vector<std::string> enabled = settings_.get_enabled_languages();
    // This choice is kept apart from choices_ because it differs twice: an empty stored code
    // counts as "en", and a pick has to go through the restart question rather than
    // on_choice_picked().
    auto languages = std::make_unique<Choice>();
    for (const auto& [code, name] : SUPPORTED_LANGUAGES)
        if (std::find(enabled.begin(), enabled.end(), code) != enabled.end())
            languages->options.emplace_back(qs(name), code);
    // With one language or none there is nothing to choose, so the row is left out and
    // app_language_ stays null, which refresh() and dropdown() check. For example, "en" plus one
    // unsupported code leaves a single option and no row.
    if (languages->options.size() <= 1) return;
    app_language_ = std::move(languages);
    app_language_->setting = "app_language";
    app_language_->default_label = QStringLiteral("English");
    app_language_->fallback_value = "en";
    RoundedDropdown* dropdown = make_dropdown(*app_language_, 126);
    dropdown->bind_select([this] { on_app_language_picked(); });
    speech_group_->add_labelled_row(qs(t("App language")), dropdown);
}

void SettingsPage::build_hotkey_section() {
    CardGroup* group = add_section(translatable("Hotkeys"));
    for (const HotkeyAction& action : _HOTKEY_ACTIONS) {
        // The callbacks outlive this loop. Capturing `action` by reference works because it refers
        // to an element of the global table, not to a copy local to the loop.
        auto* box = new HotkeyCaptureBox(
            group, qs((settings_.*action.getter)()), palette_color("card_bg"),
            [this, &action](const QString& hotkey) { on_hotkey_captured(action, hotkey); },
            {.bg = palette_color("bg"),
             .fg = palette_color("fg"),
             .border = palette_color("border"),
             .accent = palette_color("accent"),
             .muted = palette_color("muted"),
             .refused = palette_color("danger_light")});
        // The refusal text comes from hotkey_conflict(), which is empty when no other action uses
        // the combination.
        box->set_refusal([this, &action](const QString& hotkey) { return hotkey_conflict(action, hotkey); });
        // While a box records, the global hotkeys neither fire nor keep their keys
        // from it: pressing the current combination must reach the box.
        box->set_recording_observer([](bool recording) {
            if (recording)
                SharedListener::instance().suspend();
            else
                SharedListener::instance().resume();
        });
        group->add_labelled_row(qs(t(action.label)), box);
        hotkey_boxes_.emplace(action.id, box);
    }
}

void SettingsPage::build_permissions_section() {
    CardGroup* group = add_section(translatable("Permissions"));
    permissions_ = add_button(group, translatable("Accessibility & Input Monitoring"), translatable("Check Permissions"),
                              actions_.open_permissions);
}

void SettingsPage::build_behavior_section() {
    CardGroup* group = add_section(translatable("Behavior"));
    add_switch(group, translatable("Auto-paste corrected text"), "auto_paste",
               [this] { return settings_.get_auto_paste(); });
    // The position is read from the system's registration rather than from the saved key, so a
    // change made outside the program shows up at the next refresh(). Switching it writes the key
    // first and then calls on_launch_at_startup_changed().
    add_switch(group, translatable("Launch at startup"), "launch_at_startup",
               [] { return is_launch_at_startup_enabled(); },
               [this](bool enabled) { on_launch_at_startup_changed(enabled); });
    add_switch(group, translatable("Minimize to tray on close"), "minimize_to_tray",
               [this] { return settings_.get_minimize_to_tray(); });
    replay_ = add_button(group, translatable("Welcome tour"), translatable("Replay"), actions_.open_onboarding);
    add_choice(group, translatable("Rephrase tone"), "rephrase_tone", _REPHRASE_TONE_OPTIONS, translatable("Standard"));
}

void SettingsPage::build_history_section() {
    CardGroup* group = add_section(translatable("History"));
    add_choice(group, translatable("Keep history for"), "history_retention_days", _RETENTION_OPTIONS,
               translatable("30 Days"));
}

// An empty `command` is accepted: the button is still built, and pressing it does nothing.
RoundedButton* SettingsPage::add_button(CardGroup* group, const char* row_label, const char* text,
                                        std::function<void()> command) {
    auto* button = new RoundedButton(group, qs(t(text)), palette_color("card_bg"),
                                     {.command = [command = std::move(command)] { if (command) command(); },
                                      .bg = palette_color("bg"),
                                      .fg = palette_color("fg"),
                                      .border = palette_color("border")});
    group->add_labelled_row(qs(t(row_label)), button);
    return button;
}

// Fills in choice.dropdown, which refresh() and the pick handlers rely on. `width` is a minimum:
// with 126, a label that measures 200 pixels widens the control to 200 plus twice the chevron
// inset and twice the text shift.
RoundedDropdown* SettingsPage::make_dropdown(Choice& choice, int width) {
    QStringList labels;
    for (const auto& [label, value] : choice.options) labels << label;
    // Wide enough for the longest label of the interface language, next to the chevron.
    const QFontMetrics metrics(theme_font(10, 12));
    for (const QString& label : labels)
        width = std::max(width, metrics.horizontalAdvance(label) + 2 * RoundedDropdown::CHEVRON_INSET +
                                    2 * RoundedDropdown::TEXT_SHIFT);
    choice.dropdown = new RoundedDropdown(this, labels, palette_color("card_bg"),
                                          {.width = width,
                                           .bg = palette_color("card_bg"),
                                           .fg = palette_color("fg"),
                                           .border = palette_color("border")});
    return choice.dropdown;
}

// Builds a dropdown row and the record that maps its translated labels to stored values. The
// labels are translated once, here, so later lookups compare against the same strings the dropdown
// shows.
RoundedDropdown* SettingsPage::add_choice(CardGroup* group, const char* row_label, std::string setting,
                                          const OptionTable& table, const char* default_label, int width) {
    auto choice = std::make_unique<Choice>();
    choice->setting = std::move(setting);
    for (const auto& [label, value] : table) choice->options.emplace_back(qs(t(label)), value);
    choice->default_label = qs(t(default_label));
    // The search uses the untranslated labels and its result is dereferenced at once, so
    // `default_label` must be one of the table's English labels. "30 Days" in the retention table
    // gives the fallback 30.
    choice->fallback_value = std::find_if(table.begin(), table.end(), [&](const auto& option) {
                                 return std::string_view(option.first) == default_label;
                             })->second;
    RoundedDropdown* dropdown = make_dropdown(*choice, width);
    // The callback keeps a plain pointer to the record. It stays valid after the move into
    // choices_, and when that vector grows, because only the owning pointer moves and not the
    // record.
    dropdown->bind_select([this, picked = choice.get()] { on_choice_picked(*picked); });
    group->add_labelled_row(qs(t(row_label)), dropdown);
    choices_.push_back(std::move(choice));
    return dropdown;
}

// The variable is shared by the toggle, its command and the record in switches_, so refresh()
// moves the toggle by setting the variable. `read` supplies the value at each refresh, and the
// optional `after` runs once the new value has been stored.
ToggleSwitch* SettingsPage::add_switch(CardGroup* group, const char* row_label, std::string setting,
                                       std::function<bool()> read, std::function<void(bool)> after) {
    auto variable = std::make_shared<BoolVariable>();
    auto* toggle = new ToggleSwitch(group, variable,
                                    {.command =
                                         [this, variable, setting, after = std::move(after)] {
                                             store(setting, variable->get());
                                             if (after) after(variable->get());
                                         },
                                     .on_color = palette_color("accent"),
                                     .off_color = palette_color("border"),
                                     .bg = palette_color("card_bg")});
    group->add_labelled_row(qs(t(row_label)), toggle);
    switches_.push_back({toggle, std::move(variable), std::move(setting), std::move(read)});
    return toggle;
}

// Only the controls change here; no setting is written.
void SettingsPage::refresh() {
    for (const HotkeyAction& action : _HOTKEY_ACTIONS)
        hotkey_boxes_.at(action.id)->set_value(qs((settings_.*action.getter)()));
    for (Switch& s : switches_) s.variable->set(s.read());
    for (const auto& choice : choices_) {
        const QString label = label_of(choice->options, settings_.get(choice->setting));
        // A stored value outside the options shows the default label but stays stored until the
        // user picks something. A retention of 45, for example, appears as "30 Days" while the
        // setting is still 45.
        choice->dropdown->textvariable()->set(label.isEmpty() ? choice->default_label : label);
    }
    if (app_language_) {
        const std::string code = settings_.get_app_language();
        const QString label = label_of(app_language_->options, code.empty() ? "en" : code);
        app_language_->dropdown->textvariable()->set(label.isEmpty() ? app_language_->default_label : label);
    }
}

// Callers get no result, so whatever follows a store(), such as reloading a hotkey, also happens
// when the file could not be written, and it then works with the value in memory.
void SettingsPage::store(const std::string& setting, json value) {
    settings_.set(setting, std::move(value));
    if (settings_.save()) return;
    // The value stays in memory for this session; the user must know it will not
    // survive a restart.
    TransientNotice::show_over(this, qs(t("Could not save your settings. This change lasts only until Velno quits.")));
}

// Works back from the displayed text to the stored value, so picking the translated "Forever"
// stores 0. Labels within one dropdown must differ after translation, because the first match
// wins. Text that matches no option stores the fallback value.
void SettingsPage::on_choice_picked(const Choice& choice) {
    const QString picked = choice.dropdown->value();
    const auto it = std::find_if(choice.options.begin(), choice.options.end(),
                                 [&](const auto& option) { return option.first == picked; });
    store(choice.setting, it != choice.options.end() ? it->second : choice.fallback_value);
}

// Compares with the stored hotkeys of the other actions, not with what their boxes display, and
// names the first match in display order. An empty result means the combination is free.
QString SettingsPage::hotkey_conflict(const HotkeyAction& action, const QString& hotkey) const {
    for (const HotkeyAction& other : _HOTKEY_ACTIONS) {
        // The action is recognised by address, so callers must pass the table's own entry. A copy
        // would be reported as in conflict with itself.
        if (&other == &action) continue;
        if (same_hotkey(hotkey.toStdString(), (settings_.*other.getter)()))
            return qs(t_with("Already used by {action}", "action", t(other.label)));
    }
    return {};
}

void SettingsPage::on_hotkey_captured(const HotkeyAction& action, const QString& hotkey) {
    const std::string combination = hotkey.toStdString();
    // An empty capture or the combination already stored changes nothing, which avoids a needless
    // save and listener reload.
    if (combination.empty() || combination == (settings_.*action.getter)()) return;
    // Storing comes before the reload so that the settings already hold the new combination when
    // the listener is rebuilt.
    store(action.setting, combination);
    if (actions_.reload_hotkey) actions_.reload_hotkey(action.id);
}

// Runs after the switch's value has been stored, so a failure here concerns only the system's
// registration. The next refresh() sets the switch from that registration again.
void SettingsPage::on_launch_at_startup_changed(bool enabled) {
    if (set_launch_at_startup(enabled)) return;
    message_ = show_message(this, QMessageBox::Warning, qs(t("Warning")),
                            qs(t("Could not update the launch-at-startup setting for this operating system. Other "
                                 "settings were still saved.")));
}

// An empty stored code is treated as "en", so picking English when nothing was stored counts as no
// change and asks nothing.
void SettingsPage::on_app_language_picked() {
    const std::string stored = settings_.get_app_language();
    const std::string old_code = stored.empty() ? "en" : stored;
    const QString picked = app_language_->dropdown->value();
    const auto it = std::find_if(app_language_->options.begin(), app_language_->options.end(),
                                 [&](const auto& option) { return option.first == picked; });
    const std::string new_code = it != app_language_->options.end() ? it->second.get<std::string>() : "en";
    if (new_code == old_code) return;
    // The new code is saved before the question because a relaunched copy starts from the settings
    // file. This is also why answering no has to write the old code back.
    store("app_language", new_code);
    message_ = ask_yes_no(this, qs(t("Restart to apply?")),
                          qs(t("Velno needs to restart to switch languages. Restart now?")),
                          [this, old_code](bool yes) {
                              if (yes) {
                                  // Without a new copy, quitting would leave the user with
                                  // no Velno at all; the language applies at the next start.
                                  if (!actions_.relaunch_app()) {
                                      message_ = show_message(
                                          this, QMessageBox::Warning, qs(t("Warning")),
                                          qs(t("Velno could not restart itself. The new language applies the "
                                               "next time you start Velno.")));
                                      return;
                                  }
                                  // Quitting comes only after the new copy has been started; an
                                  // empty quit_app leaves this one running.
                                  if (actions_.quit_app) actions_.quit_app();
                                  return;
                              }
                              // The interface never changes language without a restart.
                              store("app_language", old_code);
                              // The dropdown still shows the refused language, and refresh() moves
                              // it back to the restored one.
                              refresh();
                          });
}

// The language choice is tested separately because it is not in choices_. When its row was left
// out, "app_language" gives null like an unknown key.
RoundedDropdown* SettingsPage::dropdown(const std::string& setting) const {
    if (app_language_ && setting == app_language_->setting) return app_language_->dropdown;
    for (const auto& choice : choices_)
        if (choice->setting == setting) return choice->dropdown;
    return nullptr;
}

ToggleSwitch* SettingsPage::toggle(const std::string& setting) const {
    for (const Switch& s : switches_)
        if (s.setting == setting) return s.toggle;
    return nullptr;
}

HotkeyCaptureBox* SettingsPage::hotkey_box(std::string_view action_id) const {
    // The map's transparent comparison lets a string_view be looked up without building a string.
    // An unknown id gives null here, whereas the at() in refresh() would throw.
    const auto it = hotkey_boxes_.find(action_id);
    return it == hotkey_boxes_.end() ? nullptr : it->second;
}

}  // namespace velno
