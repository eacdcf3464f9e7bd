#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/json_io.h"
#include "core/layer_timing.h"

using namespace murvane;
using layer_timing::calculate_layer_timing;
using layer_timing::LayerDwellSchedule;

namespace {

ToolpathMove travel(double x, double y, double z, double feed = 600.0) { return {x, y, z, false, feed, 0.0}; }
ToolpathMove print(double x, double y, double z, double feed = 600.0) { return {x, y, z, true, feed, 0.0}; }

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Layers credited 20 s, 40 s and 10 s (100 mm at 600 mm/min is 10 s); travels between layers
// have feed 0 so they add nothing.
Toolpath three_layers() {
    return Toolpath{{
        travel(0, 0, 1),
        print(100, 0, 1), print(200, 0, 1),    // A: 20 s
        travel(0, 0, 2, 0.0),
        print(200, 0, 2), print(0, 0, 2),      // B: 40 s
        travel(0, 0, 3, 0.0),
        print(100, 0, 3),                      // C: 10 s
    }};
}

}  // namespace

TEST(LayerTiming, ThreeLayerExampleMatchesGoldenReport) {
    const auto [schedule, entries] = calculate_layer_timing(three_layers(), 30.0);
    EXPECT_EQ(schedule, (LayerDwellSchedule{{3, 10.0}}));
    json_io::Json report = json_io::Json::array();
    for (const auto& e : entries) report.push_back(e.to_dict());
    EXPECT_EQ(json_io::dumps_pretty(report) + "\n",
              read_text(std::string(MURVANE_TEST_DATA) + "/layer_timing/three_layers_30s.json"));
}

TEST(LayerTiming, NoMinimumOrNoPrintingGivesEmptyResult) {
    for (double minimum : {0.0, -5.0, 1e-9}) {
        const auto [schedule, entries] = calculate_layer_timing(three_layers(), minimum);
        EXPECT_TRUE(schedule.empty()) << minimum;
        EXPECT_TRUE(entries.empty()) << minimum;
    }
    const auto [schedule, entries] = calculate_layer_timing(Toolpath{{travel(0, 0, 1), travel(50, 0, 1)}}, 30.0);
    EXPECT_TRUE(schedule.empty());
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(calculate_layer_timing(Toolpath{}, 30.0).second.empty());
}

TEST(LayerTiming, LastLayerAndLastMoveAreNeverScheduled) {
    // One layer: shortfall shown, nothing scheduled.
    {
        const auto [schedule, entries] = calculate_layer_timing(Toolpath{{travel(0, 0, 1), print(100, 0, 1)}}, 30.0);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_DOUBLE_EQ(entries[0].dwell_time_s, 20.0);
        EXPECT_FALSE(entries[0].insert_before_move);
        EXPECT_TRUE(schedule.empty());
    }
    // Layer at z 1 printed again at the very end: its last printing move is the last move, so
    // even though it is first in layer order nothing is scheduled for it.
    {
        const Toolpath tp{{travel(0, 0, 1), print(100, 0, 1), travel(0, 0, 2, 0.0), print(100, 0, 2),
                           travel(0, 0, 1, 0.0), print(10, 0, 1)}};
        const auto [schedule, entries] = calculate_layer_timing(tp, 30.0);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].z_mm, 1.0);
        EXPECT_DOUBLE_EQ(entries[0].active_time_s, 11.0);  // both stretches add up
        EXPECT_FALSE(entries[0].insert_before_move);
        EXPECT_TRUE(schedule.empty());
    }
}

TEST(LayerTiming, TimeCreditAndLayerKeys) {
    // Leading travel adds nothing but anchors the first printing move; the travel after a layer
    // (lift included, 3-D length) counts for that layer; heights equal after six decimals share a
    // layer.
    const Toolpath tp{{
        travel(500, 0, 50), travel(0, 0, 1),
        print(100, 0, 1), print(100, 0, 1.0000004),  // zero length, same layer key
        travel(100, 0, 61),                           // 60 mm lift: 6 s to layer 1
        travel(100, 0, 2.0000004, 0.0),
        print(200, 0, 2.0),
    }};
    const auto [schedule, entries] = calculate_layer_timing(tp, 30.0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].z_mm, 1.0);
    EXPECT_DOUBLE_EQ(entries[0].active_time_s, 10.0 + 6.0);
    EXPECT_EQ(entries[0].insert_before_move, 4);
    EXPECT_EQ(entries[1].z_mm, 2.0);
    EXPECT_DOUBLE_EQ(schedule.at(4), 14.0);
}

TEST(LayerTiming, TinyShortfallIsKeptButNotScheduled) {
    const Toolpath tp{{travel(0, 0, 1), print(100, 0, 1), travel(0, 0, 2, 0.0), print(100, 0, 2)}};
    const auto [schedule, entries] = calculate_layer_timing(tp, 10.0000005);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NEAR(entries[0].dwell_time_s, 5e-7, 1e-12);
    EXPECT_FALSE(entries[0].insert_before_move);
    EXPECT_TRUE(schedule.empty());
}
