/*
 * Checks how print segments become polylines and how those are swept into elliptical bead
 * surfaces. Segments are joined, filtered and thinned first; the sweep then yields either one ring
 * per point or a mesh of quads with triangle caps. The tests follow that order, from point helpers
 * to the full mesh. Two tolerances recur: 1e-4 decides whether points join or close a path, and
 * 1e-7 whether a point repeats the one before.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "core/bead_preview.h"

namespace bp = murvane::bead_preview;
using bp::Point3;
using murvane::gcode_reader::Segment;

namespace {

bool near(const std::vector<double>& a, const std::vector<double>& b, double tol = 1e-6) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::fabs(a[i] - b[i]) > tol) return false;
    }
    return true;
}
// Flattens position and normal into six numbers, x y z then nx ny nz, for comparison with near.
std::vector<double> v6(const bp::RingVertex& v) { return {v.begin(), v.end()}; }

// Leaves z as it is and shows each segment, so that joints, travels and the stride alone decide
// the result.
std::vector<bp::Polyline> group(const std::vector<Segment>& segments, double stride = 1) {
    return bp::group_print_polylines(segments, [](double z) { return z; }, [](const Segment&) { return true; }, stride);
}

Segment print(Point3 a, Point3 b, bool printing = true) { return {a[0], a[1], a[2], b[0], b[1], b[2], printing}; }

std::vector<Point3> line(int n) {
    std::vector<Point3> out;
    for (int i = 0; i < n; ++i) out.push_back({double(i), 0, 0});
    return out;
}

}  // namespace

TEST(BeadPreview, PointOperations) {
    // The tolerance applies to each axis by itself and includes its bound: these points are about
    // 1.7e-4 apart in space and still count as the same.
    EXPECT_TRUE(bp::same_point({0, 0, 0}, {0.0001, -0.0001, 0.0001}));
    EXPECT_FALSE(bp::same_point({0, 0, 0}, {0, 0.00011, 0}));
    EXPECT_FALSE(bp::same_point({NAN, 0, 0}, {NAN, 0, 0}));

    // A direction too short to normalize falls back to +x, so later steps always get a unit
    // vector. The vector (3, 4) has length 5 and gives (0.6, 0.8).
    const std::pair<std::pair<double, double>, std::pair<double, double>> dirs[] = {
        {{0, 0}, {1, 0}}, {{1e-10, 0}, {1, 0}}, {{3, 4}, {0.6, 0.8}}, {{0, -2}, {0, -1}}};
    for (const auto& [in, out] : dirs) EXPECT_EQ(bp::detail::normalized_xy(in.first, in.second), out);

    // Points that are not finite are dropped first. The point 5e-8 away then repeats the first one
    // and goes too, while 2e-7 is far enough to stay.
    EXPECT_EQ(bp::detail::clean_points({{0, 0, 0}, {INFINITY, 0, 0}, {NAN, 1, 1}, {0, 0, 5e-8}, {0, 2e-7, 0}}),
              (std::vector<Point3>{{0, 0, 0}, {0, 2e-7, 0}}));
    EXPECT_TRUE(bp::detail::clean_points({}).empty());
}

TEST(BeadPreview, Decimation) {
    auto indices = [](const std::vector<Point3>& pts) {
        std::vector<int> out;
        for (const Point3& p : pts) out.push_back(static_cast<int>(p[0]));
        return out;
    };
    // Stride 3 lands on the last point by itself; stride 4 gives 0, 4, 8 and the end point 9 is
    // added, so the path keeps its length.
    EXPECT_EQ(indices(bp::detail::decimate_polyline(line(10), 3)), (std::vector<int>{0, 3, 6, 9}));
    EXPECT_EQ(indices(bp::detail::decimate_polyline(line(10), 4)), (std::vector<int>{0, 4, 8, 9}));
    // The stride is cut to a whole number, so 1.9 acts as 1, and anything up to 1 keeps all
    // points.
    for (double stride : {0.0, 1.0, -3.0, 1.9}) EXPECT_EQ(bp::detail::decimate_polyline(line(10), stride), line(10));
    EXPECT_EQ(bp::detail::decimate_polyline(line(3), 5), line(3));
    // Closed: 9 points, the last repeats the first.
    std::vector<Point3> closed = line(8);
    closed.push_back(closed.front());
    // The eight distinct points are thinned as an open path, which keeps 0, 3, 6 and the last one,
    // 7. The closing point is then put back, so the loop stays closed even at stride 20.
    EXPECT_EQ(indices(bp::detail::decimate_polyline(closed, 3)), (std::vector<int>{0, 3, 6, 7, 0}));
    EXPECT_EQ(indices(bp::detail::decimate_polyline(closed, 20)), (std::vector<int>{0, 7, 0}));
}

TEST(BeadPreview, GroupingIntoPolylines) {
    const Point3 A{0, 0, 0}, B{1, 0, 0}, C{2, 0, 0}, D{5, 0, 0}, E{6, 0, 0};
    EXPECT_EQ(group({print(A, B), print(B, C), print(C, D, false), print(D, E)}),
              (std::vector<bp::Polyline>{{A, B, C}, {D, E}}));
    // A zero-length travel splits a path that prints on at the same point.
    EXPECT_EQ(group({print(A, B), print(B, C), print(C, C, false), print(C, E)}),
              (std::vector<bp::Polyline>{{A, B, C}, {C, E}}));
    // A hidden printing segment splits it the same way.
    const auto hidden = bp::group_print_polylines(
        {print(A, B), print(B, C), print(C, D)}, [](double z) { return z + 1; },
        [](const Segment& s) { return s.x1 != 1; }, 1);
    // x1 is a segment's start: the one from B to C is hidden, not the one that ends at B. The z
    // function is applied to the points that come out, which is why they lie at 1.
    EXPECT_EQ(hidden, (std::vector<bp::Polyline>{{{0, 0, 1}, {1, 0, 1}}, {{2, 0, 1}, {5, 0, 1}}}));
    // Joints: 0.00005 continues, 0.0002 starts anew.
    EXPECT_EQ(group({print(A, B), print({1.00005, 0, 0}, C)}).size(), 1u);
    EXPECT_EQ(group({print(A, B), print({1.0002, 0, 0}, C)}).size(), 2u);
    // Zero-length printing segments: nothing added within 1e-7; one 0.00005 away adds its end.
    EXPECT_EQ(group({print(A, B), print(B, B)}), (std::vector<bp::Polyline>{{A, B}}));
    // The start is near enough to continue the path, and the end is more than 1e-7 from B, so it
    // becomes a third point.
    EXPECT_EQ(group({print(A, B), print({1.00005, 0, 0}, {1.00005, 0, 0})})[0].size(), 3u);
    // A path's first segment contributes both ends even when they coincide; repeats are left out
    // only as a path goes on.
    EXPECT_EQ(group({print(A, A)}), (std::vector<bp::Polyline>{{A, A}}));
    EXPECT_TRUE(group({}).empty());
    EXPECT_TRUE(group({print(A, B, false)}).empty());
    // The stride thins each finished polyline.
    std::vector<Segment> run;
    for (int i = 0; i < 9; ++i) run.push_back(print({double(i), 0, 0}, {double(i + 1), 0, 0}));
    // Nine joined segments make ten points, and stride 3 keeps 0, 3, 6 and 9.
    EXPECT_EQ(group(run, 3)[0].size(), 4u);
}

TEST(BeadPreview, RingSweep) {
    EXPECT_TRUE(bp::build_bead_polyline_rings({}, 4, 2).rings.empty());
    // The two points are 5e-8 apart and merge into one, which has no direction to sweep along.
    EXPECT_TRUE(bp::build_bead_polyline_rings({{1, 1, 1}, {1, 1, 1 + 5e-8}}, 4, 2).rings.empty());

    // Width 4 and height 2 give half-axes of 2 and 1. Vertex 0 lies to the left of travel, a
    // quarter of the way round is the top, and half way is the right side.
    const auto open = bp::build_bead_polyline_rings({{0, 0, 5}, {10, 0, 5}}, 4, 2, 8);
    EXPECT_FALSE(open.closed);
    ASSERT_EQ(open.rings.size(), 2u);
    EXPECT_EQ(open.tangents, (std::vector<std::pair<double, double>>{{1, 0}, {1, 0}}));
    for (std::size_t r = 0; r < 2; ++r) {
        const double x = 10.0 * r;
        ASSERT_EQ(open.rings[r].size(), 8u);
        EXPECT_TRUE(near(v6(open.rings[r][0]), {x, 2, 5, 0, 1, 0}));
        EXPECT_TRUE(near(v6(open.rings[r][2]), {x, 0, 6, 0, 0, 1}));
        EXPECT_TRUE(near(v6(open.rings[r][4]), {x, -2, 5, 0, -1, 0}));
    }

    // The repeated closing point gets no ring of its own. At the first corner the arriving
    // direction (0, -1) and the leaving one (1, 0) average to the diagonal (0.707, -0.707).
    const auto square = bp::build_bead_polyline_rings({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}, 4, 2);
    EXPECT_TRUE(square.closed);
    EXPECT_EQ(square.rings.size(), 4u);
    EXPECT_NEAR(square.tangents[0].first, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(square.tangents[0].second, -std::sqrt(0.5), 1e-12);

    // Coming back to the start after one other point is no loop, so the path stays open with three
    // rings. At the turn the two directions cancel, and the leaving one is used.
    const auto back = bp::build_bead_polyline_rings({{0, 0, 0}, {10, 0, 0}, {0, 0, 0}}, 4, 2);
    EXPECT_FALSE(back.closed);
    EXPECT_EQ(back.rings.size(), 3u);
    EXPECT_EQ(back.tangents[1], (std::pair<double, double>{-1, 0}));

    // Closing tolerance on a path of four or more points.
    std::vector<Point3> nearly{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0.00005, 0, 0}};
    EXPECT_TRUE(bp::build_bead_polyline_rings(nearly, 4, 2).closed);
    nearly.back() = {0.0002, 0, 0};
    const auto stays_open = bp::build_bead_polyline_rings(nearly, 4, 2);
    EXPECT_FALSE(stays_open.closed);
    EXPECT_EQ(stays_open.rings.size(), 5u);

    const auto minus_x = bp::build_bead_polyline_rings({{5, 0, 0}, {3, 0, 0}, {0, 0, 0}}, 4, 2);
    for (const auto& t : minus_x.tangents) EXPECT_EQ(t, (std::pair<double, double>{-1, 0}));

    // Zero width and negative height are both raised to 0.1, hence the half-axes of 0.05, and
    // three sides become four.
    const auto thin = bp::build_bead_polyline_rings({{0, 0, 0}, {10, 0, 0}}, 0, -1, 3);
    EXPECT_EQ(thin.rings[0].size(), 4u);
    EXPECT_NEAR(thin.rings[0][0][1], 0.05, 1e-12);
    EXPECT_NEAR(thin.rings[0][1][2], 0.05, 1e-12);
    EXPECT_EQ(bp::build_bead_polyline_rings({{0, 0, 0}, {10, 0, 0}}, 4, 2, 8.9).rings[0].size(), 8u);
}

TEST(BeadPreview, ExtrusionMeshCountsAndOrders) {
    EXPECT_TRUE(bp::build_bead_extrusion_mesh({{1, 1, 1}}, 4, 2).quads.empty());
    // A purely vertical path has no direction in the plane and yields no surface.
    const auto vertical = bp::build_bead_extrusion_mesh({{1, 1, 0}, {1, 1, 5}}, 4, 2);
    EXPECT_TRUE(vertical.quads.empty() && vertical.triangles.empty());

    const auto straight = bp::build_bead_extrusion_mesh({{0, 0, 0}, {100, 0, 0}}, 50, 20);
    ASSERT_EQ(straight.quads.size(), 6u);
    ASSERT_EQ(straight.triangles.size(), 12u);
    // Quad corners run start k, end k, end k + 1, start k + 1. With six sides k = 1 stands at 60
    // degrees: y = 25 / 2 and z = 10 * 0.866. The normal is that of the ellipse, not the line from
    // its centre, so it leans strongly upward.
    const auto& q = straight.quads[0];
    EXPECT_TRUE(near(v6(q[0]), {0, 25, 0, 0, 1, 0}));
    EXPECT_TRUE(near(v6(q[1]), {100, 25, 0, 0, 1, 0}));
    EXPECT_TRUE(near(v6(q[3]), {0, 12.5, 8.660254, 0, 0.225018, 0.974355}));
    EXPECT_TRUE(near(v6(q[2]), {100, 12.5, 8.660254, 0, 0.225018, 0.974355}));
    // Each cap is a fan of six triangles from the centre. The start cap takes the rim in the
    // opposite order to the end cap, so that each faces away from the bead.
    const auto& start_cap = straight.triangles[0];
    EXPECT_TRUE(near(v6(start_cap[0]), {0, 0, 0, -1, 0, 0}));
    EXPECT_TRUE(near(v6(start_cap[1]), v6(q[3])));
    EXPECT_TRUE(near(v6(start_cap[2]), v6(q[0])));
    const auto& end_cap = straight.triangles[6];
    EXPECT_TRUE(near(v6(end_cap[0]), {100, 0, 0, 1, 0, 0}));
    EXPECT_TRUE(near(v6(end_cap[1]), v6(q[1])));
    EXPECT_TRUE(near(v6(end_cap[2]), v6(q[2])));

    // The side count is cut to a whole number and held between 4 and 12.
    const std::pair<double, int> sides[] = {{3, 4}, {20, 12}, {6.9, 6}};
    for (const auto& [asked, got] : sides) {
        EXPECT_EQ(bp::build_bead_extrusion_mesh({{0, 0, 0}, {100, 0, 0}}, 4, 2, asked).quads.size(),
                  static_cast<std::size_t>(got));
    }
    EXPECT_NEAR(bp::build_bead_extrusion_mesh({{0, 0, 0}, {100, 0, 0}}, 0, 2).quads[0][0][1], 0.05, 1e-12);

    struct Case {
        std::vector<Point3> points;
        double round_segments;
        std::size_t quads, triangles;
    };
    // A straight run adds one strip of quads per segment, as many as there are sides. A 90 degree
    // corner adds two strips and a reversal four: the closed square has 4 * 8 + 4 * 2 * 8 = 96
    // quads. Open paths get two caps of 8 triangles, closed ones none. Vertical steps and a bend
    // of about 1e-8 add no strip.
    const std::vector<Case> cases = {
        {{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}}, 8, 32, 16},
        {{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}, {0, 0, 0}}, 8, 96, 0},
        {{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}, {0, 0, 0}}, 6, 72, 0},
        {{{0, 0, 0}, {100, 0, 0}, {0, 0, 0}}, 8, 48, 16},
        {{{0, 0, 0}, {50, 0, 0}, {100, 0, 0}}, 8, 16, 16},
        {{{0, 0, 0}, {100, 0, 0}, {100, 0, 20}, {100, 100, 20}}, 8, 32, 16},
        {{{0, 0, 0}, {100, 0, 0}, {100, 0, 20}, {200, 0, 20}}, 8, 16, 16},
        {{{0, 0, 0}, {100, 0, 0}, {200, 1e-6, 0}}, 8, 16, 16},
    };
    for (const Case& c : cases) {
        const auto mesh = bp::build_bead_extrusion_mesh(c.points, 10, 5, c.round_segments);
        EXPECT_EQ(mesh.quads.size(), c.quads) << c.points.size() << " " << c.round_segments;
        EXPECT_EQ(mesh.triangles.size(), c.triangles);
    }
    // The left turn's intermediate ring stands at the corner, turned by pi/4, at the corner's
    // height; the last strip rises to the outgoing segment's start ring.
    const auto climb = bp::build_bead_extrusion_mesh({{0, 0, 0}, {100, 0, 0}, {100, 0, 20}, {100, 100, 20}}, 10, 5, 8);
    // The quads of both horizontal segments come first, 2 * 8 = 16, so index 16 opens the first
    // corner strip and 24 the second.
    const auto& mid = climb.quads[16][1];  // first corner strip: end ring k=0 -> intermediate k=0
    EXPECT_TRUE(near({mid[0], mid[1], mid[2]}, {100 - 5 * std::sqrt(0.5), 5 * std::sqrt(0.5), 0}));
    EXPECT_NEAR(climb.quads[24][1][2], 20.0, 1e-9);

    // A half turn has two equal answers, and the negative one is chosen.
    EXPECT_NEAR(bp::detail::shortest_angle_delta(0, std::numbers::pi), -std::numbers::pi, 1e-12);
    EXPECT_NEAR(bp::detail::shortest_angle_delta(0, -std::numbers::pi / 2), -std::numbers::pi / 2, 1e-12);
}
