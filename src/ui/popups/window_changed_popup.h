#pragma once
// The popup shown instead of typing when the keyboard focus moved to another window
// while Velno worked: the result, and for a text action the user's original text
// (the placeholder still stands in the first window), each with its own Copy button.
// A terminal that could run the text, or did not take the paste, gets it too.

#include <optional>
#include <string>

#include "ui/popups/result_popup.h"

namespace velno {

// Why Velno shows its text instead of typing it.
enum class NotTyped {
    FocusMoved,          // the keyboard focus moved to another window meanwhile
    TerminalCouldRunIt,  // line breaks or control characters a terminal would act on
    TerminalDidNotTake,  // the terminal never read the paste, or its own question about it stayed open
    PlaceholderLost,     // the placeholder could not be selected again (the caret moved, a key went astray)
    NotTaken,            // the application never read the paste
    Stuck,               // the action did not finish in time
};

class WindowChangedPopup : public ResultPopup {
    Q_OBJECT
public:
    // `result`: the text Velno would have typed (absent when the request failed);
    // `original`: the selected text of a text action (absent for a dictation).
    // `dictation` words the message for a dictation, `why` for the reason.
    WindowChangedPopup(SettingsManager* settings, const std::optional<std::string>& result,
                       const std::optional<std::string>& original, bool dictation,
                       NotTyped why = NotTyped::FocusMoved);

    QPlainTextEdit* result_box() const { return result_box_; }
    QPlainTextEdit* original_box() const { return original_box_; }
    RoundedButton* result_copy_button() const { return result_copy_; }
    RoundedButton* original_copy_button() const { return original_copy_; }

    static constexpr QSize MINIMUM_SIZE{410, 300};
    static constexpr QSize SIZE{520, 460};
    static constexpr QSize SIZE_ONE_TEXT{480, 340};

private:
    // A small heading, the text in a read-only box and a Copy button under it.
    void add_text_section(const std::string& heading, const std::string& text, QPlainTextEdit*& box,
                          RoundedButton*& copy);

    QPlainTextEdit* result_box_ = nullptr;
    QPlainTextEdit* original_box_ = nullptr;
    RoundedButton* result_copy_ = nullptr;
    RoundedButton* original_copy_ = nullptr;
};

// Opens the popup, centred on the primary screen and in front. UI thread only.
WindowChangedPopup* show_window_changed_popup(SettingsManager* settings, const std::optional<std::string>& result,
                                              const std::optional<std::string>& original, bool dictation = false,
                                              NotTyped why = NotTyped::FocusMoved);

}  // namespace velno
