#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "core/mesh_slicer.h"

using namespace murvane;
using namespace murvane::mesh_slicer;

namespace {

struct TestMesh {
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
};

// Closed hexahedron from a bottom quad and a top quad (both counter-clockwise seen from above).
void add_block(TestMesh& m, const std::vector<Point2>& bottom, double z0, const std::vector<Point2>& top, double z1) {
    const int b = static_cast<int>(m.vertices.size());
    for (const Point2& p : bottom) m.vertices.push_back({p.x, p.y, z0});
    const int t = static_cast<int>(m.vertices.size());
    for (const Point2& p : top) m.vertices.push_back({p.x, p.y, z1});
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        m.faces.push_back({b + i, b + j, t + j});
        m.faces.push_back({b + i, t + j, t + i});
    }
    m.faces.push_back({b, b + 2, b + 1});
    m.faces.push_back({b, b + 3, b + 2});
    m.faces.push_back({t, t + 1, t + 2});
    m.faces.push_back({t, t + 2, t + 3});
}

std::vector<Point2> sq(double x0, double y0, double size) {
    return {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
}

ConstantExtrusionOptions opts(double snap = 0.02) {
    return {.repair_mesh = true, .surface_mode = "perimeters", .snap_tolerance = snap, .cleanup_tolerance = 0.01};
}

double total_area(const Contours& paths) {
    double a = 0.0;
    for (const Contour& c : paths) a += detail::ring_area_abs(c);
    return a;
}

}  // namespace

TEST(MeshConstantSection, TwoLevelBoxGivesItsSection) {
    TestMesh box;
    add_block(box, sq(0, 0, 10), 0.0, sq(0, 0, 10), 10.0);
    const std::optional<Contours> section = detect_constant_extrusion_section(box.vertices, box.faces, opts());
    ASSERT_TRUE(section.has_value());
    ASSERT_EQ(section->size(), 1u);
    EXPECT_DOUBLE_EQ(total_area(*section), 100.0);
    EXPECT_EQ(section->front().front().x, section->front().back().x);  // closed
    EXPECT_EQ(section->front().front().y, section->front().back().y);

    // A top level of 10.0000004 next to 10.0 rounds into one level.
    TestMesh ragged = box;
    ragged.vertices[5].z = 10.0000004;
    EXPECT_TRUE(detect_constant_extrusion_section(ragged.vertices, ragged.faces, opts()).has_value());
}

TEST(MeshConstantSection, MeshesThatAreNotTwoPlaneExtrusions) {
    TestMesh box;
    add_block(box, sq(0, 0, 10), 0.0, sq(0, 0, 10), 10.0);
    EXPECT_FALSE(detect_constant_extrusion_section({}, box.faces, opts()).has_value());
    EXPECT_FALSE(detect_constant_extrusion_section(box.vertices, {}, opts()).has_value());

    TestMesh pyramid;  // two levels, but the top is smaller than the base
    add_block(pyramid, sq(0, 0, 10), 0.0, sq(2, 2, 6), 10.0);
    EXPECT_FALSE(detect_constant_extrusion_section(pyramid.vertices, pyramid.faces, opts()).has_value());

    TestMesh stray = box;  // an unused vertex at a third height still counts
    stray.vertices.push_back({50, 50, 4});
    EXPECT_FALSE(detect_constant_extrusion_section(stray.vertices, stray.faces, opts()).has_value());

    TestMesh sliver;
    add_block(sliver, sq(0, 0, 10), 0.0, sq(0, 0, 10), 0.000001);
    EXPECT_FALSE(detect_constant_extrusion_section(sliver.vertices, sliver.faces, opts()).has_value());

    TestMesh plates;  // two flat plates with nothing between them: the first sample is empty
    add_block(plates, sq(0, 0, 10), 0.0, sq(0, 0, 10), 0.0);
    add_block(plates, sq(0, 0, 10), 10.0, sq(0, 0, 10), 10.0);
    EXPECT_FALSE(detect_constant_extrusion_section(plates.vertices, plates.faces, opts()).has_value());
}

TEST(MeshConstantSection, ComparisonToleranceFollowsTheSnapTolerance) {
    // A sheared block: each quarter of the height moves the section by shear / 4, area unchanged.
    auto sheared = [](double shear) {
        TestMesh m;
        add_block(m, sq(0, 0, 10), 0.0, sq(shear, 0, 10), 10.0);
        return m;
    };
    struct Case {
        double shear, snap;
        bool found;
    };
    const Case cases[] = {
        {0.06, 0.005, true},   // 0.015 apart: within the 0.02 floor, though 2 x snap is 0.01
        {0.12, 0.005, false},  // 0.03 apart
        {0.2, 0.05, true},     // 0.05 apart, within 2 x snap
        {0.8, 0.2, false},     // 0.2 apart: the tolerance stops at 0.1, not 2 x snap
    };
    for (const Case& c : cases) {
        const TestMesh m = sheared(c.shear);
        EXPECT_EQ(detect_constant_extrusion_section(m.vertices, m.faces, opts(c.snap)).has_value(), c.found)
            << c.shear << " " << c.snap;
    }
}

TEST(MeshConstantSection, PlanarBoundary) {
    EXPECT_TRUE(planar_boundary_segments({}, {}).empty());
    // Two triangles with private vertex copies: the diagonal cancels, the sides remain.
    const std::vector<Vec3> v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 5}, {0, 1, 5}, {0, 0, 5}};
    const std::vector<Face> f = {{0, 1, 2}, {3, 4, 5}, {0, 1, 6}};  // the last face points past the table
    const std::vector<Segment2> sides = planar_boundary_segments(v, f);
    const std::vector<std::array<double, 4>> expected = {{0, 0, 1, 0}, {1, 0, 1, 1}, {0, 1, 1, 1}, {0, 0, 0, 1}};
    ASSERT_EQ(sides.size(), expected.size());
    for (std::size_t i = 0; i < sides.size(); ++i) {
        EXPECT_EQ((std::array<double, 4>{sides[i].a.x, sides[i].a.y, sides[i].b.x, sides[i].b.y}), expected[i]) << i;
    }

    // Corners within the rounding are one point: the collapsed face adds nothing.
    const std::vector<Vec3> near = {{1.0000001, 0, 0}, {1.0000004, 0, 0}, {0, 3, 0}};
    EXPECT_TRUE(planar_boundary_segments(near, std::vector<Face>{{0, 1, 2}}).empty());

    // An edge used three times (a non-manifold fold) stays a boundary edge.
    const std::vector<Vec3> fan = {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1, 0}, {1, 2, 0}};
    const std::vector<Segment2> folded = planar_boundary_segments(fan, std::vector<Face>{{0, 1, 2}, {0, 1, 3}, {1, 0, 4}});
    ASSERT_FALSE(folded.empty());
    EXPECT_EQ(folded.front().a.x, 0.0);
    EXPECT_EQ(folded.front().b.x, 2.0);
    EXPECT_EQ(folded.size(), 7u);
    // A negative index never reaches the vertex table.
    EXPECT_TRUE(planar_boundary_segments(v, std::vector<Face>{{-1, 0, 1}}).empty());
}
