/*
 * Checks how contours are cleaned, closed, rotated to a seam, oriented and put in order for one
 * layer, and how per-point values follow a path that was changed this way. The helper tests come
 * first, because both layer functions show the same rules: near-duplicate points vanish, a closed
 * path repeats its first point, and ties keep the lower index or the input order.
 * order_contours_for_layer picks the seam and then orients, while plan_paths_for_layer orients
 * first, so equal input can start at different vertices. In both, a cursor moves from the end of
 * one path to the choice of the next start. Expected points are mostly compared exactly, so the
 * order of the vertices matters as much as their positions.
 */
#include "core/path_planning.h"

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/json_io.h"

using namespace murvane;
using namespace murvane::path_planning;
using json_io::Json;

namespace {

// The same square as four bare vertices, as a closed ring and as a closed clockwise ring. Tests
// use the first to show that an open input comes back closed.
const Contour kSquareCcw{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const Contour kSquareCcwClosed{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
const Contour kSquareCwClosed{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};

// Returns a closed ring that starts at the lower left corner in both directions, so the caller
// knows which vertex is index 0.
Contour square(double x0, double y0, double side, bool ccw = true) {
    Contour c{{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
    if (!ccw) c = {{x0, y0}, {x0, y0 + side}, {x0 + side, y0 + side}, {x0 + side, y0}};
    c.push_back(c.front());
    return c;
}

LayerPlanOptions options(std::string mode, std::int64_t layer_index = 0,
                         std::optional<Point2> cursor = std::nullopt, double spacing = 0.0) {
    LayerPlanOptions o;
    o.direction_mode = std::move(mode);
    o.layer_index = layer_index;
    o.current_point = cursor;
    o.minimum_seam_spacing_mm = spacing;
    return o;
}

// Only ValueError is caught; another exception leaves the helper and fails the test. The fixed
// text returned without an error cannot equal an expected message.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const errors::ValueError& e) {
        return e.what();
    }
    return "<no ValueError>";
}

}  // namespace

TEST(PathPlanningHelpers, CleaningDropsUnreadableAndSnapsTheEnd) {
    // The second point is 5e-7 from the first and is dropped as a duplicate, while the strings "2"
    // and "0" are read as numbers. The last point is 9e-7 from the start, within 1e-6, so it is
    // replaced by the exact start.
    const Json raw = json_io::loads(
        R"([[0, 0], [0, 0.0000005], [1, 0], ["2", "0"], null, [3], [NaN, 1], [1, 1], [0, 0.0000009]])");
    const Contour cleaned = detail::clean_path(raw);
    EXPECT_EQ(cleaned, (Contour{{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 0}}));
    EXPECT_TRUE(is_closed_path(cleaned));

    // The typed form drops non-finite points the same way.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(detail::clean_path(Contour{{0, 0}, {nan, 1}, {1, 0}, {INFINITY, 0}}), (Contour{{0, 0}, {1, 0}}));
}

TEST(PathPlanningHelpers, ClosingGapAtTheTolerance) {
    // The tolerance is inclusive: a gap of exactly 1e-6 closes the path, and one slightly larger
    // leaves it open.
    EXPECT_TRUE(is_closed_path(Contour{{1e-6, 0}, {10, 0}, {10, 10}, {0, 0}}));
    EXPECT_FALSE(is_closed_path(Contour{{1.0000001e-6, 0}, {10, 0}, {10, 10}, {0, 0}}));
    // Three points back to the start: open, and every point is a vertex.
    const Contour aba{{0, 0}, {5, 0}, {0, 5e-7}};
    EXPECT_FALSE(is_closed_path(aba));
    // The end is still snapped to (0, 0), but it is not removed as a closing point, since three
    // points are too few for a closed path.
    EXPECT_EQ(detail::open_vertices(aba), (Contour{{0, 0}, {5, 0}, {0, 0}}));
    EXPECT_EQ(detail::open_vertices(kSquareCcwClosed), kSquareCcw);
}

TEST(PathPlanningHelpers, RotateToIndex) {
    struct Case {
        Contour input;
        std::int64_t index;
        Contour expected;
    };
    // The index wraps around the number of distinct vertices, not the number of points. So -1
    // means vertex 3, and 5 on the closed square means 5 mod 4 = 1, the vertex (10, 0). The result
    // repeats its start even when the input was open or a single point; an empty contour stays
    // empty.
    const Case cases[] = {
        {kSquareCcw, -1, {{0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {kSquareCcwClosed, 5, {{10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}}},
        {kSquareCcw, 0, kSquareCcwClosed},
        {{{0, 0}, {1, 0}, {2, 0}}, 1, {{1, 0}, {2, 0}, {0, 0}, {1, 0}}},
        {{{3, 4}}, 7, {{3, 4}, {3, 4}}},
        {{}, 3, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(rotate_contour_to_index(c.input, c.index), c.expected);
}

TEST(PathPlanningHelpers, NearestAndRandomStart) {
    EXPECT_EQ(nearest_vertex_index(kSquareCcwClosed, {9, 1}), 1);
    EXPECT_EQ(nearest_vertex_index(kSquareCcwClosed, {5, 5}), 0);  // all equal: lowest index
    EXPECT_EQ(nearest_vertex_index({}, {5, 5}), 0);

    Rng rng(7);
    const Rng untouched = rng;
    // An empty contour returns 0 without a draw, so it does not shift the random sequence for the
    // contours after it.
    EXPECT_EQ(random_start_index({}, &rng), 0);
    EXPECT_EQ(rng, untouched);
    for (int i = 0; i < 50; ++i) {
        const int index = random_start_index(kSquareCcwClosed, &rng);
        EXPECT_GE(index, 0);
        // The closed square has five points, but the closing one is a repeat and must not be drawn
        // as a fifth start.
        EXPECT_LT(index, 4);
    }
    EXPECT_NE(rng, untouched);
}

TEST(PathPlanningHelpers, RandRangeIsUniformEnoughAndRandomUnitInRange) {
    Rng rng(1);
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < 3000; ++i) ++counts[detail::randrange(rng, 3)];
    // With 3000 draws the standard deviation of each count is about 26, so 150 allows nearly six
    // of them. The seed is fixed, so the result does not vary between runs.
    for (int c : counts) EXPECT_NEAR(c, 1000, 150);
    for (int i = 0; i < 1000; ++i) {
        const double u = detail::random_unit(rng);
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
    }
    // An empty range has no value to return, so it is an error and not 0.
    EXPECT_THROW(detail::randrange(rng, 0), errors::ValueError);
}

TEST(PathPlanningSeams, ApplySeamByWord) {
    // An empty contour returns before the seam word is looked at, so even an unknown word passes
    // here.
    EXPECT_EQ(apply_seam({}, "bogus"), Contour{});
    EXPECT_EQ(message_of([] { apply_seam(kSquareCcw, "bogus"); }), "Unknown seam mode: bogus");
    // Seam words are matched exactly, including case, unlike the direction modes of
    // plan_paths_for_layer.
    EXPECT_EQ(message_of([] { apply_seam(kSquareCcw, "Nearest"); }), "Unknown seam mode: Nearest");

    EXPECT_EQ(apply_seam(kSquareCcw, "original"), kSquareCcwClosed);
    EXPECT_EQ(apply_seam(kSquareCcw, "nearest").front(), (Point2{0, 0}));
    EXPECT_EQ(apply_seam(kSquareCcw, "nearest", Point2{9, 9}).front(), (Point2{10, 10}));
    // No fixed point is given, and the corner nearest the origin is the seam.
    EXPECT_EQ(apply_seam(square(5, 5, 10), "fixed").front(), (Point2{5, 5}));
    // The third argument is the current point and the fourth the fixed one; "fixed" measures from
    // the fourth, and (0, 10) is the corner nearest (-1, 11).
    EXPECT_EQ(apply_seam(kSquareCcw, "fixed", std::nullopt, Point2{-1, 11}).front(), (Point2{0, 10}));
    // An open input comes back closed.
    EXPECT_EQ(apply_seam({{0, 0}, {1, 0}, {2, 0}}, "original").size(), 4u);
}

TEST(PathPlanningSeams, RandomSeamWithoutGeneratorRepeats) {
    const Contour other{{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    const Contour a = apply_seam(kSquareCcw, "random");
    const Contour b = apply_seam(kSquareCcw, "random");
    EXPECT_EQ(a, b);
    const auto index_of = [](const Contour& base, Point2 p) {
        for (std::size_t i = 0; i < base.size(); ++i)
            if (base[i] == p) return static_cast<int>(i);
        return -1;
    };
    // Both squares have four vertices but different coordinates. Without a generator the same
    // index is chosen for both, so the choice does not follow the size of the shape.
    EXPECT_EQ(index_of(kSquareCcw, a.front()), index_of(other, apply_seam(other, "random").front()));

    // A caller's generator advances and gives the same sequence for the same seed.
    Rng r1(42), r2(42);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(apply_seam(kSquareCcw, "random", {}, {}, &r1), apply_seam(kSquareCcw, "random", {}, {}, &r2));
}

TEST(PathPlanningSeams, OrientClosedPath) {
    auto [cw, reversed] = detail::orient_closed_path(kSquareCcwClosed, false);
    EXPECT_TRUE(reversed);
    // The four open vertices are reversed and the ring is closed again afterwards. The start
    // therefore moves from (0, 0) to the former last vertex (0, 10), which the layer tests below
    // depend on.
    EXPECT_EQ(cw, (Contour{{0, 10}, {10, 10}, {10, 0}, {0, 0}, {0, 10}}));

    auto [same, flipped] = detail::orient_closed_path(kSquareCwClosed, false);
    EXPECT_FALSE(flipped);
    EXPECT_EQ(same, kSquareCwClosed);

    auto [ccw, turned] = detail::orient_closed_path(kSquareCcw, true);
    EXPECT_FALSE(turned);
    // The direction was already right, so the flag stays false, yet the open input still comes
    // back closed.
    EXPECT_EQ(ccw, kSquareCcwClosed);

    // Zero area counts as clockwise; fewer than three vertices come back as given.
    EXPECT_FALSE(detail::orient_closed_path({{0, 0}, {1, 0}, {2, 0}}, false).second);
    // Three points, but the first two are 1e-7 apart and clean to one, which leaves two vertices.
    // The path is then returned untouched, with its near-duplicate still in it.
    const Contour two{{0, 0}, {1e-7, 0}, {1, 0}};
    EXPECT_EQ(detail::orient_closed_path(two, true), std::make_pair(two, false));
}

TEST(PathPlanningSeams, PrepareOpenPath) {
    const Contour line{{0, 0}, {10, 0}};
    const Contour reversed{{10, 0}, {0, 0}};
    struct Case {
        std::string mode;
        std::optional<Point2> current;
        std::optional<Point2> fixed;
        Contour expected;
    };
    // An open path can only start at one of its two ends, so the seam word decides whether to
    // reverse it. It is reversed only if the end is strictly nearer to the reference point: from
    // (11, 0) the end is 1 away and the start 11. "fixed" ignores the current point, and an
    // unknown word keeps the path and raises no error.
    const Case cases[] = {
        {"nearest", Point2{11, 0}, std::nullopt, reversed},
        {"nearest", Point2{5, 3}, std::nullopt, line},  // equally far: keep
        {"nearest", std::nullopt, std::nullopt, line},
        {"fixed", std::nullopt, std::nullopt, line},  // (0, 0) is the start already
        {"fixed", Point2{0, 0}, Point2{9, 0}, reversed},
        {"original", Point2{11, 0}, std::nullopt, line},
        {"bogus", Point2{11, 0}, std::nullopt, line},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::prepare_open_path(line, c.mode, c.current, c.fixed, nullptr), c.expected) << c.mode;
    }
    // The two points clean to one, which is no path, so the result is empty.
    EXPECT_EQ(detail::prepare_open_path({{0, 0}, {1e-7, 0}}, "nearest", {}, {}, nullptr), Contour{});

    // "random": one draw, reversed below 0.5.
    Rng rng(3);
    // The copy makes the same draw ahead of time. Comparing both generators at the end proves that
    // exactly one draw was made.
    Rng probe = rng;
    const bool expect_reverse = detail::random_unit(probe) < 0.5;
    EXPECT_EQ(detail::prepare_open_path(line, "random", {}, {}, &rng), expect_reverse ? reversed : line);
    EXPECT_EQ(rng, probe);
}

TEST(PathPlanningSeams, Measures) {
    EXPECT_DOUBLE_EQ(detail::path_length(kSquareCcwClosed), 40.0);
    // The closing edge is not added for an open path: three sides of 10 give 30.
    EXPECT_DOUBLE_EQ(detail::path_length(kSquareCcw), 30.0);
    EXPECT_DOUBLE_EQ(detail::path_length({{0, 0}}), 0.0);
    EXPECT_DOUBLE_EQ(detail::path_order_key_largest(kSquareCcwClosed), 100.0);
    EXPECT_DOUBLE_EQ(detail::path_order_key_largest(kSquareCwClosed), 100.0);
    // An open path has no area for this key, however large the shape it outlines; for closed paths
    // the direction does not change the sign.
    EXPECT_DOUBLE_EQ(detail::path_order_key_largest(kSquareCcw), 0.0);
    EXPECT_DOUBLE_EQ(detail::nearest_distance(kSquareCcwClosed, {11, 10}), 1.0);
    // An open path can only be entered at an end. The vertex (10, 10) would be 1 away but does not
    // count; (0, 10) is 11 away and (0, 0) farther still.
    EXPECT_DOUBLE_EQ(detail::nearest_distance(kSquareCcw, {11, 10}), 11.0);  // open: ends only
    EXPECT_EQ(detail::nearest_distance({}, {0, 0}), std::numeric_limits<double>::infinity());
}

TEST(PathPlanningLayerOrder, SeamBeforeOrientation) {
    // The seam is vertex 0, but turning the ring clockwise afterwards makes the former last vertex
    // (0, 10) the start.
    EXPECT_EQ(order_contours_for_layer({kSquareCcwClosed}, "dxf", "original"),
              (std::vector<Contour>{{{0, 10}, {10, 10}, {10, 0}, {0, 0}, {0, 10}}}));
    EXPECT_EQ(order_contours_for_layer({kSquareCwClosed}, "dxf", "original"),
              (std::vector<Contour>{kSquareCwClosed}));
    // Seam at (10, 0), then reversed: emitted from the vertex before it.
    const auto nearest = order_contours_for_layer({kSquareCcwClosed}, "dxf", "nearest", Point2{9, 1});
    // Rotation gives (10, 0), (10, 10), (0, 10), (0, 0); reversing these four puts (0, 0) first.
    EXPECT_EQ(nearest[0], (Contour{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}));
}

TEST(PathPlanningLayerOrder, SortedOrders) {
    const Contour unit = square(50, 50, 1, false);
    const Contour long_line{{0, 0}, {100, 0}};
    const Contour short_line{{0, 5}, {3, 5}};
    const Contour rect_a{{0, 0}, {0, 1}, {4, 1}, {4, 0}, {0, 0}};   // area 4, length 10
    const Contour rect_b{{0, 0}, {0, 2}, {2, 2}, {2, 0}, {0, 0}};   // area 4, length 8
    const Contour rect_c{{10, 0}, {10, 2}, {12, 2}, {12, 0}, {10, 0}};  // same pair as b

    // The line is 100 long but has no area, so the unit square goes first.
    auto largest = order_contours_for_layer({long_line, unit}, "largest", "original");
    EXPECT_EQ(largest[0].front(), unit.front());
    largest = order_contours_for_layer({rect_b, rect_c, rect_a}, "largest", "original");
    // All three areas are 4, so the greater length decides: a with 10 goes before b and c with 8.
    // Those two tie completely and keep their input order.
    EXPECT_EQ(largest, (std::vector<Contour>{rect_a, rect_b, rect_c}));

    const auto shortest = order_contours_for_layer({long_line, unit, short_line}, "shortest", "original");
    EXPECT_EQ(shortest[0], short_line);
    // The square, of length 4, goes between the lines of 3 and 100; five points show that it kept
    // its closing point.
    EXPECT_EQ(shortest[1].size(), 5u);
    EXPECT_EQ(shortest[2], long_line);
}

TEST(PathPlanningLayerOrder, GreedyNearest) {
    const Contour far_line{{100, 0}, {90, 0}};
    const Contour near_square = square(20, 0, 5, false);
    const Contour first_line{{0, 0}, {10, 0}};
    // No current point: starts from the first kept path's first point.
    const auto out = order_contours_for_layer({first_line, far_line, near_square}, "nearest", "bogus");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], first_line);
    EXPECT_EQ(out[1].front(), (Point2{20, 0}));   // nearest vertex to (10, 0)
    EXPECT_EQ(out[2], (Contour{{90, 0}, {100, 0}}));  // reversed: its end is nearer

    // A counter-clockwise first path starts at its last vertex.
    const auto ccw = order_contours_for_layer({kSquareCcwClosed}, "nearest", "original");
    // Vertex 0 is nearest to the starting point, but the turn to clockwise comes after the seam is
    // chosen.
    EXPECT_EQ(ccw[0].front(), (Point2{0, 10}));
}

TEST(PathPlanningLayerOrder, ModeWordErrors) {
    // One path has a single point and the other cleans to one, so neither is kept. With no paths
    // left, the unknown words are not checked.
    const std::vector<Contour> nothing{{{0, 0}}, {{1, 1}, {1, 1 + 1e-7}}};
    EXPECT_TRUE(order_contours_for_layer(nothing, "bogus", "bogus").empty());
    EXPECT_EQ(message_of([] { order_contours_for_layer({kSquareCcw}, "DXF", "original"); }),
              "Unknown order mode: DXF");
    // The leading space is not trimmed, and it shows up again in the message.
    EXPECT_EQ(message_of([] { order_contours_for_layer({kSquareCcwClosed}, "dxf", " original"); }),
              "Unknown seam mode:  original");
    // Open paths and the greedy order never read the seam word.
    EXPECT_NO_THROW(order_contours_for_layer({{{0, 0}, {1, 0}}}, "dxf", "bogus"));
    EXPECT_NO_THROW(order_contours_for_layer({kSquareCcwClosed}, "nearest", "bogus"));
}

TEST(PathPlanningLayerOrder, CallerGeneratorDrawsInPrintOrder) {
    const std::vector<Contour> paths{square(0, 0, 10), {{20, 0}, {30, 0}}, square(40, 0, 10)};
    Rng a(9), b(9);
    EXPECT_EQ(order_contours_for_layer(paths, "dxf", "random", {}, {}, &a),
              order_contours_for_layer(paths, "dxf", "random", {}, {}, &b));
    // Equal final states show that both calls made the same draws, beyond giving the same paths.
    EXPECT_EQ(a, b);
}

TEST(PathPlanningLayerPlan, EmptyAndModeWords) {
    struct Case {
        std::string word;
        std::string expected;
    };
    // Direction modes are trimmed and lowercased, and an unknown word falls back to "optimized"
    // without an error. The report carries the resulting word even when no path is left to plan.
    const Case cases[] = {{"", "optimized"},        {"bogus", "optimized"}, {"  UNIFIED\t", "unified"},
                          {"Alternating", "alternating"}, {"optimized", "optimized"}};
    for (const Case& c : cases) {
        const auto plan = plan_paths_for_layer({{{0, 0}}, {}}, options(c.word));
        EXPECT_TRUE(plan.paths.empty());
        EXPECT_EQ(plan.report, (LayerPathPlanningReport{c.expected, 0, 0, 0, 0.0})) << c.word;
    }
}

TEST(PathPlanningLayerPlan, InnerFirstClockwiseSeams) {
    // The smaller area goes first, 25 before 100, although it is second in the input. Here the
    // ring is turned clockwise before the seam is chosen: the inner one then begins at (2.5, 7.5),
    // and the outer vertex nearest to that is (0, 10).
    const auto [paths, report] = plan_paths_for_layer({square(0, 0, 10), square(2.5, 2.5, 5)});
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].source_index, 1);
    EXPECT_EQ(paths[0].points, (Contour{{2.5, 7.5}, {7.5, 7.5}, {7.5, 2.5}, {2.5, 2.5}, {2.5, 7.5}}));
    EXPECT_EQ(paths[1].source_index, 0);
    EXPECT_EQ(paths[1].points, (Contour{{0, 10}, {10, 10}, {10, 0}, {0, 0}, {0, 10}}));
    // Both paths left their input position, so a swap of two counts as 2.
    EXPECT_EQ(report.reordered_paths, 2);
    EXPECT_EQ(report.reversed_paths, 2);
    EXPECT_EQ(report.separated_seams, 0);
    // Without a current point the way to the first path costs nothing. Only the move from (2.5,
    // 7.5) to (0, 10) counts, 2.5 in each direction.
    EXPECT_DOUBLE_EQ(report.estimated_travel_mm, std::hypot(2.5, 2.5));

    const Json dict = report.to_dict();
    // Comparing the text of the line also fixes the order of the keys, which a comparison of
    // single values would miss.
    EXPECT_EQ(json_io::dumps_line(dict),
              R"({"direction_mode": "optimized", "reordered_paths": 2, "reversed_paths": 2, )"
              R"("separated_seams": 0, "estimated_travel_mm": )" + json_io::dumps_line(Json(std::hypot(2.5, 2.5))) + "}");
}

TEST(PathPlanningLayerPlan, OrderKeysAndDirection) {
    // Equal areas keep input order; clockwise input is not reversed.
    auto plan = plan_paths_for_layer({square(20, 0, 5, false), square(0, 0, 5, false)});
    EXPECT_EQ(plan.paths[0].source_index, 0);
    EXPECT_EQ(plan.report.reordered_paths, 0);
    EXPECT_EQ(plan.report.reversed_paths, 0);
    EXPECT_EQ(plan.paths[0].points, square(20, 0, 5, false));

    // Open paths go after closed ones, shorter first; a three-point return path is open.
    const Contour aba{{0, 0}, {5, 0}, {0, 0}};
    // The closed square goes first although its area is by far the largest size here. The return
    // path has length 10 and so precedes the line of 50.
    plan = plan_paths_for_layer({{{0, 0}, {50, 0}}, aba, square(0, 0, 100, false)}, options("unified"));
    ASSERT_EQ(plan.paths.size(), 3u);
    EXPECT_EQ(plan.paths[0].source_index, 2);
    EXPECT_EQ(plan.paths[1].source_index, 1);
    EXPECT_EQ(plan.paths[1].points, aba);
    EXPECT_EQ(plan.paths[2].source_index, 0);
}

TEST(PathPlanningLayerPlan, OpenPathDirectionModes) {
    const Contour line{{0, 0}, {10, 0}};
    const Contour back{{10, 0}, {0, 0}};
    auto first_points = [&](std::optional<Point2> cursor) {
        return plan_paths_for_layer({line}, options("optimized", 0, cursor)).paths[0].points;
    };
    EXPECT_EQ(first_points(Point2{11, 0}), back);
    EXPECT_EQ(first_points(Point2{5, 3}), line);
    EXPECT_EQ(first_points(std::nullopt), line);
    // The end is nearer to the cursor, but "unified" keeps the direction of an open path.
    EXPECT_EQ(plan_paths_for_layer({line}, options("unified", 0, Point2{11, 0})).paths[0].points,
              line);

    // Positions count the closed path too.
    const std::vector<Contour> layer{{{0, 0}, {1, 0}}, {{0, 5}, {2, 5}}, square(0, 10, 1, false)};
    for (std::int64_t layer_index : {0, 1, -1}) {
        const auto plan = plan_paths_for_layer(layer, options("alternating", layer_index));
        // In C++ -1 % 2 is -1, so the test must be for not zero; comparing with 1 would take layer
        // -1 as even.
        const bool odd_layer = layer_index % 2 != 0;
        EXPECT_EQ(plan.paths[1].points.front(), (odd_layer ? Point2{0, 0} : Point2{1, 0}));
        EXPECT_EQ(plan.paths[2].points.front(), (odd_layer ? Point2{2, 5} : Point2{0, 5}));
        EXPECT_EQ(plan.report.reversed_paths, 1);
    }
}

TEST(PathPlanningLayerPlan, SeamSpacing) {
    const Contour small = square(0, 0, 1, false);       // seam (0, 0): first vertex, no cursor
    // Distances from the seam (0, 0) are about 1.41, 2.24, 2.83 and 2.24 in this order. A spacing
    // of 1.5 rules out only the first vertex; the second and fourth are then equally near and the
    // lower index wins.
    const Contour big = square(-1, -1, 3, false);       // (-1,-1) (-1,2) (2,2) (2,-1)
    struct Case {
        double spacing;
        std::optional<Point2> cursor_after_small;
        Point2 seam;
        int separated;
    };
    // The cursor after the small square is its seam (0, 0).
    const Case cases[] = {
        {0.0, {}, {-1, -1}, 0},
        {std::hypot(1.0, 2.0), {}, {-1, 2}, 1},  // exactly at the spacing is allowed
        {1.5, {}, {-1, 2}, 1},
        {10.0, {}, {2, 2}, 1},                    // none allowed: farthest from the seams
        {-5.0, {}, {-1, -1}, 0},
        {std::numeric_limits<double>::quiet_NaN(), {}, {-1, -1}, 0},
    };
    for (const Case& c : cases) {
        // The big square is given first but printed second, because its area is 9 against 1. That
        // is why its seam is the one that has to move. A negative or NaN spacing acts as no
        // spacing.
        const auto plan = plan_paths_for_layer({big, small}, options("optimized", 0, std::nullopt, c.spacing));
        ASSERT_EQ(plan.paths.size(), 2u);
        EXPECT_EQ(plan.paths[1].points.front(), c.seam) << c.spacing;
        EXPECT_EQ(plan.report.separated_seams, c.separated) << c.spacing;
    }
    // The fallback seam that is also the nearest one does not count as separated.
    const auto [index, separated] = detail::seam_index_with_spacing(big, Point2{3, 3}, {{0, 0}}, 10.0);
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(separated);
    // The first closed path of a call never moves.
    EXPECT_EQ(detail::seam_index_with_spacing(big, std::nullopt, {}, 100.0), std::make_pair(0, false));
    EXPECT_EQ(detail::seam_index_with_spacing({}, std::nullopt, {{0, 0}}, 100.0), std::make_pair(0, false));
}

TEST(PathPlanningLayerPlan, CursorAndTravel) {
    const Contour line{{20, 0}, {30, 0}};
    const Contour far_square = square(30, 0, 5, false);  // (30, 0) is a vertex
    const auto plan = plan_paths_for_layer({square(0, 0, 1, false), line, far_square});
    // Closed first: the unit square from its first vertex, then the far square from the vertex
    // nearest (0, 0); the line then starts where the far square ended.
    ASSERT_EQ(plan.paths.size(), 3u);
    EXPECT_EQ(plan.paths[1].points.front(), (Point2{30, 0}));
    EXPECT_EQ(plan.paths[2].points, (Contour{{30, 0}, {20, 0}}));
    EXPECT_EQ(plan.report.reversed_paths, 1);
    // The 30 is the move from (0, 0) to (30, 0). The reversed line starts where the far square
    // ended and adds nothing.
    EXPECT_DOUBLE_EQ(plan.report.estimated_travel_mm, 30.0);

    // With a current point the way to the first path does count: from (20, 4) down to (20, 0).
    const auto from_start = plan_paths_for_layer({line}, options("optimized", 0, Point2{20, 4}));
    EXPECT_DOUBLE_EQ(from_start.report.estimated_travel_mm, 4.0);
}

// The seam search with an index must pick exactly what a plain scan over every seam picks.
TEST(PathPlanningLayerPlan, SeamSpacingMatchesPlainScan) {
    // The reference answer is the allowed vertex nearest to the target or, if none is allowed, the
    // one whose nearest seam is farthest away. Strict comparisons keep the lowest index on a tie,
    // and the flag says whether the choice differs from the nearest vertex with no spacing
    // applied.
    auto plain = [](const Contour& path, Point2 target, const std::vector<Point2>& seams, double spacing) {
        const Contour v = detail::open_vertices(path);
        int nearest = 0;
        for (std::size_t i = 1; i < v.size(); ++i)
            if (detail::dist(v[i], target) < detail::dist(v[nearest], target)) nearest = static_cast<int>(i);
        int chosen = -1;
        for (std::size_t i = 0; i < v.size(); ++i) {
            bool ok = true;
            // The slack of 1e-9 lets a vertex exactly at the spacing pass in spite of rounding.
            // The tested function must use the same slack, or the two disagree at the edge.
            for (const Point2& s : seams) ok = ok && detail::dist(v[i], s) + 1e-9 >= spacing;
            if (ok && (chosen < 0 || detail::dist(v[i], target) < detail::dist(v[chosen], target))) chosen = static_cast<int>(i);
        }
        if (chosen < 0) {
            // Starts below zero so that a vertex lying right on a seam, at distance 0, can still
            // be chosen.
            double best = -1.0;
            for (std::size_t i = 0; i < v.size(); ++i) {
                double m = std::numeric_limits<double>::infinity();
                for (const Point2& s : seams) m = std::min(m, detail::dist(v[i], s));
                if (m > best) {
                    best = m;
                    chosen = static_cast<int>(i);
                }
            }
        }
        return std::make_pair(chosen, chosen != nearest);
    };
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> coord(-50.0, 50.0);
    for (int trial = 0; trial < 300; ++trial) {
        // The smallest value rules out little more than vertices that coincide with a seam; 80 is
        // large for points within 50 of the origin on each axis and often forces the fallback.
        const double spacing = std::vector<double>{1e-8, 0.5, 3.0, 12.0, 80.0}[trial % 5];
        Contour ring;
        for (int i = 0; i < 12; ++i) ring.push_back({coord(gen), coord(gen)});
        ring.push_back(ring.front());
        std::vector<Point2> seams;
        for (int i = 0; i < 1 + trial % 40; ++i) seams.push_back({coord(gen), coord(gen)});
        // Some seams right on vertices, some exactly a spacing away.
        seams.push_back(ring[trial % 12]);
        // Uses another vertex than the line above, so one ring holds both a vertex that must be
        // refused and one at the limit for this seam.
        seams.push_back({ring[(trial + 3) % 12].x + spacing, ring[(trial + 3) % 12].y});
        const Point2 target{coord(gen), coord(gen)};
        EXPECT_EQ(detail::seam_index_with_spacing(ring, target, seams, spacing), plain(ring, target, seams, spacing))
            << "trial " << trial;
    }
}

TEST(PathPlanningRemap, ValuesFollowThePlannedPath) {
    const Contour source = square(0, 0, 10);  // 5 points, closing point last
    // The first and last points coincide but carry different values, 1 and 5, which shows which of
    // them wins.
    const std::vector<double> widths{1, 2, 3, 4, 5};
    const auto plan = plan_paths_for_layer({source});
    // Clockwise from (0, 10): (0,10) (10,10) (10,0) (0,0) (0,10); (0,0) takes the closing value.
    EXPECT_EQ(remap_path_values(source, widths, plan.paths[0].points), (std::vector<double>{4, 3, 2, 5, 4}));

    EXPECT_EQ(remap_path_values(source, std::nullopt, plan.paths[0].points), std::nullopt);
    // Four values for five points cannot be matched up, so they come back as given.
    EXPECT_EQ(remap_path_values(source, std::vector<double>{9, 8, 7, 6}, plan.paths[0].points),
              (std::vector<double>{9, 8, 7, 6}));
    // (3, 3) is not in the source and gets 1, the value of the first source point, although the
    // same coordinates looked up directly give 5.
    EXPECT_EQ(remap_path_values(source, widths, {{0, 0}, {3, 3}}), (std::vector<double>{5, 1}));
    // With no source points there is nothing to look up, but the result still has one value for
    // each planned point.
    EXPECT_EQ(remap_path_values({}, std::vector<double>{}, {{1, 1}, {2, 2}}), (std::vector<double>{0.0, 0.0}));
    // Points that agree to 9 decimals share one value, the later one's; -0.0 matches 0.0.
    EXPECT_EQ(remap_path_values({{0, 0}, {1, 0}, {4e-10, 0}}, std::vector<double>{1, 2, 3}, {{-0.0, 1e-10}, {1, 0}}),
              (std::vector<double>{3, 2}));
}
