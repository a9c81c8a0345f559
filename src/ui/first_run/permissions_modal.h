#pragma once
// macOS: the window that walks the user through the three permissions the hotkeys,
// the selection and dictation need (Accessibility, Microphone, Input Monitoring).
// While it is open it checks them every second; once all three are granted it says
// so and, 1.2 s later, starts a fresh copy of the program (or, outside an application
// bundle, restarts the keyboard hook and the hotkeys in this one). Closing it by any
// means before then changes nothing.

#include <functional>
#include <string>

#include <QDialog>
#include <QTimer>

class QLabel;

namespace velno {

class RoundedButton;
class SettingsManager;

class PermissionsModal : public QDialog {
    Q_OBJECT
public:
    static constexpr int MIN_WIDTH = 460;
    static constexpr int POLL_INTERVAL_MS = 1000;
    // From "all granted" to the relaunch: long enough to read the confirmation.
    static constexpr int FINISH_DELAY_MS = 1200;

    // One row of the window.
    struct Row {
        QLabel* status = nullptr;
        RoundedButton* button = nullptr;
        const char* missing_text = nullptr;  // the button's text while not granted
    };

    // `reload_hotkeys` rebuilds every hotkey listener; `quit_app` ends this process
    // after a relaunch. The settings store is taken like the other first-run windows
    // take it, though nothing here is stored. Polls once, shows itself over `parent`
    // and polls every second. Deletes itself when closed.
    PermissionsModal(QWidget* parent, std::function<void()> reload_hotkeys, SettingsManager& settings,
                     std::function<void()> quit_app);

    // Checks the three permissions without asking and shows the result; at all
    // granted, stops polling and schedules the finish.
    void _poll();
    // Relaunches, or restarts the hotkeys in this process, then closes.
    void _finish();

    const Row& accessibility_row() const { return accessibility_; }
    const Row& microphone_row() const { return microphone_; }
    const Row& input_monitoring_row() const { return input_monitoring_; }
    QLabel* confirmation() const { return confirmation_; }
    RoundedButton* skip_button() const { return skip_; }
    RoundedButton* close_button() const { return close_; }
    bool polling() const { return poll_timer_.isActive(); }
    bool finish_pending() const { return finish_timer_.isActive(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    Row add_row(const char* title, const char* subtitle, const char* missing_text, std::function<void()> action);
    static void show_state(const Row& row, bool granted);

    std::function<void()> reload_hotkeys_;
    std::function<void()> quit_app_;
    Row accessibility_;
    Row microphone_;
    Row input_monitoring_;
    QLabel* confirmation_ = nullptr;
    RoundedButton* skip_ = nullptr;
    RoundedButton* close_ = nullptr;
    QTimer poll_timer_;
    QTimer finish_timer_;
};

// Whether the three permissions are granted, asked without any prompt.
bool all_permissions_granted();

}  // namespace velno
