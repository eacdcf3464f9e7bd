// The rectangular arrangement against a scene whose bounds follow the applied state.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "units/placement_controller.h"

using namespace murvane;
using scene::ModelPlacementState;
using scene::XYBounds;

namespace {

// Axis-aligned blocks: a quarter turn swaps width and depth, a move shifts the centre.
class BlockScene : public main::FallbackScene {
public:
    // The box in start stays as it was added, while state takes whatever the arrangement applies.
    // The angle at adding time is kept in base_rotate, so only the difference from it turns the
    // box.
    struct Block {
        XYBounds start;
        ModelPlacementState state;
        double base_rotate = 0.0;
    };
    std::map<std::string, Block> blocks;
    int applies = 0;
    // Zero-based number of the apply_model_state call that throws; -1 matches none, because
    // applies counts up from 0.
    int fail_at_apply = -1;

    void add(const std::string& path, XYBounds b, double rotate_z = 0.0) {
        ModelPlacementState s;
        s.path = path;
        s.rotate_z = rotate_z;
        blocks[path] = {b, s, rotate_z};
    }
    std::optional<ModelPlacementState> model_state(const std::string& path) override {
        const auto it = blocks.find(path);
        if (it == blocks.end()) return std::nullopt;
        return it->second.state;
    }
    void apply_model_state(const std::string& path, const ModelPlacementState& state) override {
        // The counter advances even on the failing call, so just one call throws and later ones,
        // such as those that put models back, go through. The throw comes before the write, so the
        // block keeps its former state.
        if (applies++ == fail_at_apply) throw std::runtime_error("scene failed");
        blocks.at(path).state = state;
    }
    std::optional<XYBounds> display_bounds(const std::string& path) override {
        const auto it = blocks.find(path);
        if (it == blocks.end()) return std::nullopt;
        const Block& b = it->second;
        double w = b.start.xmax - b.start.xmin;
        double h = b.start.ymax - b.start.ymin;
        // Quarter turns since the block was added: from 350 to 440 is 90 degrees, one turn, so
        // width and height swap. Rounding absorbs floating-point noise, and an odd negative count
        // leaves a remainder of -1, which the comparison with zero also catches.
        const long turns = std::lround((b.state.rotate_z - b.base_rotate) / 90.0);
        if (turns % 2 != 0) std::swap(w, h);
        const double cx = (b.start.xmin + b.start.xmax) / 2 + b.state.move_x;
        const double cy = (b.start.ymin + b.start.ymax) / 2 + b.state.move_y;
        return XYBounds{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
    }
};

main::FallbackRequest request(std::vector<std::string> paths, std::string mode = "side") {
    main::FallbackRequest r;
    r.paths = std::move(paths);
    r.distance = 50;
    r.mode = std::move(mode);
    // The bed lists both x limits and then both y limits, unlike XYBounds, which gives the lower
    // corner and then the upper one.
    r.bed = {0, 3000, 0, 2500};
    return r;
}

}  // namespace

TEST(RectangularFallback, LargestFirstRouteAndSummary) {
    BlockScene scene;
    scene.add("A", {100, 100, 600, 500});
    scene.add("B", {1000, 1000, 1200, 1300});
    // B is named first, yet A takes the corner because 500 x 400 covers more than 200 x 300. B
    // then starts at 500 + 50 = 550.
    const auto out = main::run_rectangular_fallback(scene, request({"B", "A"}));
    EXPECT_EQ(scene.display_bounds("A"), (XYBounds{0, 0, 500, 400}));
    EXPECT_EQ(scene.display_bounds("B"), (XYBounds{550, 0, 750, 300}));
    EXPECT_EQ(scene.blocks["B"].state.move_x, -450);
    EXPECT_EQ(scene.blocks["B"].state.move_y, -1000);
    EXPECT_EQ(out.route, (std::vector<std::string>{"A", "B"}));
    // From (0, 0) to A's centre (250, 200) is 320.156, and on to B's centre (650, 150) is 403.113.
    // Occupancy is 260000 out of 3000 x 2500.
    EXPECT_NEAR(out.summary.estimated_travel_mm, 723.269, 0.001);
    EXPECT_NEAR(out.summary.occupancy_percent, 3.467, 0.001);
    EXPECT_EQ(out.summary.inside_count, 2);
    EXPECT_EQ(out.summary.total_count, 2);
    ASSERT_EQ(out.before.size(), 2u);
    EXPECT_EQ(out.before[0].second->move_x, 0);
}

TEST(RectangularFallback, SequentialEnvelopeKeepsOffTheEdges) {
    BlockScene scene;
    scene.add("A", {100, 100, 600, 500});
    auto r = request({"A"});
    r.sequential = true;
    r.head.left = r.head.right = r.head.front = r.head.back = 100;
    // Each edge must stay 100 + 20 = 120 away, which puts the lower corner of A at (120, 120).
    r.head.safety_gap = 20;
    main::run_rectangular_fallback(scene, r);
    EXPECT_EQ(scene.display_bounds("A"), (XYBounds{120, 120, 620, 520}));

    // Printing layer by layer, the envelope keeps the models off the bed edges only; beside each
    // other they keep just the distance asked for.
    BlockScene layered;
    layered.add("A", {100, 100, 600, 500});
    layered.add("B", {0, 0, 200, 300});
    r.paths = {"A", "B"};
    r.sequential = false;
    const auto out = main::run_rectangular_fallback(layered, r);
    EXPECT_EQ(layered.display_bounds("A"), (XYBounds{120, 120, 620, 520}));
    EXPECT_EQ(layered.display_bounds("B"), (XYBounds{670, 120, 870, 420}));
    EXPECT_EQ(out.summary.inside_count, 2);

    // A head wider than the bed leaves no model on it.
    BlockScene narrow;
    narrow.add("A", {100, 100, 600, 500});
    r.paths = {"A"};
    // Left and right now need 1600 + 20 each, 3240 in total on a bed 3000 wide.
    r.head.left = r.head.right = 1600;
    for (const bool sequential : {false, true}) {
        r.sequential = sequential;
        const auto none = main::run_rectangular_fallback(narrow, r);
        EXPECT_EQ(none.summary.inside_count, 0) << sequential;
        EXPECT_TRUE(none.inside_paths.empty()) << sequential;
    }
}

TEST(RectangularFallback, TurnedTrialAndPlainSums) {
    // A strip along the bottom is taken first; the 600 x 300 block fits lowest when turned.
    BlockScene scene;
    scene.add("P", {0, 0, 2500, 400});
    scene.add("M", {1000, 1000, 1600, 1300}, 350);
    auto r = request({"M", "P"});
    r.auto_rotate = true;
    // Beside the strip and its 50 gap, 450 of width remain. M is too wide at 600 but fits at 300
    // once turned, so it reaches y = 0 and need not go above the strip.
    main::run_rectangular_fallback(scene, r);
    // The turn is added as a plain sum: 350 + 90 stays 440 and is not wrapped to 80.
    EXPECT_EQ(scene.blocks["M"].state.rotate_z, 440);
    EXPECT_EQ(scene.display_bounds("M"), (XYBounds{2550, 0, 2850, 600}));
    EXPECT_EQ(scene.blocks["P"].state.rotate_z, 0);  // equal scores: the unturned trial stays
}

TEST(RectangularFallback, BesideTheBedAndCentreMode) {
    BlockScene scene;
    scene.add("wide", {0, 0, 4000, 100});
    scene.add("small", {0, 0, 100, 100});
    const auto out = main::run_rectangular_fallback(scene, request({"small", "wide"}, ""));
    // At 4000 the block cannot fit a bed 3000 wide, so it is parked 50 beyond the right edge. It
    // takes no room from the small one and counts in the total but not as inside.
    EXPECT_EQ(scene.display_bounds("wide"), (XYBounds{3050, 0, 7050, 100}));
    EXPECT_EQ(scene.display_bounds("small"), (XYBounds{1450, 1200, 1550, 1300}));  // centred
    EXPECT_EQ(out.summary.inside_count, 1);
    EXPECT_EQ(out.summary.total_count, 2);
}

TEST(RectangularFallback, FailureMidwayPutsModelsBack) {
    for (int fail_at : {2, 3, 5}) {
        // A new scene each round restarts applies at 0, so the failure hits the third, fourth or
        // sixth call. Whatever had moved by then must be back at its start, and the exception must
        // still reach the caller.
        BlockScene scene;
        scene.add("A", {100, 100, 600, 500});
        scene.add("B", {1000, 1000, 1200, 1300});
        scene.fail_at_apply = fail_at;
        EXPECT_THROW(main::run_rectangular_fallback(scene, request({"A", "B"})), std::runtime_error);
        EXPECT_EQ(scene.display_bounds("A"), (XYBounds{100, 100, 600, 500})) << fail_at;
        EXPECT_EQ(scene.display_bounds("B"), (XYBounds{1000, 1000, 1200, 1300})) << fail_at;
    }
}

TEST(RectangularFallback, RouteTiesByPathText) {
    const std::map<std::string, placement_search::Centre> centres{{"b", {10, 0}}, {"a", {0, 10}}, {"c", {20, 10}}};
    // From (0, 0) both a and b are 10 away, and a wins by its name. From a, b is 14.14 away and c
    // is 20, so b comes next; the total is about 38.28.
    const auto [route, travel] = main::nearest_neighbour_route(centres, {0, 0});
    EXPECT_EQ(route, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_NEAR(travel, 10 + std::hypot(10, 10) + std::hypot(10, 10), 1e-9);
}
