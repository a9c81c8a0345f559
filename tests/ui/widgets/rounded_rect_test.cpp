// The outline every drawn control is painted along: four arcs, clockwise.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ui/widgets/rounded_rect.h"

namespace velno {
namespace {

// The result is a flat list x0, y0, x1, y1 and so on, with nine points for each of four arcs. The
// box here is 10 by 6, so radius 8 is cut to 3, half the shorter side, and the walk starts at (11
// - 3, 1) = (8, 1).
TEST(RoundedRectPoints, ClampsTheRadiusAndWalksTheFourArcsClockwise) {
    const auto points = _rounded_rect_points(1, 1, 11, 7, 8);
    ASSERT_EQ(points.size(), 72u) << "36 points of x and y";
    EXPECT_NEAR(points[0], 8, 1e-9);
    EXPECT_NEAR(points[1], 1, 1e-9);
    // Index 16 is the x of point 8, where the first arc ends: (11, 1 + 3).
    EXPECT_NEAR(points[16], 11, 1e-9) << "ninth point";
    EXPECT_NEAR(points[17], 4, 1e-9);
    EXPECT_NEAR(points[70], 4, 1e-9) << "last point, on the top edge with the first";
    EXPECT_NEAR(points[71], 1, 1e-9);

    struct Case {
        double x1, y1, x2, y2, radius, clamped;
    };
    const Case cases[] = {
        {0, 0, 100, 30, 10, 10},   // fits
        {0, 0, 100, 20, 50, 10},   // half the height
        {5, 5, 13, 100, 16, 4},    // half the width
        {2, 3, 42, 33, 15, 15},    // exactly half the height
        {0, 0, 40, 40, 0.5, 0.5},  // a fraction is kept
    };
    for (const auto& c : cases) {
        const auto p = _rounded_rect_points(c.x1, c.y1, c.x2, c.y2, c.radius);
        ASSERT_EQ(p.size(), 72u);
        const double r = c.clamped;
        // First and last point of every arc: top right, bottom right, bottom left, top left.
        const double ends[8][2] = {{c.x2 - r, c.y1}, {c.x2, c.y1 + r}, {c.x2, c.y2 - r}, {c.x2 - r, c.y2},
                                   {c.x1 + r, c.y2}, {c.x1, c.y2 - r}, {c.x1, c.y1 + r}, {c.x1 + r, c.y1}};
        const double centres[4][2] = {{c.x2 - r, c.y1 + r}, {c.x2 - r, c.y2 - r}, {c.x1 + r, c.y2 - r}, {c.x1 + r, c.y1 + r}};
        for (int arc = 0; arc < 4; ++arc) {
            // Nine points of two numbers each: arc 2 starts at index 36 and ends at (18 + 8) * 2 =
            // 52. The 9 and the 8 must change together with ARC_STEPS.
            const int first = arc * 9 * 2;
            const int last = (arc * 9 + 8) * 2;
            EXPECT_NEAR(p[first], ends[2 * arc][0], 1e-9) << "arc " << arc << " radius " << c.radius;
            EXPECT_NEAR(p[first + 1], ends[2 * arc][1], 1e-9) << "arc " << arc;
            EXPECT_NEAR(p[last], ends[2 * arc + 1][0], 1e-9) << "arc " << arc;
            EXPECT_NEAR(p[last + 1], ends[2 * arc + 1][1], 1e-9) << "arc " << arc;
            for (int i = 0; i <= ARC_STEPS; ++i) {
                const double x = p[(arc * 9 + i) * 2];
                const double y = p[(arc * 9 + i) * 2 + 1];
                // The ends alone would also fit a straight line, so every point between them must
                // lie at distance r from the centre of its arc.
                EXPECT_NEAR(std::hypot(x - centres[arc][0], y - centres[arc][1]), r, 1e-9);
            }
        }
    }
}

// Without a positive radius there are no arcs, just eight numbers: the corners clockwise from the
// top left, whereas arcs begin at the top right. The comparison can be exact because the corners
// are the arguments themselves.
TEST(RoundedRectPoints, ANoughtOrNegativeRadiusGivesTheFourCorners) {
    for (double radius : {0.0, -5.0}) {
        const std::vector<double> expected{1, 2, 30, 2, 30, 20, 1, 20};
        EXPECT_EQ(_rounded_rect_points(1, 2, 30, 20, radius), expected) << radius;
    }
}

}  // namespace
}  // namespace velno
