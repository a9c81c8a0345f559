#pragma once
// A page to try the five text actions on typed or pasted text. Results appear in the
// page itself, never in a popup, and touch neither the history nor any other
// program's selection or clipboard.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QFrame>

#include "ai/unified_api_client.h"
#include "ui/fact_check_text.h"

class QLabel;
class QPlainTextEdit;

namespace velno {

class RoundedButton;
class SettingsManager;
class TextBox;

struct PlaygroundAction {
    const char* id;
    const char* label;  // English; shown through t()
};

// In button order.
extern const std::array<PlaygroundAction, 5> _ACTIONS;

class PlaygroundPage : public QFrame {
    Q_OBJECT
public:
    // Starts an action on the text and reports through the callback, on any thread.
    using RunTransform =
        std::function<void(std::string_view action_id, std::string text, UnifiedApiClient::ResultCallback callback)>;

    PlaygroundPage(QWidget* parent, const SettingsManager& settings, RunTransform run_transform);

    // What a click on the action's button does.
    void run_action(std::string_view action_id);
    // Shows a finished request's outcome and ends the busy state. UI thread only.
    void apply_result(const std::optional<std::string>& result, const std::optional<std::string>& error);

    bool busy() const { return busy_; }
    QPlainTextEdit* input_box() const;
    QPlainTextEdit* result_box() const;
    QLabel* status_label() const { return status_; }
    // The button of an action id, or null.
    RoundedButton* button(std::string_view action_id) const;

private:
    QWidget* build_text_card(TextBox* box);
    QWidget* build_button_row();
    void set_busy(bool busy);

    const SettingsManager& settings_;
    RunTransform run_transform_;
    bool busy_ = false;
    std::optional<std::string> last_action_;
    TextBox* input_ = nullptr;
    TextBox* result_ = nullptr;
    std::map<std::string, RoundedButton*, std::less<>> buttons_;
    QLabel* status_ = nullptr;
};

}  // namespace velno
