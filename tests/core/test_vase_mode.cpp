/*
 * Feeds small hand-built toolpaths to spiralize_toolpath and compares the heights, metadata and
 * refusal texts that come back. The helpers build square layers as one travel and four printed
 * sides with a running flow total, so a test only names the layer heights. The expected results
 * fix the rule: the first printed layer stays flat, and each later one climbs from the height of
 * the layer before it to its own. Inputs that cannot be read as one printed run per layer, or
 * whose later layer has no length, must raise ValueError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/vase_mode.h"

using namespace murvane;
using murvane::vase_mode::spiralize_toolpath;

namespace {

const std::string NO_PRINT = "Режим вазы невозможен: траектория не содержит печатных контуров.";
const std::string MANY_GROUPS =
    "Режим вазы требует один замкнутый внешний контур на каждом слое. Отключите дополнительные стенки, "
    "отверстия, заполнение и режим островов.";
const std::string ZERO_LENGTH = "Режим вазы невозможен: найден нулевой контур печати.";

ToolpathMove travel(double x, double y, double z, double flow) { return {x, y, z, false, 6000.0, flow}; }
ToolpathMove print(double x, double y, double z, double flow) { return {x, y, z, true, 1500.0, flow}; }

// Travel to the corner, then the four sides of a square of `side` mm at height z.
void add_square_layer(std::vector<ToolpathMove>& moves, double z, double side = 100.0) {
    // Flow is a running total across the whole toolpath, so a new layer goes on from the last
    // move: the first square ends at 40, the second starts its travel at 40 and ends at 80.
    double flow = moves.empty() ? 0.0 : moves.back().flow;
    moves.push_back(travel(0, 0, z, flow));
    const double corners[4][2] = {{side, 0}, {side, side}, {0, side}, {0, 0}};
    for (const auto& c : corners) moves.push_back(print(c[0], c[1], z, flow += 10.0));
}

std::vector<double> zs(const Toolpath& t) {
    std::vector<double> out;
    for (const auto& m : t.moves) out.push_back(m.z);
    return out;
}

}  // namespace

TEST(VaseMode, LaterLayersRiseAlongTheirLength) {
    std::vector<ToolpathMove> moves;
    add_square_layer(moves, 10);
    // This travel prints nothing, so it forms no layer of its own: the layer at 20 that follows
    // still starts its climb from 10, not from 30.
    moves.push_back(travel(0, 0, 30, moves.back().flow));  // lift between layers keeps its height
    add_square_layer(moves, 20);
    add_square_layer(moves, 30);
    Toolpath input{moves, {{"source", "wall"}}};
    const Toolpath before = input;

    const Toolpath out = spiralize_toolpath(input);
    // Each side is a quarter of the 400 mm loop, so the rise of 10 is split into steps of 2.5. The
    // travel that opens a later layer is lowered to the previous height, which is why 10 and 20
    // appear again there.
    EXPECT_EQ(zs(out), (std::vector<double>{10, 10, 10, 10, 10, 30, 10, 12.5, 15, 17.5, 20, 20, 22.5, 25, 27.5, 30}));
    ASSERT_EQ(out.moves.size(), moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) {
        // Taking over only z from the result makes the comparison cover the other fields of the
        // move.
        ToolpathMove expected = moves[i];
        expected.z = out.moves[i].z;
        EXPECT_EQ(out.moves[i], expected) << "move " << i;  // x, y, printing, feedrate, flow untouched
    }
    EXPECT_EQ(out.metadata, (json_io::Json{{"source", "wall"}, {"spiral_vase", true}}));
    EXPECT_TRUE(toolpath::is_spiral_vase(out));
    EXPECT_EQ(input.moves, before.moves);
    EXPECT_EQ(input.metadata, before.metadata);
}

TEST(VaseMode, SingleLayerAndOrderOfHeights) {
    std::vector<ToolpathMove> one;
    add_square_layer(one, 10);
    // Null metadata must turn into an object that can hold the spiral_vase key.
    const Toolpath flat = spiralize_toolpath(Toolpath{one, json_io::Json(nullptr)});
    EXPECT_EQ(flat.moves, one);
    EXPECT_EQ(flat.metadata, (json_io::Json{{"spiral_vase", true}}));

    // Heights out of order: the second group descends from 20 to its own top 10.
    std::vector<ToolpathMove> down;
    add_square_layer(down, 20);
    add_square_layer(down, 10);
    EXPECT_EQ(zs(spiralize_toolpath(Toolpath{down, {}})),
              (std::vector<double>{20, 20, 20, 20, 20, 20, 17.5, 15, 12.5, 10}));

    // A first layer of zero length is never measured.
    std::vector<ToolpathMove> zero_first{travel(5, 5, 10, 0), print(5, 5, 10, 0)};
    add_square_layer(zero_first, 20);
    // The only print goes from (5, 5) to (5, 5). A first layer keeps its height, so its length is
    // not needed; the same shape in a later layer is refused in the Refusals test.
    EXPECT_NO_THROW(spiralize_toolpath(Toolpath{zero_first, {}}));

    // Layer keys of their own from the sixth decimal on.
    std::vector<ToolpathMove> close_layers;
    add_square_layer(close_layers, 20.0);
    add_square_layer(close_layers, 20.00001);
    EXPECT_NO_THROW(spiralize_toolpath(Toolpath{close_layers, {}}));
}

TEST(VaseMode, Refusals) {
    auto layers = [](std::initializer_list<double> tops) {
        std::vector<ToolpathMove> m;
        for (double z : tops) add_square_layer(m, z);
        return m;
    };
    std::vector<ToolpathMove> hole_on_layer = layers({10, 20});
    // The travel ends the wall's printed run, so the two prints after it form a second group at
    // height 20.
    hole_on_layer.push_back(travel(40, 40, 20, hole_on_layer.back().flow));
    hole_on_layer.push_back(print(60, 40, 20, hole_on_layer.back().flow + 1));
    hole_on_layer.push_back(print(40, 40, 20, hole_on_layer.back().flow + 1));
    std::vector<ToolpathMove> split_run = layers({10});
    // Index 3 lies after the opening travel and two sides, where the head already stands at (100,
    // 100). The travel moves nothing, yet it still splits the square into two runs.
    split_run.insert(split_run.begin() + 3, travel(100, 100, 10, split_run[2].flow));
    std::vector<ToolpathMove> standing_still = layers({10});
    standing_still.push_back(travel(7, 7, 20, standing_still.back().flow));
    // Both prints stay at (7, 7), so the layer at 20 has length 0 and no distance over which to
    // spread its rise.
    standing_still.push_back(print(7, 7, 20, standing_still.back().flow));
    standing_still.push_back(print(7, 7, 20, standing_still.back().flow));
    struct Case {
        const char* name;
        std::vector<ToolpathMove> moves;
        const std::string& message;
    };
    const Case cases[] = {
        {"empty", {}, NO_PRINT},
        {"travel only", {travel(0, 0, 10, 0), travel(10, 0, 10, 0)}, NO_PRINT},
        {"wall and hole on one layer", hole_on_layer, MANY_GROUPS},
        {"one layer printed as two runs", split_run, MANY_GROUPS},
        {"heights equal to six decimals", layers({20.0000001, 20.0000004}), MANY_GROUPS},
        {"later layer without length", standing_still, ZERO_LENGTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Toolpath input{c.moves, {{"k", 1}}};
        // Catching by hand allows the whole message to be compared; an exception of another type
        // leaves the block and fails the test.
        try {
            spiralize_toolpath(input);
            ADD_FAILURE() << "no refusal";
        } catch (const errors::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(input.moves, c.moves);
        EXPECT_EQ(input.metadata, (json_io::Json{{"k", 1}}));
    }
}
