#pragma once
// The popup that shows a fact-check verdict as a coloured badge, its explanation, the
// source link and, for undecidable claims, a link to search the claim on the web.

#include <map>
#include <optional>
#include <string>

#include <QColor>
#include <QString>

#include "ui/popups/result_popup.h"

class QLabel;

namespace velno {

struct FactCheckResult;
class LinkLabel;

// Verdict as the provider wrote it (English) to palette colour name. Any other
// verdict, other spellings and cases included, is `muted`.
extern const std::map<std::string, std::string> ANSWER_BADGE_COLORS;
QColor answer_badge_color(const std::string& verdict);

// The four lines explaining the answer scale, each translated, joined by line breaks.
std::string _answer_scale_explanation();

// The web search the "Search on Google" link opens: query key `q`.
inline constexpr const char* GOOGLE_SEARCH_URL = "https://www.google.com/search";
inline constexpr int SEARCH_QUERY_MAX_CHARS = 200;
// The search address for the first 200 characters of `checked_text`, percent-encoded
// as UTF-8 (letters, digits, "-._~/" kept).
QString google_search_address(const std::string& checked_text);

// A source written by a model is opened only as a web page: http and https
// addresses as they are, a bare host name ("example.com/page") as https. Anything
// else (file paths, other schemes, plain words) gives nothing.
std::optional<QString> browsable_source_address(const std::string& source);

class FactCheckPopup : public ResultPopup {
    Q_OBJECT
public:
    // `cut_off`: the reply stopped at the provider's length limit, and a mark says so.
    FactCheckPopup(SettingsManager* settings, const std::optional<std::string>& verdict, const std::string& explanation,
                   const std::optional<std::string>& source, const std::string& checked_text, bool cut_off = false);

    static constexpr QSize MINIMUM_SIZE{410, 260};
    static constexpr QSize SIZE{480, 340};
    static constexpr int BADGE_TOOLTIP_WRAP = 320;

    // Null when the popup has no such element.
    QLabel* badge() const { return badge_; }
    QWidget* links_row() const { return links_row_; }
    LinkLabel* source_link() const { return source_link_; }
    LinkLabel* search_link() const { return search_link_; }

    void open_source() const;
    void open_search() const;

private:
    QLabel* badge_ = nullptr;
    QWidget* links_row_ = nullptr;
    LinkLabel* source_link_ = nullptr;
    LinkLabel* search_link_ = nullptr;
    std::optional<std::string> source_;
    std::string checked_text_;
};

// Opens a new Fact Check popup; several may be open at once. UI thread only.
FactCheckPopup* show_fact_check_popup(SettingsManager* settings, const std::optional<std::string>& verdict,
                                      const std::string& explanation, const std::optional<std::string>& source,
                                      const std::string& checked_text, bool cut_off = false);
// The same for a parsed reply.
FactCheckPopup* show_fact_check_popup(SettingsManager* settings, const FactCheckResult& result,
                                      const std::string& checked_text, bool cut_off = false);

}  // namespace velno
