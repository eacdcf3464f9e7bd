#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/errors.h"
#include "core/gcode_reader.h"
#include "core/geometry_backend.h"
#include "core/parallel.h"
#include "core/pynum.h"

using namespace murvane;
using gcode_reader::Segment;
using gcode_reader::detail::Polyline;

namespace {

std::filesystem::path temp_dir() {
    const auto dir = std::filesystem::temp_directory_path() / ("gcode_reader_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path write_gcode(const std::string& name, const std::string& text) {
    const auto path = temp_dir() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::vector<Segment> read_text(const std::string& text) { return gcode_reader::parse_gcode(write_gcode("t.gcode", text)); }

Segment seg(double x1, double y1, double z1, double x2, double y2, double z2, bool printing) {
    return Segment{x1, y1, z1, x2, y2, z2, printing};
}

std::string describe(const std::vector<Segment>& segments) {
    std::string out;
    for (const Segment& s : segments) {
        out += "(" + pynum::format_fixed(s.x1, 6) + "," + pynum::format_fixed(s.y1, 6) + "," + pynum::format_fixed(s.z1, 6) + ")->(" +
               pynum::format_fixed(s.x2, 6) + "," + pynum::format_fixed(s.y2, 6) + "," + pynum::format_fixed(s.z2, 6) + ")" +
               (s.printing ? "P " : "T ");
    }
    return out;
}

std::vector<Vec3> circle(double radius, int n, double z, double cx = 0.0, double cy = 0.0) {
    std::vector<Vec3> out;
    for (int i = 0; i < n; ++i) {
        const double t = 2.0 * M_PI * i / n;
        out.push_back({cx + radius * std::cos(t), cy + radius * std::sin(t), z});
    }
    out.push_back(out.front());
    return out;
}

}  // namespace

TEST(GCodeReader, EdgeTable) {
    struct Case {
        std::string lines;
        std::vector<Segment> expected;
    };
    const std::vector<Case> cases = {
        {"G0 Z10", {seg(0, 0, 0, 0, 0, 10, false)}},
        {"G1 X10 Y0 E1\nG1 X10 Y10 E2", {seg(0, 0, 0, 10, 0, 0, true), seg(10, 0, 0, 10, 10, 0, true)}},
        {"G1 X10 Y10 E1 ; Z5", {seg(0, 0, 0, 10, 10, 0, true)}},
        {"M83\nG1 X10 E0.5", {seg(0, 0, 0, 10, 0, 0, true)}},
        {"G1 X10 E5\nG1 X20 E4", {seg(0, 0, 0, 10, 0, 0, true), seg(10, 0, 0, 20, 0, 0, false)}},
        {"M3\nG0 X10\nM5\nG0 X20", {seg(0, 0, 0, 10, 0, 0, true), seg(10, 0, 0, 20, 0, 0, false)}},
        {"M3\nM30\nG1 X10", {seg(0, 0, 0, 10, 0, 0, true)}},
        {"G91\nG1 X5 A2\nG1 X5 A2", {seg(0, 0, 0, 5, 0, 0, true), seg(5, 0, 0, 10, 0, 0, true)}},
        {"M83\nG1 X5 A2\nG1 X10 A2", {seg(0, 0, 0, 5, 0, 0, true), seg(5, 0, 0, 10, 0, 0, false)}},
        {"G1 E5\nG1 X10 E6", {seg(0, 0, 0, 10, 0, 0, true)}},
        {"G1 X10 E1\nG92 E0\nG1 X20 E1", {seg(0, 0, 0, 10, 0, 0, true), seg(10, 0, 0, 20, 0, 0, true)}},
        {"G92 X50 Y50\nG0 X60", {seg(50, 50, 0, 60, 50, 0, false)}},
        {"G1 X10 E1\nG0 Z30\nG1 X20 E2",
         {seg(0, 0, 0, 10, 0, 0, true), seg(10, 0, 0, 10, 0, 30, false), seg(10, 0, 30, 20, 0, 30, true)}},
        {"G02 X10 Y0 I5 J0", {seg(0, 0, 0, 10, 0, 0, false)}},
        {"G2 X10 Y0 I5 J0\nG0 X20", {seg(0, 0, 0, 20, 0, 0, false)}},
        {"g1 x10", {}},
        {"N10 G1 X10", {}},
        {"G90 G1 X10", {}},
        {"G1 X2E2", {seg(0, 0, 0, 200, 0, 0, false)}},
        {"G1 X0 Y0", {}},
        // Odd input: CR LF and CR line ends, leading blanks, parenthesised text, unknown words,
        // a number-less word; invalid UTF-8 inside a number makes its line unreadable, elsewhere
        // it is dropped; an overflowing number is unreadable too; the pump words by number.
        {"  M3\r\nG1 X5 (c) Q7 Y\rG1 X1\x80" "0\nG1 X10 \x80", {seg(0, 0, 0, 5, 0, 0, true), seg(5, 0, 0, 10, 0, 0, true)}},
        {"M3\nG1 X5\nG1 X1e309\nG92 Y1e400\nG1 Y5", {seg(0, 0, 0, 5, 0, 0, true), seg(5, 0, 0, 5, 5, 0, true)}},
        {"M03\nG1 X5\nM5\nG1 Y5\nM003\nG1 X0", {seg(0, 0, 0, 5, 0, 0, true), seg(5, 0, 0, 5, 5, 0, false), seg(5, 5, 0, 0, 5, 0, false)}},
        {"", {}},
        {"; comment only\n(another)\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::vector<Segment> got = read_text(c.lines);
        EXPECT_EQ(got, c.expected) << describe(got);
    }
}

TEST(GCodeReader, MissingFileFailsAndEmptyFileGivesNothing) {
    EXPECT_THROW(gcode_reader::parse_gcode(temp_dir() / "missing.gcode"), errors::FileNotFoundError);
    EXPECT_TRUE(gcode_reader::parse_gcode(write_gcode("empty.gcode", "")).empty());
}

TEST(GCodeReader, BudgetThinsEachPathAndKeepsEveryPath) {
    // Ten layers of a fine circle (closed planar contours) joined by travel moves.
    std::string text = "M3\n";
    for (int layer = 1; layer <= 10; ++layer) {
        text += "M5\nG0 X100 Y0 Z" + std::to_string(layer * 20) + "\nM3\n";
        for (int i = 1; i <= 2000; ++i) {
            const double t = 2.0 * M_PI * i / 2000;
            text += "G1 X" + pynum::format_fixed(100 * std::cos(t), 6) + " Y" + pynum::format_fixed(100 * std::sin(t), 6) +
                    "\n";
        }
    }
    const auto full = gcode_reader::parse_gcode(write_gcode("rings.gcode", text), 1000000);
    const auto thin = gcode_reader::parse_gcode(write_gcode("rings.gcode", text), 2000);
    EXPECT_GT(full.size(), 20000u);
    EXPECT_LE(thin.size(), 2000u);
    // Every layer keeps its ring, and no segment joins two heights unless it is a travel.
    std::vector<double> printed_heights;
    for (const Segment& s : thin) {
        if (s.printing) {
            EXPECT_EQ(s.z1, s.z2);
            if (printed_heights.empty() || printed_heights.back() != s.z1) printed_heights.push_back(s.z1);
        }
    }
    EXPECT_EQ(printed_heights.size(), 10u);
}

TEST(GCodeReaderSimplify, FittingListIsReturnedItself) {
    std::vector<Polyline> input = {{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, true, true}};
    const Vec3* data = input[0].points.data();
    const auto out = gcode_reader::detail::simplify_polylines(std::move(input), 2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].points.data(), data);
}

TEST(GCodeReaderSimplify, BudgetBelowOneAndFractionalBudgets) {
    // Collinear paths collapse to their end points once the budget is exceeded.
    const std::vector<Polyline> input = {{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false, true},
                                         {{{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, true, true}};
    for (double budget : {0.0, -5.0, 1.9, 3.7}) {
        const auto out = gcode_reader::detail::simplify_polylines(input, budget);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].points.size(), 2u);
        EXPECT_FALSE(out[0].printing);
        EXPECT_TRUE(out[1].printing);
    }
    // 4.0 fits exactly: nothing changes.
    EXPECT_EQ(gcode_reader::detail::simplify_polylines(input, 4.2)[0].points.size(), 3u);
}

TEST(GCodeReaderSimplify, StartToleranceFollowsTheRatio) {
    // A zigzag just below the expected start tolerance collapses in the first attempt and so
    // meets the budget; a three-point probe just above it survives only when the search
    // stopped there. A smaller start would need later, coarser attempts that also flatten the
    // probe; a larger start flattens the probe at once.
    auto zigzag = [](int segments, double deviation) {
        Polyline p{{}, false, true};
        for (int i = 0; i <= segments; ++i) p.points.push_back({static_cast<double>(i), (i % 2) * deviation, 0});
        return p;
    };
    struct Case {
        int zigzag_segments;
        double budget;
        double below, above;  // deviations around the expected start tolerance
    };
    const std::vector<Case> cases = {
        {98, 40, 0.09, 0.12},     // ratio 2.5: 0.1
        {78, 10, 0.7, 0.8},       // ratio exactly 8: 0.75
        {276, 200, 0.02, 0.03},   // ratio 1.39: 0.025
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        const Polyline probe{{{0, 10, 0}, {1, 10 + c.above, 0}, {2, 10, 0}}, false, true};
        const auto out = gcode_reader::detail::simplify_polylines({zigzag(c.zigzag_segments, c.below), probe}, c.budget);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].points.size(), 2u);
        EXPECT_EQ(out[1].points.size(), 3u);
    }
    // Bumps that outlast all four attempts from 0.025 (the last is 0.134) come back over
    // budget; from 0.05 the third attempt (0.153) flattens them.
    std::vector<Polyline> bumps;
    for (int i = 0; i < 50; ++i) bumps.push_back({{{0, 1.0 * i, 0}, {1, i + 0.14, 0}, {2, 1.0 * i, 0}}, false, true});
    auto out = gcode_reader::detail::simplify_polylines(bumps, 72);
    EXPECT_EQ(gcode_reader::detail::segment_count(out), 100);
    out = gcode_reader::detail::simplify_polylines(bumps, 70);
    EXPECT_EQ(gcode_reader::detail::segment_count(out), 50);
}

TEST(GCodeReaderSimplify, RdpRules) {
    using gcode_reader::detail::rdp;
    // Two points, collinear inner points, and a middle point exactly at the tolerance.
    EXPECT_EQ(rdp({{0, 0, 0}, {5, 5, 0}}, 1.0, true).size(), 2u);
    EXPECT_EQ(rdp({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0.01, true).size(), 2u);
    EXPECT_EQ(rdp({{0, 0, 0}, {1, 0.5, 0}, {2, 0, 0}}, 0.5, true).size(), 2u);
    EXPECT_EQ(rdp({{0, 0, 0}, {1, 0.5, 0}, {2, 0, 0}}, 0.49, true).size(), 3u);
    // Planar paths ignore Z; climbing paths measure in space.
    EXPECT_EQ(rdp({{0, 0, 0}, {1, 0, 3}, {2, 0, 0}}, 1.0, true).size(), 2u);
    EXPECT_EQ(rdp({{0, 0, 0}, {1, 0, 3}, {2, 0, 0}}, 1.0, false).size(), 3u);
    // A chord whose ends coincide measures to the shared end point.
    EXPECT_DOUBLE_EQ(gcode_reader::detail::distance_to_chord({3, 4, 0}, {0, 0, 0}, {0, 0, 0}, false), 5.0);
    EXPECT_DOUBLE_EQ(gcode_reader::detail::point_line_distance(3, 4, 0, 0, 0, 0), 5.0);
    EXPECT_DOUBLE_EQ(gcode_reader::detail::point_line_distance(5, 3, 0, 0, 2, 0), std::hypot(3, 3));
}

TEST(GCodeReaderSimplify, LowerIndexWinsAmongEqualDistances) {
    // Points 1 and 3 lie 1.0 from the chord; with tolerance 0.95 splitting at 1 leaves 2 and 3
    // against chord 1..4, where 3 lies 0.707 away (kept out) — splitting at 3 first would differ.
    const auto out = gcode_reader::detail::rdp({{0, 0, 0}, {1, 1, 0}, {2, 0.6, 0}, {3, 1, 0}, {4, 0, 0}}, 0.95, true);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], (Vec3{1, 1, 0}));
}

TEST(GCodeReaderSimplify, ClosedPlanarTestAndArea) {
    using gcode_reader::detail::closed_planar_path;
    const std::vector<Vec3> square = {{0, 0, 5}, {10, 0, 5}, {10, 10, 5}, {0, 10, 5}, {0, 0, 5}};
    EXPECT_TRUE(closed_planar_path(square));
    EXPECT_DOUBLE_EQ(gcode_reader::detail::signed_area_xy(square), 100.0);
    auto open = square;
    open.back().x = 0.0002;
    EXPECT_FALSE(closed_planar_path(open));
    auto tilted = square;
    tilted[2].z = 5.000001;
    EXPECT_FALSE(closed_planar_path(tilted));
    EXPECT_FALSE(closed_planar_path({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(gcode_reader::detail::signed_area_xy({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}), 0.0);
}

TEST(GCodeReaderSimplify, ClosedContoursStayClosedOrientedAndSeamed) {
    using gcode_reader::detail::simplify_closed_planar;
    // A square with its closing repeat is never simplified.
    const std::vector<Vec3> square = {{0, 0, 5}, {10, 0, 5}, {10, 10, 5}, {0, 10, 5}, {0, 0, 5}};
    EXPECT_EQ(simplify_closed_planar(square, 0.25), square);

    // A fine clockwise circle starting at a point GEOS keeps: result closed, still clockwise,
    // starting and ending at the input's first point, at the input's Z, never larger.
    auto ring = circle(100, 720, 7.5);
    std::reverse(ring.begin(), ring.end());
    const auto out = simplify_closed_planar(ring, 0.25);
    ASSERT_GE(out.size(), 4u);
    EXPECT_LT(out.size(), ring.size());
    EXPECT_EQ(out.front(), out.back());
    for (const Vec3& p : out) {
        EXPECT_LE(std::hypot(out.front().x - ring.front().x, out.front().y - ring.front().y),
                  std::hypot(p.x - ring.front().x, p.y - ring.front().y));
    }
    EXPECT_LT(gcode_reader::detail::signed_area_xy(out), 0.0);
    for (const Vec3& p : out) EXPECT_EQ(p.z, 7.5);

    // A self-crossing contour (bow tie) is left alone.
    const std::vector<Vec3> bowtie = {{0, 0, 0}, {5, 5, 0}, {10, 10, 0}, {10, 0, 0}, {5, 5.01, 0}, {0, 10, 0}, {0, 0, 0}};
    EXPECT_EQ(simplify_closed_planar(bowtie, 0.25), bowtie);

    // Without GEOS closed contours pass unchanged.
    geometry_backend::ScopedAvailability no_geos({.geos = false});
    EXPECT_EQ(simplify_closed_planar(ring, 0.25), ring);
}

TEST(GCodeReaderSimplify, SeamRotation) {
    const std::vector<Vec3> ring = {{0, 0, 1}, {10, 0, 1}, {10, 10, 1}, {0, 10, 1}, {0, 0, 1}};
    const auto out = gcode_reader::detail::rotate_closed_ring_to_start(ring, {9, 9, 100});
    const std::vector<Vec3> expected = {{10, 10, 1}, {0, 10, 1}, {0, 0, 1}, {10, 0, 1}, {10, 10, 1}};
    EXPECT_EQ(out, expected);
}

TEST(GCodeReaderSimplify, ClosedPrintingContoursUsePolygonRoadOthersRdp) {
    // A closed printing ring off by 0.0002 mm goes through RDP (as an open line), which can
    // cut it down to a few points; the closed ring keeps its polygon shape.
    auto closed = circle(50, 400, 0);
    auto open = closed;
    open.back().x += 0.0002;
    const std::vector<Polyline> input = {{closed, true, true}, {open, true, true}};
    const auto out = gcode_reader::detail::simplify_polylines(input, 10);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_GT(out[0].points.size(), 10u);  // tolerance capped at 0.25 for the closed contour
    EXPECT_EQ(out[0].points.front(), out[0].points.back());
    EXPECT_LT(out[1].points.size(), out[0].points.size());

    // Without GEOS the closed contour keeps every point while the open one is still reduced.
    geometry_backend::ScopedAvailability no_geos({.geos = false});
    const auto plain = gcode_reader::detail::simplify_polylines(input, 10);
    EXPECT_EQ(plain[0].points.size(), closed.size());
    EXPECT_LT(plain[1].points.size(), open.size());
}

TEST(GCodeReaderSegments, ZeroLengthStepsAreSkipped) {
    const std::vector<Polyline> input = {{{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, true, true}};
    EXPECT_EQ(gcode_reader::detail::to_segments(input), (std::vector<Segment>{seg(0, 0, 0, 1, 0, 0, true)}));
}

TEST(GCodeReaderSegments, Compaction) {
    using gcode_reader::detail::compact_connected_segments;
    const std::vector<Segment> two = {seg(0, 0, 0, 1, 0, 0, true), seg(1, 0, 0, 2, 0, 0, true)};
    EXPECT_EQ(compact_connected_segments(two, 2), two);
    struct Case {
        Segment a, b;
        bool merges;
    };
    const std::vector<Case> cases = {
        {seg(0, 0, 0, 1, 0, 0, true), seg(1, 0, 0, 2, 0, 0, true), true},
        {seg(0, 0, 0, 5, 0, 0, true), seg(5, 0, 0, 10, 0, 0, true), true},
        {seg(0, 0, 0, 0.9, 0, 0, true), seg(0.9, 0, 0, 1.8, 0.02, 0, true), true},
        {seg(0, 0, 0, 1, 0, 0, true), seg(1, 0, 0, 2, 0.02, 0, true), false},
        {seg(0, 0, 0, 1, 0, 0, true), seg(1, 0, 0, 2, 0, 0, false), false},
        {seg(0, 0, 0, 1, 0, 0, true), seg(1, 0, 0, 2, 0, 1, true), false},
    };
    for (const Case& c : cases) {
        const auto out = compact_connected_segments({c.a, c.b}, 1);
        if (c.merges) {
            EXPECT_EQ(out, (std::vector<Segment>{seg(c.a.x1, c.a.y1, c.a.z1, c.b.x2, c.b.y2, c.b.z2, true)}));
        } else {
            EXPECT_EQ(out.size(), 2u);
        }
    }
    // Passes repeat until the target is met: four collinear pieces become one.
    const std::vector<Segment> four = {seg(0, 0, 0, 1, 0, 0, true), seg(1, 0, 0, 2, 0, 0, true),
                                       seg(2, 0, 0, 3, 0, 0, true), seg(3, 0, 0, 4, 0, 0, true)};
    EXPECT_EQ(compact_connected_segments(four, 1), (std::vector<Segment>{seg(0, 0, 0, 4, 0, 0, true)}));
}

TEST(GCodeReaderDisplayHeights, Table) {
    using gcode_reader::build_layer_display_z_map;
    using Map = std::map<double, double>;
    EXPECT_EQ(build_layer_display_z_map({20.00004, 40}, "machine"), (Map{{20.0, 20.0}, {40.0, 40.0}}));
    EXPECT_EQ(build_layer_display_z_map({20.00004, 40}, "center", 20), (Map{{20.0, 20.0}, {40.0, 40.0}}));
    EXPECT_EQ(build_layer_display_z_map({60, 20, 40, 20}, " TOP ", 20), (Map{{20, 10}, {40, 30}, {60, 50}}));
    EXPECT_EQ(build_layer_display_z_map({12, 32}, "top", 20), (Map{{12, 6}, {32, 22}}));
    EXPECT_EQ(build_layer_display_z_map({-5}, "top", 20), (Map{{-5, -5}}));
    EXPECT_EQ(build_layer_display_z_map({10, 15, 30}, "Top", 0), (Map{{10, 5}, {15, 12.5}, {30, 22.5}}));
    EXPECT_EQ(build_layer_display_z_map({10, 15, 30}, "top", std::nullopt), (Map{{10, 5}, {15, 12.5}, {30, 22.5}}));
    EXPECT_EQ(build_layer_display_z_map({10, 15, 30}, "top", -3), (Map{{10, 5}, {15, 12.5}, {30, 22.5}}));
    EXPECT_EQ(build_layer_display_z_map({10}, std::nullopt, 20), (Map{{10, 10}}));
    EXPECT_TRUE(build_layer_display_z_map({}, "top", 20).empty());
}

TEST(GCodeReader, ParallelSimplificationAndCancel) {
    // Many wavy rings and open zigzags, far over the budget: the simplified segments do not
    // depend on the number of threads.
    std::string text = "G90\nM82\n";
    double e = 0.0;
    for (int layer = 1; layer <= 60; ++layer) {
        text += "G0 Z" + std::to_string(10 * layer) + "\n";
        for (int ring = 0; ring < 6; ++ring) {
            const double cx = 300.0 * ring;
            text += "G0 X" + std::to_string(cx + 100) + " Y0\n";
            for (int i = 1; i <= 400; ++i) {
                const double t = 2.0 * M_PI * i / 400.0;
                const double r = i == 400 ? 100.0 : 100.0 + 3.0 * std::sin(9.0 * t + layer);
                e += 0.1;
                text += "G1 X" + std::to_string(i == 400 ? cx + 100 : cx + r * std::cos(t)) + " Y" +
                        std::to_string(i == 400 ? 0.0 : r * std::sin(t)) + " E" + std::to_string(e) + "\n";
            }
        }
        for (int k = 0; k < 300; ++k) {
            e += 0.1;
            text += "G1 X" + std::to_string(k * 5) + " Y" + std::to_string(300 + (k % 2) * 0.4 + k * 0.01) + " E" +
                    std::to_string(e) + "\n";
        }
    }
    const auto path = write_gcode("many.gcode", text);
    std::vector<Segment> serial;
    {
        parallel::ScopedThreadLimit one(1);
        serial = gcode_reader::parse_gcode(path, 5000);
    }
    const std::vector<Segment> threaded = gcode_reader::parse_gcode(path, 5000);
    EXPECT_LT(serial.size(), 60u * 2700u);
    EXPECT_EQ(threaded, serial);

    // A set cancel flag stops the reading.
    cancel::CancelFlag flag;
    flag.set();
    EXPECT_THROW(gcode_reader::parse_gcode(path, 5000, &flag), cancel::OperationInterrupted);
}
