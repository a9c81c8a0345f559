#pragma once
// What the Summary and Fact Check popups share: a themed top-level window centred on
// the primary screen, a read-only text box, Copy and Close buttons, Escape to close,
// and a short stay on top so it comes in front of the application that had the focus.

#include <functional>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace velno {

class RoundedButton;
class SettingsManager;

class ResultPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int COPIED_FLASH_MS = 1200;
    static constexpr int STAY_ON_TOP_MS = 200;
    static constexpr int BUTTON_WIDTH = 90;

    QLabel* title_label() const { return title_label_; }
    // The mark of an answer that stopped at the provider's length limit; null when the
    // answer is whole.
    QLabel* cut_off_mark() const { return cut_off_mark_; }
    QPlainTextEdit* text_box() const { return text_box_; }
    RoundedButton* copy_button() const { return copy_button_; }
    RoundedButton* close_button() const { return close_button_; }
    // What Copy puts on the clipboard.
    const QString& copy_text() const { return copy_text_; }

    // Copy: the text goes on the clipboard and the button reads "Copied!" for a while.
    void copy_to_clipboard();

    // Sizes the window, centres it on the primary screen, shows it in front for a
    // moment and gives it the keyboard focus.
    void place_and_show(QSize size);

protected:
    ResultPopup(SettingsManager* settings, const QString& window_title, QSize minimum_size);

    QVBoxLayout* body() const { return body_; }
    QLabel* make_title(const QString& title);
    // The translated mark that the text shown is only the beginning of the answer.
    QLabel* make_cut_off_mark();
    // A read-only, word-wrapping text box asking for `lines` x `chars` characters.
    QPlainTextEdit* make_text_box(const QString& text, int lines, int chars);
    void add_button_row();
    // A Copy button of its own for `text`, flashing "Copied!" like the main one;
    // for popups that offer more than one text.
    RoundedButton* make_copy_button(const QString& text);
    // Only a Close button at the right, for popups whose Copy buttons stand by their texts.
    void add_close_row();

    void keyPressEvent(QKeyEvent* event) override;

private:
    RoundedButton* make_button(const QString& label, std::function<void()> command);
    // Puts `text` on the clipboard and shows "Copied!" on `button` for a while;
    // `timer` and `label` belong to that button.
    void copy_and_flash(const QString& text, RoundedButton* button, QTimer& timer, QString& label);

    QVBoxLayout* body_;
    QLabel* title_label_ = nullptr;
    QLabel* cut_off_mark_ = nullptr;
    QPlainTextEdit* text_box_ = nullptr;
    RoundedButton* copy_button_ = nullptr;
    RoundedButton* close_button_ = nullptr;
    QString copy_text_;
    QString copy_label_;
    QTimer flash_timer_;
    QTimer on_top_timer_;
};

// Top-left corner that centres a window of `size` on `screen`, halves rounded down
// (also when the window is larger than the screen).
QPoint centred_top_left(const QRect& screen, QSize size);

}  // namespace velno
