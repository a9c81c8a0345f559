#pragma once
// The first window of a new installation: the user picks up to three interface
// languages, English always among them. It speaks the system's language from the
// start, so a French user reads it in French. Continue, Escape and the title bar's
// close button all store the choice; a language other than English then restarts the
// program in it, English goes on to the next first-run window.

#include <functional>
#include <map>
#include <string>

#include <QDialog>

class QCheckBox;

namespace velno {

class RoundedButton;
class SettingsManager;

class LanguagePickerModal : public QDialog {
    Q_OBJECT
public:
    // English and at most two more.
    static constexpr int MAX_TOTAL_LANGUAGES = 3;
    static constexpr int WIDTH = 420;

    // Starts a new copy of the program; false when that is not possible.
    using Relaunch = std::function<bool()>;

    // Makes the system's language current, builds the window over `parent` and shows
    // it. `quit_app` ends this process after a relaunch; `on_complete` runs when the
    // interface stays English. Deletes itself when closed.
    LanguagePickerModal(QWidget* parent, SettingsManager& settings, std::function<void()> quit_app,
                        std::function<void()> on_complete, Relaunch relaunch = {});

    // The limit: at MAX_TOTAL_LANGUAGES ticked, the unticked ones are disabled.
    void _on_toggle();
    // Stores the ticked languages and either restarts the program or completes.
    void _on_continue();

    const std::string& detected_language() const { return detected_; }
    QCheckBox* check_button(const std::string& code) const;
    RoundedButton* continue_button() const { return continue_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // Stores the ticked languages and returns the interface language.
    std::string store_choice();

    SettingsManager& settings_;
    std::function<void()> quit_app_;
    std::function<void()> on_complete_;
    Relaunch relaunch_;
    std::string detected_;
    std::map<std::string, QCheckBox*> checks_;
    RoundedButton* continue_ = nullptr;
    bool done_ = false;
};

}  // namespace velno
