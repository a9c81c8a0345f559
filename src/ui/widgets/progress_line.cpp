/*
 * Paints a rounded track and, over it, either a fill sized by the percentage or a segment that a
 * timer moves along. Both mode setters, and the show and hide events, go through update_timer(),
 * which decides from mode and visibility whether the timer runs. The timer shifts offset_ and asks
 * for a repaint; paintEvent() does the drawing.
 */
#include "ui/widgets/progress_line.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

namespace velno {
namespace {

constexpr double SEGMENT_SHARE = 0.3;  // of the track, for the sliding segment
constexpr int STEP_PIXELS = 3;

void fill_rounded(QPainter& painter, const QRectF& rect, const QColor& color) {
    if (rect.width() <= 0) return;
    QPainterPath path;
    path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter.fillPath(path, color);
}

}  // namespace

ProgressLine::ProgressLine(QWidget* parent, int width, QColor track, QColor fill)
    : QWidget(parent), track_(std::move(track)), fill_(std::move(fill)) {
    setFixedSize(width, HEIGHT);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    timer_.setInterval(STEP_MS);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        const int segment = static_cast<int>(width_share());
        offset_ += STEP_PIXELS;
        // A 100-pixel bar has a 30-pixel segment: offset_ climbs from -30 in steps of 3 to 99, and
        // the next value, 102, is past the edge, so it returns to -30, just out of view.
        if (offset_ > this->width()) offset_ = -segment;
        update();
    });
}

double ProgressLine::width_share() const { return width() * SEGMENT_SHARE; }

void ProgressLine::set_percentage(int percentage) {
    indeterminate_ = false;
    percentage_ = std::clamp(percentage, 0, 100);
    update_timer();
    update();
}

void ProgressLine::set_indeterminate() {
    // Only a change of mode rewinds the segment, so repeated calls do not make it jump back.
    if (!indeterminate_) offset_ = -static_cast<int>(width_share());
    indeterminate_ = true;
    update_timer();
    update();
}

void ProgressLine::update_timer() {
    if (indeterminate_ && isVisible())
        timer_.start();
    else
        timer_.stop();
}

void ProgressLine::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // set_indeterminate() on a hidden bar leaves the timer stopped, so showing the bar has to
    // start it.
    update_timer();
}

void ProgressLine::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    update_timer();
}

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), height());
    fill_rounded(painter, track, track_);
    painter.setClipRect(track);
    if (indeterminate_)
        fill_rounded(painter, QRectF(offset_, 0, width_share(), height()), fill_);
    else
        fill_rounded(painter, QRectF(0, 0, width() * percentage_ / 100.0, height()), fill_);
}

}  // namespace velno
