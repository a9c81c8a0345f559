#pragma once
// A rounded field that records a hotkey: click it and press the combination. While
// modifiers are held it shows them ("Ctrl+Alt+…"); the first other key ends the
// recording with a string in the user form of the hotkey grammar ("Ctrl+Alt+p",
// "Ctrl+<f5>"). Escape, or the focus leaving the box, cancels. A modifier alone is
// never recorded.

#include <functional>
#include <optional>

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace velno {

struct HotkeyCaptureBoxOptions {
    int width = 200;
    int height = 30;
    int radius = 8;
    QColor bg{"#1e1e1e"};
    QColor fg{"#e8e8e8"};
    QColor border{"#2e2e2e"};
    QColor accent{"#3b82f6"};
    QColor muted{"#9a9a9a"};
    QColor refused{"#f87171"};
    // Absent: FONT_FAMILY at 11 points (13 on macOS).
    std::optional<QFont> font{};
};

class HotkeyCaptureBox : public QWidget {
    Q_OBJECT
public:
    using Captured = std::function<void(const QString& hotkey)>;
    // Why a combination may not be recorded (shown in the box), or empty to accept it.
    using Refusal = std::function<QString(const QString& hotkey)>;

    HotkeyCaptureBox(QWidget* parent, QString value, QColor outer_bg, Captured on_captured,
                     HotkeyCaptureBoxOptions options = {});
    ~HotkeyCaptureBox() override;

    // A refused combination is not recorded: the box says why and goes on recording,
    // so the user can press another one or Escape.
    void set_refusal(Refusal refusal) { refusal_ = std::move(refusal); }
    // Told true when a recording starts and false when it ends in any way, also when
    // the box is destroyed while recording.
    void set_recording_observer(std::function<void(bool recording)> observer) { observer_ = std::move(observer); }

    // During a recording the new value shows only if the recording is cancelled.
    void set_value(const QString& value);
    void set_colors(QColor outer_bg, QColor bg, QColor fg, QColor border, QColor accent);

    const QString& value() const { return value_; }
    bool recording() const { return recording_; }
    const QStringList& held() const { return held_; }
    // What the box shows now.
    QString display_text() const;
    // What a click does.
    void start_recording();
    void cancel_recording();

    // Space kept free on each side of the text.
    static constexpr int TEXT_MARGIN = 8;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void finish(const QString& token);
    void set_recording(bool recording);

    QString value_;
    QColor outer_bg_;
    Captured on_captured_;
    HotkeyCaptureBoxOptions options_;
    QFont font_;
    bool recording_ = false;
    QStringList held_;
    Refusal refusal_;
    std::function<void(bool)> observer_;
    // Why the last combination was refused; shown until the next key goes down.
    QString refused_;
};

// The label a modifier key shows in the box ("Ctrl", "Alt" or "Option" on macOS,
// "Cmd", "Shift", "Super"), or absent for any other key. On macOS the toolkit reports
// Command as Control and Control as Meta.
std::optional<QString> modifier_label(int qt_key);
// The grammar's token for a key that ends a recording: a letter, digit or other
// single character as itself in lower case, any other key as its X11 key symbol
// name in lower case between "<" and ">" ("<f5>", "<return>", "<comma>"). Absent for
// a key the grammar has no name for.
std::optional<QString> hotkey_token(int qt_key, const QString& text);

}  // namespace velno
