#pragma once
// A short message over the application the user works in, for an action that could
// not do its work: the action was started by a hotkey in another program, and Velno's
// own window is hidden or in the tray. It floats on top, never takes the keyboard
// focus, goes away by itself after a few seconds, and a click closes it at once. One
// at a time: a new notice replaces the one shown. UI thread only.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <string>

class QLabel;

namespace velno {

inline constexpr int ACTION_NOTICE_WIDTH = 380;
// Between the top of the screen's free area and the notice, px.
inline constexpr int ACTION_NOTICE_TOP_MARGIN = 48;
// Long enough to read two lines twice.
inline constexpr std::chrono::milliseconds ACTION_NOTICE_DURATION{9000};

// Where a notice of `size` goes on a screen whose free area is `screen`: centred
// across, near the top (the dictation indicator keeps the bottom).
QPoint action_notice_top_left(const QRect& screen, QSize size);

class ActionNotice : public QWidget {
    Q_OBJECT
public:
    // The window title is the message too, so a screen reader or a window list reads it.
    ActionNotice(const QString& text, std::chrono::milliseconds duration);

    QString text() const;
    QLabel* message_label() const { return message_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* message_;
    QTimer closing_;
};

// Shows `text` (already translated), replacing a notice still shown, and returns it.
ActionNotice* show_action_notice(const std::string& text, std::chrono::milliseconds duration = ACTION_NOTICE_DURATION);
void hide_action_notice();
// The notice shown now, or null.
ActionNotice* current_action_notice();

}  // namespace velno
