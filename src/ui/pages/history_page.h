#pragma once
// The History page: past text actions, newest first, each with its original text and
// result and a Copy button for each. A search field filters the list as the user
// types and Clear History deletes everything after a question. The page reads the
// history store afresh whenever it is shown, so entries recorded meanwhile appear.

#include <map>
#include <string>

#include <QFrame>
#include <QPointer>
#include <QTimer>

#include "store/settings_defaults.h"
#include "ui/pages/history_card_list.h"

class QLabel;
class QLineEdit;
class QMessageBox;

namespace velno {

class HistoryManager;
class RoundedButton;
class ScrollableArea;
class SettingsManager;

// Action id to its label (English; shown through t()).
extern const std::map<std::string, const char*, std::less<>> _ACTION_LABELS;

// Any other action id as words: underscores become spaces and every word is
// capitalised ("dictate_fix" gives "Dictate Fix"); empty stays empty. Not translated.
std::string _format_action(const std::string& action);
// The translated label of an action id; empty for the empty id.
std::string action_label(const std::string& action);
// A card's caption: the action label, the timestamp and the provider, leaving out the
// empty ones, and "Interrupted" for an action that never finished, joined by "  -  ".
std::string entry_caption(const json& entry);
// True for an entry of an action the program never finished (it has no result).
bool entry_interrupted(const json& entry);
// The text shown under "Corrected:": a fact check's reply in readable form, any other
// result as stored.
std::string entry_result_text(const json& entry);

class HistoryPage : public QFrame {
    Q_OBJECT
public:
    // Builds the page and fills the list at once.
    HistoryPage(QWidget* parent, HistoryManager& history, const SettingsManager& settings);

    // Shows "Loading…" and fills the list a moment later, so that a page switch shows
    // at once and the list follows.
    void refresh();
    // The list's and the buttons' colours from the palette.
    void refresh_theme();

    // How long a Copy button reads "Copied!".
    static constexpr int COPIED_FLASH_MS = 1200;
    // The wait between the loading text and the fill.
    static constexpr int FILL_DELAY_MS = 10;

    QLineEdit* search_entry() const { return search_; }
    RoundedButton* clear_button() const { return clear_; }
    HistoryCardList* list() const { return list_; }
    ScrollableArea* list_area() const { return area_; }
    // The loading or empty-history text; not shown while cards show.
    QLabel* message_label() const { return message_; }
    // The Clear History question while it is open.
    QMessageBox* clear_question() const;
    bool fill_pending() const { return fill_timer_.isActive(); }
    // Copy buttons whose "Copied!" has not run out yet.
    int flashes_pending() const { return flashes_pending_; }

signals:
    // After every fill of the list (the cards or an empty text are in place).
    void filled();

private:
    void _populate();
    void _on_clear();
    void _copy(const CopyButtonId& id);
    void show_message(const QString& text);
    void reveal(int top, int bottom);

    HistoryManager& history_;
    const SettingsManager& settings_;
    RoundedButton* clear_ = nullptr;
    QLineEdit* search_ = nullptr;
    ScrollableArea* area_ = nullptr;
    QWidget* message_row_ = nullptr;
    QLabel* message_ = nullptr;
    HistoryCardList* list_ = nullptr;
    QPointer<QMessageBox> question_;
    QTimer fill_timer_;
    int flashes_pending_ = 0;
};

}  // namespace velno
