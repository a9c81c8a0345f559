#pragma once
// The ring that shows which drawn control has the keyboard focus: a rounded outline
// in the theme's accent colour just outside the control. It is drawn by a widget
// beside the control so that the control's own looks (and a primary button's accent
// outline) stay as they are.

#include <QPointer>
#include <QWidget>

class QPainter;

namespace velno {

class FocusRing : public QWidget {
    Q_OBJECT
public:
    // Placed around `target` in the target's parent. `radius` is the control's corner
    // radius; the ring follows it at its distance.
    FocusRing(QWidget* target, double radius);

    // Space between the control's edge and the outer edge of the ring.
    static constexpr int MARGIN = 3;
    static constexpr double WIDTH = 2.0;

    void follow();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> target_;
    double radius_;
};

// Paints the ring itself with `outer` as its outer edge, for a control of corner
// radius `control_radius`. Lists that paint their controls themselves use it too.
void paint_focus_ring(QPainter& painter, const QRectF& outer, double control_radius);

// Gives `target` a focus ring. It shows while the target has a focus that the keyboard
// (Tab, a shortcut, the program) gave it, not a mouse click nor a window handing its
// first control the focus when it opens, and only while the target has a parent.
void attach_focus_ring(QWidget* target, double radius);

// The ring shown around `target` now, or null.
FocusRing* shown_focus_ring(const QWidget* target);

}  // namespace velno
