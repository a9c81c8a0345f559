#pragma once
// One clickable row of the Models page: a selection dot, a title, a subtitle and a
// progress line that appears while the row's model downloads or starts.

#include <functional>
#include <optional>

#include <QFrame>
#include <QString>

#include "ui/theme.h"

class QLabel;
class QMouseEvent;
class QVBoxLayout;

namespace velno {

class ProgressLine;

class ProviderRow : public QFrame {
    Q_OBJECT
public:
    ProviderRow(QWidget* parent, const QString& title, std::function<void()> on_click);

    void set_subtitle(const QString& text);
    void set_dot(bool filled, const Palette& palette);
    // Shows the progress line: a bar at `percentage`, or sliding when it is absent,
    // and the message as given.
    void show_progress(const QString& message, std::optional<int> percentage);
    void hide_progress();

    QString title() const;
    QString subtitle() const;
    bool dot_filled() const { return filled_; }
    bool progress_shown() const;
    QString progress_text() const;
    // Null until the row first shows progress.
    ProgressLine* progress_bar() const { return bar_; }
    QWidget* dot() const { return dot_; }

    static constexpr int DOT_SIZE = 12;
    static constexpr int BAR_WIDTH = 220;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void click();
    void build_progress_line();

    std::function<void()> on_click_;
    bool filled_ = false;
    QColor dot_color_;
    QColor dot_bg_;
    QWidget* dot_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QVBoxLayout* texts_ = nullptr;
    QWidget* progress_line_ = nullptr;
    ProgressLine* bar_ = nullptr;
    QLabel* progress_text_ = nullptr;
};

// The whole-number percentage a progress text ends with ("Downloading... 42%" gives
// 42); absent when the text has no "%" or its last word is no number.
std::optional<int> progress_percentage(const QString& message);

}  // namespace velno
