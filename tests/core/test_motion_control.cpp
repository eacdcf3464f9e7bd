/*
 * Pins the feed rates that corner speed control gives a toolpath, and the lengths, time and volume
 * the statistics derive from one. Short paths of print and travel moves go in, and feeds are
 * compared move by move. Print moves between two travels form a run: its first and last moves drop
 * to a floor, corners drop in proportion to the turn, and a step limit ramps the moves between.
 * Percentages refer to the programmed feed, so at 3000 mm/min a 60 % floor is 1800 and a 20 % step
 * is 600.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/motion_control.h"
#include "core/stats.h"

namespace mc = murvane::motion_control;
using murvane::Toolpath;
using murvane::ToolpathMove;
using murvane::json_io::Json;

namespace {

// The fourth field tells print moves from travel moves. Both kinds sit at z 10 with zero flow, so
// the speed tests vary just position and feed.
ToolpathMove P(double x, double y, double feed = 3000.0) { return ToolpathMove{x, y, 10.0, true, feed, 0.0}; }
ToolpathMove T(double x, double y, double feed = 7500.0) { return ToolpathMove{x, y, 10.0, false, feed, 0.0}; }
Toolpath path_of(std::vector<ToolpathMove> moves) {
    Toolpath t;
    t.moves = std::move(moves);
    return t;
}
std::vector<double> feeds(const Toolpath& t) {
    std::vector<double> out;
    for (const auto& m : t.moves) out.push_back(m.feedrate);
    return out;
}

}  // namespace

TEST(MotionControl, WorkedExample) {
    // Move 3 ends where the path reverses by 180°, so it falls to the full floor of 1800. Moves
    // beside an 1800 may rise by 600 at most, which holds moves 2, 4 and 5 at 2400.
    Toolpath input = path_of({T(0, 0), P(100, 0), P(200, 0), P(300, 0), P(200, 0), P(100, 0), P(0, 0), T(50, 50)});
    input.metadata["spiral_vase"] = true;
    const auto [out, report] = mc::apply_corner_speed_control(input);
    EXPECT_EQ(feeds(out), (std::vector<double>{7500, 1800, 2400, 1800, 2400, 2400, 1800, 7500}));
    EXPECT_EQ(out.metadata, input.metadata);
    EXPECT_EQ(report.to_dict().dump(),
              Json({{"adjusted_print_moves", 6}, {"minimum_feedrate_mm_min", 1800.0},
                    {"maximum_feedrate_mm_min", 2400.0}, {"minimum_corner_speed_percent", 60.0},
                    {"maximum_feedrate_step_percent", 20.0}})
                  .dump());
    // Only the feed rate changes.
    for (std::size_t i = 0; i < out.moves.size(); ++i) {
        // Copying the input and replacing its feed lets one comparison cover the remaining fields.
        ToolpathMove expected = input.moves[i];
        expected.feedrate = out.moves[i].feedrate;
        EXPECT_EQ(out.moves[i], expected);
    }
}

TEST(MotionControl, EmptyAndTravelOnly) {
    // Percentages outside the range are clamped and reported as clamped: 0 and 0 become 5 and 1
    // here, 250 and 300 become 100 and 100 below. Without print moves the feed extremes are null,
    // not zero.
    const auto [empty, empty_report] = mc::apply_corner_speed_control(Toolpath{}, 0.0, 0.0);
    EXPECT_TRUE(empty.moves.empty());
    EXPECT_EQ(empty_report.to_dict().dump(),
              Json({{"adjusted_print_moves", 0}, {"minimum_feedrate_mm_min", nullptr},
                    {"maximum_feedrate_mm_min", nullptr}, {"minimum_corner_speed_percent", 5.0},
                    {"maximum_feedrate_step_percent", 1.0}})
                  .dump());
    const auto [travel, travel_report] = mc::apply_corner_speed_control(path_of({T(0, 0, 0.5), T(1, 0, 9000)}), 250, 300);
    // The travel feed of 0.5 is raised to 1.0, and that raise does not count as an adjusted print
    // move.
    EXPECT_EQ(feeds(travel), (std::vector<double>{1.0, 9000}));
    EXPECT_EQ(travel_report.adjusted_print_moves, 0);
    EXPECT_EQ(travel_report.minimum_corner_speed_percent, 100.0);
    EXPECT_EQ(travel_report.maximum_feedrate_step_percent, 100.0);
}

TEST(MotionControl, RunEndsTurnsAndRamps) {
    struct Case {
        const char* name;
        std::vector<ToolpathMove> moves;
        double floor_percent;
        double step_percent;
        std::vector<double> expected;
        int adjusted;
    };
    // The third case climbs by 600 a move, a fifth of the programmed 3000: 1000, 1600, 2200. The
    // square corner gives 3000 * (1 - 0.4 * 90 / 180) = 2400 on the move that arrives at it. In
    // the fifth case a zero-length move sits at the corner, so no turn is measured there. A travel
    // splits the last case into two runs, each with its own slow ends.
    const std::vector<Case> cases{
        {"single print between travels", {T(0, 0), P(10, 0), T(20, 0)}, 60, 20, {7500, 1800, 7500}, 1},
        {"print first and last", {P(10, 0), P(20, 0)}, 60, 20, {1800, 1800}, 2},
        {"no floor: only different programmed feeds ramp", {T(0, 0), P(10, 0, 1000), P(20, 0, 3000), P(30, 0, 3000)},
         100, 20, {7500, 1000, 1600, 2200}, 2},
        {"square corner", {T(0, 0), P(100, 0), P(200, 0), P(200, 100), P(200, 200)}, 60, 100,
         {7500, 1800, 2400, 3000, 1800}, 3},
        {"repeated point at a corner keeps full speed",
         {T(0, 0), P(50, 0), P(100, 0), P(100, 0), P(100, 100), P(100, 200), T(0, 0)}, 60, 100,
         {7500, 1800, 3000, 3000, 3000, 1800, 7500}, 2},
        {"runs ramp independently", {T(0, 0), P(10, 0), P(20, 0), P(30, 0), T(40, 0), P(50, 0), P(60, 0)}, 60, 20,
         {7500, 1800, 2400, 1800, 7500, 1800, 1800}, 5},
    };
    for (const auto& c : cases) {
        const auto [out, report] = mc::apply_corner_speed_control(path_of(c.moves), c.floor_percent, c.step_percent);
        const auto got = feeds(out);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9) << c.name << " " << i;
        EXPECT_EQ(report.adjusted_print_moves, c.adjusted) << c.name;
    }

    // Two degrees in radians. The path turns by this angle and then back, so moves 2 and 3 both
    // arrive at a gentle corner; with the two slow run ends that makes four adjusted moves.
    const double rad = 2.0 * std::acos(-1.0) / 180.0;
    const double gentle = 3000 * (1 - 0.4 * 2.0 / 180.0);
    // A 2° turn at the default floor lowers the arriving move to about 99.56 %.
    const auto [out, report] = mc::apply_corner_speed_control(
        path_of({P(0, 0), P(100, 0), P(200, 0), P(200 + 100 * std::cos(rad), 100 * std::sin(rad)),
                 P(300 + 100 * std::cos(rad), 100 * std::sin(rad))}),
        60, 100);
    EXPECT_NEAR(out.moves[2].feedrate, gentle, 1e-6);
    EXPECT_NEAR(out.moves[3].feedrate, gentle, 1e-6);
    EXPECT_EQ(out.moves[1].feedrate, 3000.0);
    EXPECT_EQ(report.adjusted_print_moves, 4);
}

TEST(MotionControl, TinyChangesKeepTheProgrammedValue) {
    // Programmed below 1.0: raised to 1.0 and not counted as adjusted.
    const auto [low, low_report] = mc::apply_corner_speed_control(path_of({P(0, 0, 0.5), P(1, 0, 0.5)}), 100, 100);
    EXPECT_EQ(feeds(low), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(low_report.adjusted_print_moves, 0);
    // A floor a hair under 100 %: 1000 mm/min drops by 1e-7 (new value, not counted as adjusted),
    // 5 mm/min by 5e-10 (programmed value kept exactly).
    const auto [hair, hair_report] =
        mc::apply_corner_speed_control(path_of({T(0, 0), P(1, 0, 1000), T(2, 0), P(3, 0, 5)}), 99.99999999);
    // Both prints are runs of a single move, so they take the floor directly: 1000 * 1e-10 = 1e-7.
    EXPECT_NE(hair.moves[1].feedrate, 1000.0);
    EXPECT_NEAR(hair.moves[1].feedrate, 1000.0 - 1e-7, 1e-9);
    EXPECT_EQ(hair.moves[3].feedrate, 5.0);
    EXPECT_EQ(hair_report.adjusted_print_moves, 0);
}

TEST(ToolpathStats, Figures) {
    // The first move only sets the start and adds no length. The time is 100/3000 + 100/3000 +
    // 100/6000 = 1/12 min.
    Toolpath path = path_of({T(0, 0, 7500), P(100, 0, 3000), P(100, 100, 3000), T(0, 100, 6000)});
    path.moves.back().flow = 42.0;
    const auto stats = murvane::stats::calculate_toolpath_stats(path);
    EXPECT_DOUBLE_EQ(stats.print_length_mm, 200.0);
    EXPECT_DOUBLE_EQ(stats.travel_length_mm, 100.0);
    EXPECT_DOUBLE_EQ(stats.estimated_time_min, 1.0 / 12.0);
    EXPECT_EQ(stats.total_volume_mm3, 42.0);

    const auto none = murvane::stats::calculate_toolpath_stats(Toolpath{});
    EXPECT_EQ(none.print_length_mm + none.travel_length_mm + none.total_volume_mm3 + none.estimated_time_min, 0.0);

    // Z-only moves add nothing; a zero feed adds length but no time; one move gives its flow.
    Toolpath odd = path_of({ToolpathMove{0, 0, 0, false, 100, 3.0}, ToolpathMove{0, 0, 50, false, 100, 3.0},
                            ToolpathMove{30, 40, 50, true, 0.0, 7.0}});
    // Flow is read as a running total: the volume is the last move's 7.0, not the sum of 13. The
    // print length is hypot(30, 40) = 50.
    const auto odd_stats = murvane::stats::calculate_toolpath_stats(odd);
    EXPECT_EQ(odd_stats.print_length_mm, 50.0);
    EXPECT_EQ(odd_stats.travel_length_mm, 0.0);
    EXPECT_EQ(odd_stats.estimated_time_min, 0.0);
    EXPECT_EQ(odd_stats.total_volume_mm3, 7.0);
    EXPECT_EQ(murvane::stats::calculate_toolpath_stats(path_of({ToolpathMove{1, 1, 1, true, 10, 5.0}})).total_volume_mm3,
              5.0);
}
