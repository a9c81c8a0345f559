#pragma once
// A rounded, bordered box that holds other widgets in its `content` frame.

#include <functional>

#include <QColor>
#include <QMargins>
#include <QWidget>

class QBoxLayout;
class QFrame;
class QVBoxLayout;

namespace velno {

struct RoundedCardOptions {
    int radius = 10;
    // Horizontal and vertical inner padding of `content`.
    int content_padding_x = 10;
    int content_padding_y = 8;
    // True: a row-like card whose height follows its content. False: the card takes
    // the size its caller's layout gives it and stretches the content to match.
    bool fixed_height = true;
    // Inset of `content` from the canvas edges on all sides; a positive margin keeps
    // the content's square corners off the rounded ones.
    int content_margin = 0;
};

// The card is its own canvas: callers place it in their layout and build into
// content(), whose layout is a vertical box without spacing.
class RoundedCard : public QWidget {
    Q_OBJECT
public:
    // The canvas must know the colour behind it, or its own default colour would show
    // as a light halo around the rounded corners.
    RoundedCard(QWidget* parent, QColor outer_bg, QColor fill_color, QColor border_color,
                RoundedCardOptions options = {});

    QWidget* canvas() { return this; }
    QFrame* content() const { return content_; }
    QVBoxLayout* content_layout() const { return content_layout_; }

    // Lays the card out in the caller's layout.
    void pack(QBoxLayout* layout, int stretch = 0, Qt::Alignment alignment = {});
    // Makes the whole card one clickable row: a left press, or Space or Enter after Tab
    // reached it, runs `command`. Screen readers hear a button named after the card's
    // labels unless the owner sets an accessible name. Call once.
    void set_command(std::function<void()> command);
    bool is_clickable() const { return static_cast<bool>(command_); }
    void set_colors(QColor outer_bg, QColor fill_color, QColor border_color);

    const QColor& outer_bg() const { return outer_bg_; }
    const QColor& fill_color() const { return fill_; }
    const QColor& border_color() const { return border_; }
    const RoundedCardOptions& options() const { return options_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int content_requested_height() const;
    void on_content_changed();
    void place_content();
    void run_command();

    QColor outer_bg_;
    QColor fill_;
    QColor border_;
    RoundedCardOptions options_;
    QFrame* content_;
    QVBoxLayout* content_layout_;
    std::function<void()> command_;
};

}  // namespace velno
