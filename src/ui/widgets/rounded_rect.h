#pragma once
// The rounded-rectangle outline every drawn widget shares, and the one way they
// paint it on their canvas.

#include <vector>

#include <QColor>
#include <QPolygonF>
#include <QSize>

class QPainter;

namespace velno {

// Points per corner arc minus one: each arc is sampled at 9 angles.
inline constexpr int ARC_STEPS = 8;

// A closed polygon around (x1, y1)-(x2, y2) with corners of `radius`, as a flat
// x, y, x, y, ... sequence: 36 points (4 arcs, top right first, clockwise on screen),
// or the 4 corners when the radius is 0. The radius is clamped to half the smaller
// side. The arcs are sampled into straight segments because spline smoothing of a
// polygon rounds the corners too little at these radii.
std::vector<double> _rounded_rect_points(double x1, double y1, double x2, double y2, double radius);

// The same points as a polygon.
QPolygonF rounded_rect_polygon(double x1, double y1, double x2, double y2, double radius);

// Paints the shape on a canvas of `size` from (1, 1) to (width - 1, height - 1) with
// `fill` and a 1-pixel `outline` with round joins. Nothing is painted while the
// canvas is 2 pixels or less in either direction (not laid out yet).
void paint_rounded_shape(QPainter& painter, QSize size, double radius, const QColor& fill, const QColor& outline);

}  // namespace velno
