#pragma once
// A short notice at the bottom of a window that goes away by itself: for something
// the user should know but need not answer, such as a change that could not be
// saved. It takes no focus and blocks nothing; a window shows one at a time.

#include <QLabel>
#include <QTimer>

namespace velno {

class TransientNotice : public QLabel {
    Q_OBJECT
public:
    static constexpr int SHOWN_MS = 6000;

    // Shows `text` over the bottom of `widget`'s window, replacing a notice that
    // shows there now, for SHOWN_MS.
    static TransientNotice* show_over(QWidget* widget, const QString& text);
    // The notice of `widget`'s window, shown or not; null before the first one.
    static TransientNotice* of(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TransientNotice(QWidget* window);
    void place();

    QTimer hide_timer_;
};

}  // namespace velno
