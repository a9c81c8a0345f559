#pragma once
// A vertically scrolling container for a page: the scroll bar shows only when the
// page is taller than the area, and a short page is stretched to the full height.

#include <QFrame>
#include <QPointer>

class QScrollBar;
class QVBoxLayout;
class QWheelEvent;

namespace velno {

class ScrollableArea : public QFrame {
    Q_OBJECT
public:
    explicit ScrollableArea(QWidget* parent);
    ~ScrollableArea() override;

    // Callers build the page into inner(), never into the area itself; its layout is a
    // vertical box without margins or spacing.
    QFrame* inner() const { return inner_; }
    QVBoxLayout* inner_layout() const { return inner_layout_; }
    QWidget* canvas() const { return canvas_; }
    QScrollBar* scroll_bar() const { return scroll_bar_; }
    bool scroll_bar_shown() const { return bar_shown_; }
    // How far the view has scrolled down, in pixels.
    int offset() const;
    // The height of the scroll region (the inner frame's height).
    int region_height() const;

    // Scrolls by whole units of a tenth of the visible height, stopping at the ends.
    void scroll_units(int units);
    // The units a wheel event scrolls on the current system (negative: up).
    static int wheel_units(const QWheelEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int requested_inner_height() const;
    void synchronise();
    void bind_wheel();
    void unbind_wheel();
    bool handle_wheel(QObject* target, QWheelEvent* event);

    QWidget* canvas_;
    QScrollBar* scroll_bar_;
    QFrame* inner_;
    QVBoxLayout* inner_layout_;
    bool bar_shown_ = false;
    bool wheel_bound_ = false;
    bool synchronising_ = false;
    // The wheel event last acted on and where: Qt hands a copy of one event to each
    // parent in turn while nobody accepts it, and it must scroll the page only once.
    QPointer<QObject> last_wheel_receiver_;
    quint64 last_wheel_time_ = 0;
    QPoint last_wheel_delta_;
    QPointF last_wheel_global_;
};

}  // namespace velno
