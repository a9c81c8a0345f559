#pragma once
// The popup that shows the result of the Summarize action.

#include <optional>
#include <string>

#include "ui/popups/result_popup.h"

namespace velno {

class SummaryPopup : public ResultPopup {
    Q_OBJECT
public:
    // `cut_off`: `text` is only the beginning of the answer, and a mark says so.
    SummaryPopup(SettingsManager* settings, const std::string& text, const std::string& title, bool cut_off = false);

    static constexpr QSize MINIMUM_SIZE{410, 230};
    static constexpr QSize SIZE{480, 300};
};

// Opens a new Summary popup; several may be open at once. Without a title the popup
// is titled "Summary" in the interface language. UI thread only.
SummaryPopup* show_summary_popup(SettingsManager* settings, const std::string& text,
                                 const std::optional<std::string>& title = std::nullopt, bool cut_off = false);

}  // namespace velno
