/*
 * Turns a rectangle and a radius into a flat list of corner-arc points, wraps that list in a
 * QPolygonF, and fills and strokes the polygon with a QPainter. The painting function calls the
 * polygon function, which calls the point function, so one geometry serves all three. No state is
 * kept between calls.
 */
#include "ui/widgets/rounded_rect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPen>

namespace velno {

std::vector<double> _rounded_rect_points(double x1, double y1, double x2, double y2, double radius) {
    // The outer max keeps the upper bound from dropping below 0, which std::clamp requires. A 40
    // by 20 rectangle asked for radius 15 gets min(20, 10) = 10.
    const double r = std::clamp(radius, 0.0, std::max(0.0, std::min((x2 - x1) / 2, (y2 - y1) / 2)));
    if (r == 0) return {x1, y1, x2, y1, x2, y2, x1, y2};

    struct Arc {
        double cx, cy, start, end;
    };
    // With y pointing down, growing angles turn clockwise: 270 is up and 0 is right. The straight
    // sides come from joining one arc's end to the next arc's start.
    const Arc arcs[] = {
        {x2 - r, y1 + r, 270, 360},  // top right
        {x2 - r, y2 - r, 0, 90},     // bottom right
        {x1 + r, y2 - r, 90, 180},   // bottom left
        {x1 + r, y1 + r, 180, 270},  // top left
    };
    std::vector<double> points;
    points.reserve(4 * (ARC_STEPS + 1) * 2);
    for (const Arc& arc : arcs) {
        for (int i = 0; i <= ARC_STEPS; ++i) {
            const double degrees = arc.start + (arc.end - arc.start) * i / ARC_STEPS;
            const double angle = degrees * std::numbers::pi / 180.0;
            points.push_back(arc.cx + r * std::cos(angle));
            points.push_back(arc.cy + r * std::sin(angle));
        }
    }
    return points;
}

QPolygonF rounded_rect_polygon(double x1, double y1, double x2, double y2, double radius) {
    const std::vector<double> flat = _rounded_rect_points(x1, y1, x2, y2, radius);
    QPolygonF polygon;
    polygon.reserve(static_cast<int>(flat.size() / 2));
    for (std::size_t i = 0; i + 1 < flat.size(); i += 2) polygon << QPointF(flat[i], flat[i + 1]);
    return polygon;
}

void paint_rounded_shape(QPainter& painter, QSize size, double radius, const QColor& fill, const QColor& outline) {
    const int w = size.width();
    const int h = size.height();
    if (w <= 2 || h <= 2) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Pixel centres sit half a unit in: a 1-pixel line at x = 1 then covers exactly
    // pixel column 1 instead of blurring over columns 0 and 1.
    painter.translate(0.5, 0.5);
    QPen pen(outline);
    pen.setWidthF(1.0);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(fill);
    // At w = 10 the right edge lies at 9, or 9.5 after the shift, so the stroke covers 9 to 10:
    // the last pixel column.
    painter.drawPolygon(rounded_rect_polygon(1, 1, w - 1, h - 1, radius));
    painter.restore();
}

}  // namespace velno
