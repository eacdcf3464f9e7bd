/*
 * Checks the slicer from layer heights up to whole toolpaths. Most generator tests slice one 100
 * mm square with round numbers, so that move counts, positions and the running flow total can be
 * worked out by hand and compared exactly. Further tests change one group of options at a time:
 * lift, Z window, first layer, shifts, ordering and seams. The last group compares runs with one
 * and with eight threads, which must agree in their moves and in the error they report.
 */
#include "core/slicer.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"

using namespace murvane;
using namespace murvane::slicer;

namespace {

// Clockwise, so the planner keeps its start point (0, 0).
const Contour kSquare{{0, 0}, {0, 100}, {100, 100}, {100, 0}, {0, 0}};

// Returns the message, or a marker no expected text equals, so a call that fails to throw shows up
// as an ordinary mismatch. Exceptions of another type pass through and fail the test.
std::string value_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const errors::ValueError& e) {
        return e.what();
    }
    return "<no ValueError>";
}

// Layer height 20 and bead width 40 make each 100 mm side deposit 100 * 40 * 20 = 80000, the unit
// behind the flow numbers in the tests below.
Toolpath square_path(std::int64_t layers, const PlannedToolpathOptions& options = {}) {
    return generate_planned_multi_contour_toolpath({kSquare}, layers, 20.0, 40.0, 1.0, 3000.0, options);
}

// Compares z exactly, so callers must pass a height the slicer reproduces bit for bit. The moves
// keep their toolpath order, which lets callers use front() and back().
std::vector<ToolpathMove> printing_at(const Toolpath& tp, double z) {
    std::vector<ToolpathMove> out;
    for (const auto& m : tp.moves) {
        if (m.printing && m.z == z) out.push_back(m);
    }
    return out;
}

// A star-like ring around (cx, cy) with `n` vertices.
Contour star(double cx, double cy, double r, int n) {
    Contour c;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * k / n;
        // The radius alternates between r and 0.7 r, so n must be even for the pattern to continue
        // across the closing point.
        const double radius = (k % 2 == 0) ? r : 0.7 * r;
        c.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
    // Copies the first point instead of computing the angle 2π, which could miss it by a rounding
    // error.
    c.push_back(c.front());
    return c;
}

}  // namespace

// The first layer tops out at its own height, or at the layer height if none is given, and each
// later layer adds one layer height: 15 and 20 give 15, 35, 55. A band runs from the previous
// layer's top to its own, starting at 0 for layer 0.
TEST(SlicerHeights, BandsAndMachineZ) {
    const struct {
        std::optional<double> first;
        std::vector<double> z;
    } cases[] = {{std::nullopt, {20.0, 40.0, 60.0}}, {15.0, {15.0, 35.0, 55.0}}, {30.0, {30.0, 50.0, 70.0}}};
    for (const auto& c : cases) {
        for (std::int64_t i = 0; i < 3; ++i) {
            EXPECT_EQ(layer_z_for_index(i, 20.0, c.first), c.z[i]);
            const auto band = layer_interval_for_index(i, 20.0, c.first);
            EXPECT_EQ(band.second, c.z[i]);
            EXPECT_EQ(band.first, i == 0 ? 0.0 : c.z[i - 1]);
        }
    }
    // Consecutive bands meet exactly even where rounding would differ.
    for (std::int64_t i = 1; i < 500; ++i) {
        EXPECT_EQ(layer_interval_for_index(i, 0.1, 0.3).first, layer_interval_for_index(i - 1, 0.1, 0.3).second);
    }
    EXPECT_EQ(distance_2d({0, 0}, {3, 4}), 5.0);
    EXPECT_EQ(distance_2d({1, 2}, {1, 2}), 0.0);
}

// The message shows which check comes first: index -1 with height 0 reports the index. NaN counts
// as not positive, and a bad first layer height is refused even when a later layer, here index 2,
// is asked for.
TEST(SlicerHeights, ChecksInOrder) {
    const struct {
        std::int64_t index;
        double height;
        std::optional<double> first;
        const char* message;
    } cases[] = {
        {-1, 0.0, std::nullopt, "layer_index must be non-negative"},
        {0, 0.0, 10.0, "layer_height must be positive"},
        {0, std::nan(""), std::nullopt, "layer_height must be positive"},
        {0, 20.0, 0.0, "first_layer_height must be positive"},
        {2, 20.0, -1.0, "first_layer_height must be positive"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_error([&] { layer_z_for_index(c.index, c.height, c.first); }), c.message);
        EXPECT_EQ(value_error([&] { layer_interval_for_index(c.index, c.height, c.first); }), c.message);
    }
}

TEST(SlicerGenerator, SquareTwoLayersCumulativeFlow) {
    const Toolpath tp = square_path(2);
    // Each layer is one travel to the start point followed by four printed sides, so two layers
    // make 10 moves.
    ASSERT_EQ(tp.moves.size(), 10u);
    EXPECT_TRUE(tp.metadata.empty());
    EXPECT_EQ(tp.moves[0], (ToolpathMove{0, 0, 20, false, 3000, 0.0}));
    for (int k = 1; k <= 4; ++k) {
        EXPECT_TRUE(tp.moves[k].printing);
        EXPECT_EQ(tp.moves[k].z, 20.0);
        EXPECT_EQ(tp.moves[k].feedrate, 3000.0);
        EXPECT_EQ(tp.moves[k].flow, 80000.0 * k);
    }
    EXPECT_EQ(tp.moves[4].x, 0.0);
    EXPECT_EQ(tp.moves[4].y, 0.0);
    // Flow is a running total over the whole path: the travel carries 4 * 80000 = 320000
    // unchanged, and the second layer counts on from there.
    EXPECT_EQ(tp.moves[5], (ToolpathMove{0, 0, 40, false, 3000, 320000.0}));
    for (int k = 6; k <= 9; ++k) EXPECT_EQ(tp.moves[k].z, 40.0);
    EXPECT_EQ(tp.moves[9].flow, 640000.0);
    EXPECT_EQ(tp.moves[9].x, 0.0);

    // A counter-clockwise square is turned clockwise by the planner and starts at the vertex
    // before its seam; the volumes stay the same.
    const Contour ccw{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
    const Toolpath turned = generate_planned_multi_contour_toolpath({ccw}, 1, 20.0, 40.0, 1.0, 3000.0);
    ASSERT_EQ(turned.moves.size(), 5u);
    EXPECT_EQ(turned.moves[0], (ToolpathMove{0, 100, 20, false, 3000, 0.0}));
    EXPECT_EQ(turned.moves[4].flow, 320000.0);

    PlannedToolpathOptions travel;
    travel.travel_feedrate = 6000.0;
    EXPECT_EQ(square_path(2, travel).moves[5].feedrate, 6000.0);
}

TEST(SlicerGenerator, LiftBetweenContours) {
    PlannedToolpathOptions o;
    o.transition_lift_mm = 10.0;
    const Toolpath tp = square_path(2, o);
    // The change of layer takes three travels instead of one: up to 40 + 10 = 50 at the old point,
    // across at 50, then down to 40. The first approach has no lift, which leaves 10 + 2 = 12
    // moves.
    ASSERT_EQ(tp.moves.size(), 12u);
    EXPECT_EQ(tp.moves[0], (ToolpathMove{0, 0, 20, false, 3000, 0.0}));
    EXPECT_EQ(tp.moves[5], (ToolpathMove{0, 0, 50, false, 3000, 320000.0}));
    EXPECT_EQ(tp.moves[6], (ToolpathMove{0, 0, 50, false, 3000, 320000.0}));
    EXPECT_EQ(tp.moves[7], (ToolpathMove{0, 0, 40, false, 3000, 320000.0}));

    // A negative lift behaves like no lift instead of lowering the nozzle.
    o.transition_lift_mm = -5.0;
    EXPECT_EQ(square_path(2, o).moves.size(), 10u);
}

TEST(SlicerGenerator, ZWindow) {
    PlannedToolpathOptions o;
    // The bounds are given high to low on purpose; they must act as the window 0 to 30. Layer 0 (0
    // to 20) stays whole, layer 1 (20 to 40) is cut to 20 to 30 and printed at 30, and the layers
    // above are left out.
    o.clip_z_bounds = std::pair{30.0, 0.0};
    o.transition_lift_mm = 10.0;
    Toolpath tp = square_path(5, o);
    ASSERT_EQ(printing_at(tp, 20.0).size(), 4u);
    const auto upper = printing_at(tp, 30.0);
    ASSERT_EQ(upper.size(), 4u);
    // Thickness 10 in the cut layer: half the volume per segment.
    EXPECT_EQ(upper[0].flow - printing_at(tp, 20.0).back().flow, 40000.0);
    // The lift is capped at the window top, so no descent follows.
    ASSERT_EQ(tp.moves.size(), 11u);
    EXPECT_EQ(tp.moves[5], (ToolpathMove{0, 0, 30, false, 3000, 320000.0}));
    EXPECT_EQ(tp.moves[6], (ToolpathMove{0, 0, 30, false, 3000, 320000.0}));
    EXPECT_TRUE(tp.moves[7].printing);

    // Layer 0 ends at 20, below the window. Layer 1 keeps 25 to 40, so its sides are 15 thick,
    // layer 2 (40 to 60) stays whole, and layer 3 would start at the upper bound.
    o.clip_z_bounds = std::pair{25.0, 60.0};
    o.transition_lift_mm = 0.0;
    tp = square_path(10, o);
    ASSERT_EQ(tp.moves.size(), 10u);
    EXPECT_EQ(tp.moves[0].z, 40.0);
    EXPECT_EQ(tp.moves[1].flow, 100.0 * 40.0 * 15.0);
    EXPECT_EQ(tp.moves[9].z, 60.0);
    EXPECT_EQ(tp.moves[9].flow - tp.moves[5].flow, 4 * 100.0 * 40.0 * 20.0);

    // Five layers reach z = 100, so nothing meets this window; the result is an empty path, not an
    // error.
    o.clip_z_bounds = std::pair{500.0, 600.0};
    EXPECT_TRUE(square_path(5, o).moves.empty());
}

TEST(SlicerGenerator, FirstLayerHeightSetsZAndVolume) {
    PlannedToolpathOptions o;
    o.first_layer_height = 15.0;
    const Toolpath tp = square_path(3, o);
    // The first layer height sets the deposited volume as well as z: 100 * 40 * 15 = 60000 for one
    // side instead of 80000.
    EXPECT_EQ(printing_at(tp, 15.0).front().flow, 100.0 * 40.0 * 15.0);
    EXPECT_EQ(printing_at(tp, 35.0).size(), 4u);
    EXPECT_EQ(printing_at(tp, 55.0).size(), 4u);
}

TEST(SlicerGenerator, PreparationFailuresAndEmptyRuns) {
    EXPECT_EQ(value_error([] { generate_planned_multi_contour_toolpath({}, 3, 20, 40, 1, 3000); }),
              "No contours to slice");
    // The layer count is 0 here, so the bead width must be checked before any layer is built.
    for (double bead : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_EQ(value_error([&] { generate_planned_multi_contour_toolpath({kSquare}, 0, 20, bead, 1, 3000); }),
                  "Шаг между стенками должен быть больше нуля.");
    }
    EXPECT_TRUE(square_path(0).moves.empty());
    EXPECT_TRUE(square_path(-3).moves.empty());
    // Order words are checked only when a layer reaches ordering.
    PlannedToolpathOptions o;
    o.order_mode = "zigzag";
    EXPECT_TRUE(square_path(0, o).moves.empty());
    EXPECT_EQ(value_error([&] { square_path(2, o); }), "Unknown order mode: zigzag");
    // With the order word valid, the seam word is reached. The match is case-sensitive: Random is
    // refused although random is a known mode.
    o.order_mode = "dxf";
    o.seam_mode = "Random";
    EXPECT_EQ(value_error([&] { square_path(2, o); }), "Unknown seam mode: Random");

    EXPECT_EQ(value_error([] { generate_planned_multi_contour_toolpath({kSquare}, 2, 0.0, 40, 1, 3000); }),
              "layer_height must be positive");
    // A NaN turn is no identity: the turned points are all dropped.
    o = {};
    o.layer_rotation_deg = std::nan("");
    EXPECT_EQ(value_error([&] { square_path(2, o); }), "На слое 1 нет пригодных замкнутых контуров.");
    // Neither contour has three distinct points, so both are dropped and layer index 0 is reported
    // as layer 1.
    const Contours degenerate{{{0, 0}, {1, 1}}, {{5, 5}, {5, 5}, {5, 5}}};
    EXPECT_EQ(value_error([&] { generate_planned_multi_contour_toolpath(degenerate, 2, 20, 40, 1, 3000); }),
              "На слое 1 нет пригодных замкнутых контуров.");
}

TEST(SlicerGenerator, WallSettingsNormalised) {
    const struct {
        double overlap;
        double step;
    } cases[] = {{50.0, 28.0}, {-5.0, 40.0}, {25.0, 30.0}};
    for (const auto& c : cases) {
        PlannedToolpathOptions o;
        o.wall_overlap_percent = c.overlap;
        EXPECT_DOUBLE_EQ(PlannedWallGenerator({kSquare}, 2, 40.0, o).wall_step(), c.step);
    }
    PlannedToolpathOptions o;
    // Bad wall settings are replaced, not refused: a direction word in the wrong case falls back
    // to inside, and a negative count becomes 1.
    o.wall_direction = "Outside";
    o.wall_count = -4;
    const PlannedWallGenerator call({kSquare}, 2, 40.0, o);
    EXPECT_EQ(call.wall_direction(), "inside");
    EXPECT_EQ(call.wall_count(), 1);
}

TEST(SlicerGenerator, LayerOutsideBedIsSkippedAndTravelStartsFromLastPrint) {
    PlannedToolpathOptions o;
    // The x range is -1100 to 150. A shift of +1000 puts the square at 1000 to 1100, outside it,
    // while -1000 puts it at -1000 to -900, inside.
    o.clip_bounds = workspace_clip::Bounds2{-1100.0, 150.0, -50.0, 150.0};
    o.layer_shift_x_mm = 1000.0;
    o.layer_shift_mode = "alternating";  // 0, +1000 (off the bed), -1000
    o.transition_lift_mm = 10.0;
    const Toolpath tp = square_path(3, o);
    EXPECT_TRUE(printing_at(tp, 40.0).empty());
    ASSERT_EQ(printing_at(tp, 60.0).size(), 4u);
    // Lift at the last printed point of layer 0, then travel and descent.
    ASSERT_EQ(tp.moves.size(), 12u);
    // The lift height comes from the layer being approached, 60 + 10 = 70, and the position from
    // the last point actually printed, not from the skipped layer.
    EXPECT_EQ(tp.moves[5], (ToolpathMove{0, 0, 70, false, 3000, 320000.0}));
    EXPECT_EQ(tp.moves[6].x, -1000.0);
    EXPECT_EQ(tp.moves[7].z, 60.0);
}

TEST(SlicerGenerator, NearestOrderFollowsTheNozzleAcrossLayers) {
    const Contour far{{500, 0}, {600, 0}, {600, 100}, {500, 100}, {500, 0}};
    PlannedToolpathOptions o;
    o.order_mode = "nearest";
    o.seam_mode = "nearest";
    const Toolpath tp = generate_planned_multi_contour_toolpath({kSquare, far}, 2, 20, 40, 1, 3000, o);
    // Layer 0 starts with the first contour and ends on the far one; layer 1 starts there.
    const auto layer1 = printing_at(tp, 40.0);
    ASSERT_FALSE(layer1.empty());
    // If the nozzle position were not carried over from layer 0, layer 1 would begin at the first
    // square, where x is at most 100.
    EXPECT_GE(layer1.front().x, 500.0);
}

TEST(SlicerGenerator, RandomSeamsRepeatForOneSeed) {
    PlannedToolpathOptions o;
    o.seam_mode = "random";
    o.random_seed = 7;
    const Contours rings{star(0, 0, 100, 40), star(300, 0, 100, 40)};
    const Toolpath a = generate_planned_multi_contour_toolpath(rings, 5, 20, 10, 1, 3000, o);
    const Toolpath b = generate_planned_multi_contour_toolpath(rings, 5, 20, 10, 1, 3000, o);
    EXPECT_EQ(a.moves, b.moves);
}

// The last argument is the thread count. Moves are compared exactly, and flow is a running
// floating-point total, so the parallel run must add the volumes in the same order as the serial
// one.
TEST(SlicerParallel, SameMovesAsASerialRun) {
    Contours drawing;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 5; ++j) drawing.push_back(star(i * 300.0, j * 300.0, 100.0, 24));
    }
    struct Case {
        const char* name;
        PlannedToolpathOptions options;
    };
    std::vector<Case> cases(4);
    cases[0].name = "stacked";
    cases[1].name = "turned walls";
    cases[1].options.layer_rotation_deg = 3.0;
    cases[1].options.wall_count = 2;
    cases[1].options.order_mode = "nearest";
    cases[1].options.seam_mode = "random";
    cases[2].name = "shape, shift, clip";
    cases[2].options.layer_shape_mode = "wave";
    cases[2].options.layer_shape_amount_mm = 40.0;
    cases[2].options.layer_shift_x_mm = 5.0;
    cases[2].options.clip_bounds = workspace_clip::Bounds2{0.0, 1000.0, 0.0, 1000.0};
    cases[2].options.transition_lift_mm = 5.0;
    cases[3].name = "stacked walls";
    cases[3].options.wall_count = 3;
    cases[3].options.seam_mode = "nearest";
    for (const auto& c : cases) {
        // Just the turned walls case meets both conditions and gets 70 layers; stacked walls has
        // several walls but no rotation and gets 150.
        const std::int64_t layers = c.options.wall_count > 1 && c.options.layer_rotation_deg != 0.0 ? 70 : 150;
        const Toolpath serial =
            detail::generate_planned_multi_contour_toolpath(drawing, layers, 20, 30, 1.1, 3000, c.options, 1);
        const Toolpath parallel =
            detail::generate_planned_multi_contour_toolpath(drawing, layers, 20, 30, 1.1, 3000, c.options, 8);
        // Two empty paths would compare equal, so the serial one must contain moves.
        EXPECT_FALSE(serial.moves.empty()) << c.name;
        EXPECT_EQ(serial.moves, parallel.moves) << c.name;
    }
}

TEST(SlicerParallel, FirstFailingLayerWinsWhateverTheThreads) {
    // The cone shrinks past the centre at some layer; every later layer fails too.
    PlannedToolpathOptions o;
    o.layer_shape_mode = "cone";
    o.layer_shape_amount_mm = -200.0;
    for (unsigned threads : {1u, 8u}) {
        const std::string message = value_error(
            [&] { detail::generate_planned_multi_contour_toolpath({kSquare}, 100, 20, 40, 1, 3000, o, threads); });
        // The square's radius is 70.711 and layer k changes it by -200 * k / 99. Layer 35 gives
        // -70.707 and still passes; layer 36 gives -72.727 and is the first to fail. An rfind
        // result of 0 means the message starts with this text.
        EXPECT_EQ(message.rfind("Изменение радиуса -72.727 мм", 0), 0u) << message;
    }
}

TEST(SlicerParallel, StackedLayersRepeatTheFirstLayer) {
    const Contours drawing{star(0, 0, 100, 30), star(400, 0, 50, 30)};
    const Toolpath tp = generate_planned_multi_contour_toolpath(drawing, 140, 10, 20, 1, 3000);
    const auto first = printing_at(tp, 10.0);
    // 140 layers of height 10 put the top one at 1400. Without turn, shift or shape, its points
    // must equal those of the first layer bit for bit.
    const auto last = printing_at(tp, 1400.0);
    ASSERT_EQ(first.size(), last.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(first[k].x, last[k].x);
        EXPECT_EQ(first[k].y, last[k].y);
    }
}
