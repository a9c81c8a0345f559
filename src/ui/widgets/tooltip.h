#pragma once
// Hover help for any widget: shown after the pointer has rested 500 ms on it,
// removed when the pointer leaves or a mouse button is pressed on it.

#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace velno {

// Call once per widget. The tooltip lives as long as the widget.
void attach_tooltip(QWidget* widget, const QString& text, int wraplength = 260);

// The borderless window a tooltip shows: a 1-pixel `border` frame around the text on
// `card_bg`, wrapped at the wrap length.
class TooltipWindow : public QWidget {
    Q_OBJECT
public:
    TooltipWindow(const QString& text, int wraplength);
    const QString& text() const { return text_; }

    static constexpr int PADDING_X = 8;
    static constexpr int PADDING_Y = 6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect text_rect() const;

    QString text_;
    int wraplength_;
};

class Tooltip : public QObject {
    Q_OBJECT
public:
    Tooltip(QWidget* widget, QString text, int wraplength);
    ~Tooltip() override;

    static constexpr int DELAY_MS = 500;

    // The shown window, or null.
    TooltipWindow* window() const { return window_.get(); }
    bool is_pending() const { return timer_.isActive(); }

    void schedule();
    void show();
    void hide();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> widget_;
    QString text_;
    int wraplength_;
    std::unique_ptr<TooltipWindow> window_;
    QTimer timer_;
};

}  // namespace velno
