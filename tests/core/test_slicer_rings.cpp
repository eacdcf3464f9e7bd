/*
 * Checks the geometry steps a layer goes through before its moves are generated. The first group
 * covers the generator's transforms: rotation, shift and change of radius about the drawing's
 * centre. The second covers the ring helpers that close, test and repair contours, and the third
 * the nested walls built from repaired rings. Several tests switch off GEOS or its make-valid step
 * for a limited scope to pin the fallback behaviour.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/slicer.h"

using namespace murvane;
using namespace murvane::slicer;
using geometry_backend::ScopedAvailability;

namespace {

const Contour kSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
// Two triangles meeting where the ring crosses itself at (50/9, 50/9); the left one is larger.
const Contour kFigureEight{{0, 0}, {10, 10}, {10, 2}, {0, 10}, {0, 0}};
const Contour kRectangle{{0, 0}, {100, 0}, {100, 50}, {0, 50}, {0, 0}};

std::string value_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const errors::ValueError& e) {
        return e.what();
    }
    return "<no ValueError>";
}

// Corners run counter-clockwise if x0 < x1 and y0 < y1, and the first point is repeated to close
// the ring.
Contour box(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}; }

PlannedWallGenerator generator_for(const Contours& contours, std::int64_t layers, PlannedToolpathOptions o = {},
                                   double bead = 40.0) {
    return PlannedWallGenerator(contours, layers, bead, o);
}

// The signed area depends on the ring's direction, so size comparisons need the absolute value.
double area_of(const Contour& c) { return std::fabs(detail::polygon_area_local(c)); }

}  // namespace

TEST(SlicerTransforms, CentreRadiusAndRotation) {
    const auto call = generator_for({kRectangle}, 5);
    EXPECT_EQ(call.rotation_center(), (Point2{50, 25}));
    // The base radius is the distance from the centre to the farthest point: a corner lies (50,
    // 25) away, and the root of 3125 is 55.9017.
    EXPECT_NEAR(call.base_radius(), 55.9017, 1e-4);

    const Contours source{{{100, 25}}};
    // Positive angles turn counter-clockwise: (100, 25) lies at offset (50, 0) from the centre,
    // which becomes (0, 50) and lands on (50, 75).
    const auto turned = call.rotate_layer_contours(source, 90.0);
    ASSERT_TRUE(turned);
    EXPECT_NEAR((*turned)[0][0].x, 50.0, 1e-9);
    EXPECT_NEAR((*turned)[0][0].y, 75.0, 1e-9);
    // An empty result means the layer is unchanged and the caller can go on using its source.
    // Angles as small as 5e-13 count as zero, but 360 is not reduced to 0 and still yields turned
    // points.
    EXPECT_FALSE(call.rotate_layer_contours(source, 0.0));
    EXPECT_FALSE(call.rotate_layer_contours(source, 5e-13));
    EXPECT_TRUE(call.rotate_layer_contours(source, 360.0));

    // A contour without points gives the origin as centre and radius 0. There is then no radius to
    // scale by, so a 50 mm change yields no result instead of dividing by zero.
    const auto empty = generator_for({{}}, 5);
    EXPECT_EQ(empty.rotation_center(), (Point2{0, 0}));
    EXPECT_EQ(empty.base_radius(), 0.0);
    EXPECT_FALSE(empty.reshape_layer_contours({{}}, 50.0));
}

TEST(SlicerTransforms, LayerAnglesAndShifts) {
    PlannedToolpathOptions o;
    o.layer_rotation_deg = 10.0;
    o.layer_shift_x_mm = 5.0;
    const auto steady = generator_for({kSquare}, 5, o);
    o.layer_rotation_mode = "alternating";
    o.layer_shift_mode = "alternating";
    const auto swing = generator_for({kSquare}, 5, o);
    // Steady mode multiplies the step by the layer index; alternating mode leaves layer 0 alone
    // and then swings between plus and minus one step.
    const double steady_angles[] = {0, 10, 20, 30, 40};
    const double swing_angles[] = {0, 10, -10, 10, -10};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(steady.layer_angle(k), steady_angles[k]);
        EXPECT_EQ(swing.layer_angle(k), swing_angles[k]);
        EXPECT_EQ(steady.layer_shift(k).x, 5.0 * k);
        // The x shift of 5 is half the 10 degree step, so the halved angle table serves as the
        // expected shifts.
        EXPECT_EQ(swing.layer_shift(k).x, swing_angles[k] / 2.0);
        EXPECT_EQ(steady.layer_shift(k).y, 0.0);
    }
}

// With five layers, layer k lies at t = k / 4. Cone grows as 100 t, barrel follows 100 sin(πt),
// which is 70.7107 at t = 1/4, hourglass is its negative, and wave follows 100 sin(2πt) for a
// single wave. A word in the wrong case counts as no shape.
TEST(SlicerTransforms, ShapeDeltaModes) {
    const struct {
        const char* mode;
        double expected[5];
    } cases[] = {
        {"cone", {0, 25, 50, 75, 100}},
        {"barrel", {0, 70.7107, 100, 70.7107, 0}},
        {"hourglass", {0, -70.7107, -100, -70.7107, 0}},
        {"wave", {0, 100, 0, -100, 0}},
        {"none", {0, 0, 0, 0, 0}},
        {"Cone", {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        PlannedToolpathOptions o;
        o.layer_shape_mode = c.mode;
        o.layer_shape_amount_mm = 100.0;
        o.layer_shape_waves = 0;  // counts as one wave
        const auto call = generator_for({kSquare}, 5, o);
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(call.shape_delta(k), c.expected[k], 1e-4) << c.mode << k;
    }
    PlannedToolpathOptions o;
    o.layer_shape_mode = "cone";
    o.layer_shape_amount_mm = 100.0;
    // A single layer has no range to spread the shape over, so the change is 0 and not a division
    // by zero.
    EXPECT_EQ(generator_for({kSquare}, 1, o).shape_delta(0), 0.0);
    o.layer_shape_amount_mm = 1e-13;
    EXPECT_EQ(generator_for({kSquare}, 5, o).shape_delta(4), 0.0);
    o.layer_shape_mode = "wave";
    o.layer_shape_amount_mm = 100.0;
    o.layer_shape_waves = 2;
    // Two waves put layer 1 at half a wave, where the sine of π is zero but for rounding, hence
    // the tolerance.
    EXPECT_NEAR(generator_for({kSquare}, 5, o).shape_delta(1), 0.0, 1e-9);
}

TEST(SlicerTransforms, ReshapeScalesAboutTheCentreOrFails) {
    const auto call = generator_for({kRectangle}, 5);
    const Contours layer{kRectangle};
    EXPECT_FALSE(call.reshape_layer_contours(layer, 1e-12));

    // The scale is (radius + change) / radius, so a change equal to the radius doubles the layer
    // about (50, 25): corner (0, 0) moves to (-50, -25) and (100, 50) to (150, 75).
    const auto grown = call.reshape_layer_contours(layer, call.base_radius());
    ASSERT_TRUE(grown);
    EXPECT_NEAR((*grown)[0][0].x, -50.0, 1e-9);
    EXPECT_NEAR((*grown)[0][2].y, 75.0, 1e-9);
    EXPECT_EQ((*grown)[0].size(), kRectangle.size());

    // The radius is 55.9017, so -55.9 still leaves a positive scale of about 0.00003. The layer
    // shrinks to a width of about 0.003 mm but is not refused.
    const auto tiny = call.reshape_layer_contours(layer, -55.9);
    ASSERT_TRUE(tiny);
    EXPECT_NEAR((*tiny)[0][1].x - (*tiny)[0][0].x, 100.0 * (call.base_radius() - 55.9) / call.base_radius(), 1e-12);

    EXPECT_EQ(value_error([&] { call.reshape_layer_contours(layer, -60.0); }),
              "Изменение радиуса -60.000 мм сжимает слой до нулевого или отрицательного размера. Допустимое "
              "значение должно быть больше -55.902 мм.");
    // The change is finite and positive, but it would scale the layer by 101, which is beyond the
    // permitted growth.
    EXPECT_EQ(value_error([&] { call.reshape_layer_contours(layer, 100.0 * call.base_radius()); }),
              "Изменение геометрии DXF слишком велико для безопасной нарезки.");
    EXPECT_EQ(value_error([&] { call.reshape_layer_contours(layer, std::nan("")); }),
              "Изменение геометрии DXF должно быть конечным числом.");
    // The input is finite, but the scale 1 + 50 / 55.9, about 1.89, takes 1e308 past the largest
    // double. The scaled coordinates therefore need a check of their own.
    const Contours huge{{{1e308, 0}}};
    EXPECT_EQ(value_error([&] { call.reshape_layer_contours(huge, 50.0); }),
              "После изменения геометрии DXF получены некорректные координаты.");
}

// A crossing counts if each segment passes clearly through the other. Neighbouring edges of a ring
// share an end, so counting mere contact would make every ring look self-crossing.
TEST(SlicerRings, SegmentCrossing) {
    const struct {
        Point2 a, b, c, d;
        bool expected;
    } cases[] = {
        {{0, 0}, {10, 10}, {0, 10}, {10, 0}, true},    // X
        {{0, 0}, {10, 0}, {10, 0}, {10, 10}, false},   // shared end
        {{0, 0}, {10, 0}, {5, 0}, {5, 10}, false},     // T junction
        {{0, 0}, {10, 0}, {5, 0}, {15, 0}, false},     // collinear overlap
        {{0, 0}, {10, 0}, {5, 1e-11}, {5, 10}, false}, // end within the tolerance of the line
        {{0, 0}, {10, 0}, {5, -1}, {5, 10}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::segments_intersect(c.a, c.b, c.c, c.d), c.expected);
}

// A ring comes back closed, or empty if fewer than three distinct points remain. In the last case
// the points with infinity and NaN are dropped, the repeated (1, 0) is merged and the start is
// appended. An end within 5e-8 of the start is replaced by the start itself, so front and back
// match exactly.
TEST(SlicerRings, NormaliseClosedRing) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Contour in;
        Contour out;
    } cases[] = {
        {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
        {kSquare, kSquare},
        {{{0, 0}, {10, 0}, {10, 10}, {5e-8, 0}}, {{0, 0}, {10, 0}, {10, 10}, {0, 0}}},
        {{{0, 0}, {1, 0}}, {}},
        {{{3, 3}, {3, 3}, {3, 3}}, {}},
        {{{0, 0}, {1, 0}, {0, 0}}, {}},
        {{{0, 0}, {inf, 1}, {1, 0}, {1, 0}, {1, std::nan("")}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::normalise_closed_ring(c.in), c.out);
}

TEST(SlicerRings, PrintabilityWithAndWithoutGeos) {
    const Contour flat{{0, 0}, {10, 0}, {5, 0}, {0, 0}};
    EXPECT_TRUE(detail::ring_is_printable(kSquare));
    EXPECT_FALSE(detail::ring_is_printable(kFigureEight));
    EXPECT_FALSE(detail::ring_is_printable(flat));
    EXPECT_FALSE(detail::ring_is_printable({{0, 0}, {1, 1}}));
    // The override is a local object, so its place matters: the checks above it use GEOS, those
    // below it the plain segment test.
    ScopedAvailability no_geos({.geos = false});
    EXPECT_TRUE(detail::ring_is_printable(kSquare));
    EXPECT_FALSE(detail::ring_is_printable(kFigureEight));
    EXPECT_TRUE(detail::ring_is_printable(flat));  // no area limit in the segment test
}

TEST(SlicerRings, RingsCross) {
    // Touching counts as crossing here, unlike in the segment test, while a ring lying fully
    // inside another does not.
    EXPECT_TRUE(detail::rings_cross(kSquare, box(10, 10, 20, 20)));  // one shared corner
    EXPECT_FALSE(detail::rings_cross(kSquare, box(2, 2, 8, 8)));
    EXPECT_TRUE(detail::rings_cross(kSquare, kSquare));
    EXPECT_FALSE(detail::rings_cross(kSquare, {{5, 5}}));  // one point: an error, so no crossing
    ScopedAvailability no_geos({.geos = false});
    // Without GEOS there is no comparison: even a ring against itself is reported as not crossing.
    EXPECT_FALSE(detail::rings_cross(kSquare, kSquare));
}

TEST(SlicerRings, AreaLocal) {
    const Contour open{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // Counter-clockwise rings have positive area and clockwise ones negative. Open and closed
    // forms agree because the edge back to the start is implied.
    EXPECT_EQ(detail::polygon_area_local(open), 100.0);
    EXPECT_EQ(detail::polygon_area_local(kSquare), 100.0);
    EXPECT_EQ(detail::polygon_area_local(Contour(open.rbegin(), open.rend())), -100.0);
    EXPECT_EQ(detail::polygon_area_local({}), 0.0);
    EXPECT_EQ(detail::polygon_area_local({{4, 4}}), 0.0);
}

TEST(SlicerRings, RepairKeepsValidAndSplitsFigureEight) {
    // A valid open ring comes back closed, with its points otherwise untouched.
    const Contours kept = repair_self_intersections({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, 0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], kSquare);

    const Contours split = repair_self_intersections({kFigureEight}, 0);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_GT(area_of(split[0]), area_of(split[1]));
    // The crossing at 50/9 gives the left triangle base 10 and height 50/9, so 250/9. The right
    // one has base 8 and height 40/9, so 160/9. Larger pieces come first.
    EXPECT_NEAR(area_of(split[0]), 250.0 / 9.0, 1e-9);
    EXPECT_NEAR(area_of(split[1]), 160.0 / 9.0, 1e-9);
    for (const auto& ring : split) {
        EXPECT_EQ(ring.front(), ring.back());
        EXPECT_TRUE(detail::ring_is_printable(ring));
    }

    // A shell and a hole joined at a corner: the repair keeps the outer boundary only.
    const Contour keyhole{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}};
    const Contours outer = repair_self_intersections({keyhole}, 0);
    ASSERT_EQ(outer.size(), 1u);
    // The inner square covers 6 * 6 = 36, so keeping the hole would have left an area of 64.
    EXPECT_NEAR(area_of(outer[0]), 100.0, 1e-9);

    // Dropped contours are silent while another one survives.
    const Contours some = repair_self_intersections({{{1, 1}, {2, 2}}, kSquare}, 0);
    EXPECT_EQ(some.size(), 1u);
}

TEST(SlicerRings, RepairFailures) {
    // The second contour has three distinct points on one line, so it passes the point count but
    // encloses no area. That is an error even though the square is fine, unlike contours with too
    // few points, which are dropped quietly. Layer index 2 and contour index 1 are reported as 3
    // and 2.
    EXPECT_EQ(value_error([] { repair_self_intersections({kSquare, {{0, 0}, {5, 0}, {10, 0}}}, 2); }),
              "Не удалось автоматически исправить геометрию: слой 3, контур 2. Уменьшите количество стенок, "
              "изменение формы или перекрытие стенок и повторите нарезку. Причина: контур не удалось преобразовать "
              "в замкнутую область");
    // Both contours are dropped for lack of distinct points, and dropping becomes an error once
    // nothing is left.
    EXPECT_EQ(value_error([] { repair_self_intersections({{{0, 0}, {1, 1}}, {{2, 2}, {2, 2}, {2, 2}}}, 4); }),
              "На слое 5 после проверки не осталось пригодных для печати контуров.");
}

TEST(SlicerRings, RepairFallbacks) {
    {
        // The inner block ends this override before the next one begins, so the two fallbacks are
        // tested separately.
        ScopedAvailability no_make_valid({.make_valid = false});
        // A zero-width buffer stands in; it keeps at least one valid piece of the figure-eight.
        const Contours pieces = repair_self_intersections({kFigureEight}, 0);
        ASSERT_FALSE(pieces.empty());
        for (const auto& ring : pieces) EXPECT_TRUE(detail::ring_is_printable(ring));
    }
    ScopedAvailability no_geos({.geos = false});
    // With GEOS off the crossing ring is returned as it came, so callers must still test whether
    // it is printable.
    const Contours untouched = repair_self_intersections({kFigureEight}, 0);
    ASSERT_EQ(untouched.size(), 1u);
    EXPECT_EQ(untouched[0], kFigureEight);
}

TEST(SlicerWalls, NestedWallsInsideAndOutside) {
    PlannedToolpathOptions o;
    o.wall_count = 3;
    const Contours square{box(0, 0, 1000, 1000)};
    const Contours inside = generator_for(square, 2, o).build_layer_walls(square, 0);
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[0], square[0]);
    // Each wall lies 40 further in on both sides: 1000 - 80 = 920, then 840. The source ring
    // itself is the first wall.
    EXPECT_NEAR(area_of(inside[1]), 920.0 * 920.0, 1.0);
    EXPECT_NEAR(area_of(inside[2]), 840.0 * 840.0, 1.0);

    o.wall_direction = "outside";
    const Contours outside = generator_for(square, 2, o).build_layer_walls(square, 0);
    ASSERT_EQ(outside.size(), 3u);
    // The bound leaves room for rounded corners: arcs of radius 40 at four corners would take (4 -
    // π) * 1600, about 1373, from the full 1080 mm square, less than the 2000 allowed.
    EXPECT_GT(area_of(outside[1]), 1080.0 * 1080.0 - 2000.0);
    EXPECT_GT(area_of(outside[2]), area_of(outside[1]));
    for (const auto& ring : outside) EXPECT_EQ(ring.front(), ring.back());
}

TEST(SlicerWalls, WallsStopWhenAnOffsetLeavesNothing) {
    PlannedToolpathOptions o;
    o.wall_count = 3;
    const Contours rectangle{box(0, 0, 100, 60)};
    const Contours walls = generator_for(rectangle, 2, o).build_layer_walls(rectangle, 0);
    // Moving in 40 from both long sides needs more than 80 mm and the rectangle has 60. The
    // remaining walls are skipped without an error and the source ring is still returned.
    ASSERT_EQ(walls.size(), 1u);
}

TEST(SlicerWalls, SplitWallKeepsBothPiecesLargerFirst) {
    // Two squares (100 and 120 mm) joined by a 20 mm wide neck: the 40 mm inward wall splits.
    const Contour dumbbell{{0, 0},     {100, 0},   {100, 40},  {150, 40}, {150, -10}, {270, -10},
                           {270, 110}, {150, 110}, {150, 60},  {100, 60}, {100, 100}, {0, 100}, {0, 0}};
    PlannedToolpathOptions o;
    o.wall_count = 3;
    const Contours walls = generator_for({dumbbell}, 2, o).build_layer_walls({dumbbell}, 0);
    // The neck vanishes and the squares shrink to 120 - 80 = 40 and 100 - 80 = 20 mm. A further
    // step of 80 leaves nothing of either, so the source and two pieces make three. The larger
    // piece comes first although it lies to the right.
    ASSERT_EQ(walls.size(), 3u);
    // Each piece bulges a little toward the neck.
    EXPECT_NEAR(area_of(walls[1]), 40.0 * 40.0, 30.0);
    EXPECT_NEAR(area_of(walls[2]), 20.0 * 20.0, 30.0);
}

TEST(SlicerWalls, SourcesAreNotComparedWithEachOther) {
    PlannedToolpathOptions o;
    o.wall_count = 2;
    o.wall_direction = "outside";
    // The boxes are 10 mm apart, so their outer walls, 40 mm out, overlap. All four rings are
    // kept, and each source is followed by its own wall before the next source starts.
    const Contours pair{box(0, 0, 100, 100), box(110, 0, 210, 100)};
    const Contours walls = generator_for(pair, 2, o).build_layer_walls(pair, 0);
    ASSERT_EQ(walls.size(), 4u);
    EXPECT_EQ(walls[0], pair[0]);
    EXPECT_EQ(walls[2], pair[1]);
}

TEST(SlicerWalls, FailuresNameLayerAndContour) {
    PlannedToolpathOptions o;
    o.wall_count = 2;
    const Contours degenerate{{{0, 0}, {1, 1}}};
    // The layer index passed in is 4, reported as 5; the 9 is just the generator's layer count.
    EXPECT_EQ(value_error([&] { generator_for(degenerate, 9, o).build_layer_walls(degenerate, 4); }),
              "На слое 5 после проверки не осталось пригодных для печати контуров.");

    // Without GEOS the repair passes the figure-eight on and the printability test refuses it.
    ScopedAvailability no_geos({.geos = false});
    const Contours eight{kSquare, kFigureEight};
    EXPECT_EQ(value_error([&] { generator_for(eight, 9, o).build_layer_walls(eight, 1); }),
              "Анализ перед нарезкой: слой 2, контур 2 не является простым замкнутым контуром. Исправьте исходный "
              "DXF.");
}

TEST(SlicerWalls, GeneratorRunsWallsForEveryLayer) {
    PlannedToolpathOptions o;
    o.wall_count = 2;
    // The 200 mm box leaves a 120 mm ring inside, so both requested walls exist.
    const Toolpath tp = generate_planned_multi_contour_toolpath({box(0, 0, 200, 200)}, 2, 20, 40, 1, 3000, o);
    int travels = 0;
    // With no lift set, a ring starts with a single travel, so counting travels counts rings.
    for (const auto& m : tp.moves) travels += m.printing ? 0 : 1;
    EXPECT_EQ(travels, 4);  // two rings per layer
}
