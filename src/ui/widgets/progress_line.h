#pragma once
// A thin drawn progress bar: determinate at a percentage, or indeterminate with a
// segment sliding along the track. The slide runs on a timer only while the bar is
// indeterminate and shown, so a hidden or finished bar costs nothing.

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace velno {

class ProgressLine : public QWidget {
    Q_OBJECT
public:
    ProgressLine(QWidget* parent, int width, QColor track, QColor fill);

    // 0..100; leaves the indeterminate mode.
    void set_percentage(int percentage);
    void set_indeterminate();

    bool indeterminate() const { return indeterminate_; }
    int percentage() const { return percentage_; }
    bool animating() const { return timer_.isActive(); }

    static constexpr int HEIGHT = 6;
    static constexpr int STEP_MS = 15;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void update_timer();
    double width_share() const;

    QColor track_;
    QColor fill_;
    bool indeterminate_ = false;
    int percentage_ = 0;
    int offset_ = 0;  // of the sliding segment, in pixels from the left
    QTimer timer_;
};

}  // namespace velno
