#pragma once
// A rounded, clickable button drawn on its own canvas, with hover and disabled looks.
// Tab reaches it while it is normal, and Space or Enter presses it.

#include <functional>
#include <optional>

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QPainter;

namespace velno {

enum class ButtonState { Normal, Disabled };

struct RoundedButtonOptions {
    std::function<void()> command{};
    // Absent: the text's width in the font plus 2 x 16 pixels.
    std::optional<int> width{};
    int height = 30;
    int radius = 8;
    QColor bg{"#e5e7eb"};
    QColor fg{"#111827"};
    QColor border{"#e5e7eb"};
    // Absent: the border colour.
    std::optional<QColor> hover_bg{};
    // Absent: FONT_FAMILY at 10 points (12 on macOS).
    std::optional<QFont> font{};
};

// The palette's two button looks: primary (Continue, Next: `accent` fill and border,
// `accent_fg` text) and secondary (`card_bg` fill, `fg` text, `border` border).
RoundedButtonOptions primary_button_look(std::function<void()> command = {});
RoundedButtonOptions secondary_button_look(std::function<void()> command = {});

// What `configure` may change; absent members stay as they are.
struct ButtonConfig {
    std::optional<QString> text{};
    std::optional<ButtonState> state{};
    std::optional<std::function<void()>> command{};
};

// How a button's face is painted: the colour around it, its fill, outline, text
// colour and font, and its corner radius.
struct ButtonFace {
    QColor outer_bg;
    QColor fill;
    QColor outline;
    QColor fg;
    QFont font;
    int radius = 8;
};

// Paints a button face into `rect`: the outer background, the rounded shape and the
// centred text. Lists that paint their buttons themselves use it too, so every button
// looks alike.
void paint_button_face(QPainter& painter, const QRect& rect, const ButtonFace& face, const QString& text);

class RoundedButton : public QWidget {
    Q_OBJECT
public:
    RoundedButton(QWidget* parent, QString text, QColor outer_bg, RoundedButtonOptions options = {});

    // A longer text widens the button; a shorter one never shrinks it. Everything
    // else about the canvas is set through QWidget itself.
    void configure(const ButtonConfig& config);
    void config(const ButtonConfig& c) { configure(c); }

    const QString& text() const { return text_; }
    ButtonState state() const { return state_; }
    bool hovering() const { return hovering_; }

    // `hover_bg` absent: the border colour.
    void set_colors(QColor outer_bg, QColor bg, QColor fg, QColor border, std::optional<QColor> hover_bg = std::nullopt);

    // The colours the current state and hover paint with.
    QColor current_fill() const;
    QColor current_outline() const;
    const QColor& text_color() const { return fg_; }

    // Half of the left and right padding around the text: 16 pixels each side.
    static constexpr int TEXT_PADDING = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int text_width_with_padding(const QString& text) const;
    void update_cursor();
    void run_command();

    QString text_;
    QColor outer_bg_;
    QColor bg_;
    QColor fg_;
    QColor border_;
    QColor hover_bg_;
    std::function<void()> command_;
    int radius_;
    QFont font_;
    ButtonState state_ = ButtonState::Normal;
    bool hovering_ = false;
};

}  // namespace velno
