#pragma once
// The Settings page: dictation, interface language, the six hotkeys, behaviour
// switches, rephrase tone and history retention. There is no Save button: every
// control writes its setting and saves the settings file the moment it changes, and
// the page re-reads everything whenever it is shown.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QFrame>
#include <QMessageBox>
#include <QPointer>

#include "ai/provider_catalogue.h"
#include "store/settings_defaults.h"


namespace velno {

class BoolVariable;
class CardGroup;
class HotkeyCaptureBox;
class RoundedButton;
class RoundedDropdown;
class SettingsManager;
class ToggleSwitch;

struct HotkeyAction {
    const char* id;
    const char* label;
    const char* setting;
    SettingsGetter getter;
};
// In display order.
extern const std::array<HotkeyAction, 6> _HOTKEY_ACTIONS;

// A dropdown's English label and the value stored for it.
using OptionTable = std::vector<std::pair<const char*, json>>;
extern const OptionTable _DICTATION_MODE_OPTIONS;
extern const OptionTable _REPHRASE_TONE_OPTIONS;
extern const OptionTable _RETENTION_OPTIONS;

struct SettingsPageActions {
    // Rebuilds the global listener of one action ("proofread", ...).
    std::function<void(std::string_view action_id)> reload_hotkey;
    std::function<void()> quit_app;
    // Open the walkthrough again, and the macOS permissions window.
    std::function<void()> open_onboarding;
    std::function<void()> open_permissions;
    // Starts a new copy of the program; false when it could not. Absent: the
    // desktop's own relaunch.
    std::function<bool()> relaunch_app;
};

class SettingsPage : public QFrame {
    Q_OBJECT
public:
    SettingsPage(QWidget* parent, SettingsManager& settings, SettingsPageActions actions);
    ~SettingsPage() override;

    // Re-reads every control's value from the settings (launch at login from the
    // system's own registration).
    void refresh();

    // The page's controls, for tests. dropdown() takes the setting key
    // ("dictation_mode", "app_language", ...); null for a row the page lacks.
    RoundedDropdown* dropdown(const std::string& setting) const;
    ToggleSwitch* toggle(const std::string& setting) const;
    HotkeyCaptureBox* hotkey_box(std::string_view action_id) const;
    RoundedButton* replay_button() const { return replay_; }
    RoundedButton* permissions_button() const { return permissions_; }
    CardGroup* speech_group() const { return speech_group_; }
    // The question or warning open now, if any.
    QMessageBox* message_box() const { return message_; }

private:
    // A dropdown bound to one setting through its option table: translated label to
    // stored value and back, built once so the language of start-up is the one shown.
    struct Choice {
        RoundedDropdown* dropdown = nullptr;
        std::string setting;
        std::vector<std::pair<QString, json>> options;
        QString default_label;
        json fallback_value;
    };
    struct Switch {
        ToggleSwitch* toggle = nullptr;
        std::shared_ptr<BoolVariable> variable;
        std::string setting;
        std::function<bool()> read;
    };

    void build();
    void build_speech_section();
    void build_hotkey_section();
    void build_permissions_section();
    void build_behavior_section();
    void build_history_section();
    CardGroup* add_section(const char* title);

    RoundedDropdown* add_choice(CardGroup* group, const char* row_label, std::string setting, const OptionTable& table,
                                const char* default_label, int width = 126);
    RoundedDropdown* make_dropdown(Choice& choice, int width);
    RoundedButton* add_button(CardGroup* group, const char* row_label, const char* text,
                              std::function<void()> command);
    ToggleSwitch* add_switch(CardGroup* group, const char* row_label, std::string setting, std::function<bool()> read,
                             std::function<void(bool)> after = {});

    void on_choice_picked(const Choice& choice);
    void on_hotkey_captured(const HotkeyAction& action, const QString& hotkey);
    // Why `hotkey` may not be given to `action`: the other action that has it.
    QString hotkey_conflict(const HotkeyAction& action, const QString& hotkey) const;
    void on_launch_at_startup_changed(bool enabled);
    void on_app_language_picked();
    void store(const std::string& setting, json value);

    SettingsManager& settings_;
    SettingsPageActions actions_;
    std::vector<std::unique_ptr<Choice>> choices_;
    std::vector<Switch> switches_;
    std::map<std::string, HotkeyCaptureBox*, std::less<>> hotkey_boxes_;
    // The enabled interface languages by native name, when the row exists.
    std::unique_ptr<Choice> app_language_;
    CardGroup* speech_group_ = nullptr;
    RoundedButton* replay_ = nullptr;
    RoundedButton* permissions_ = nullptr;
    QPointer<QMessageBox> message_;
};

}  // namespace velno
