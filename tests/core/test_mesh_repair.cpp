/*
 * Checks mesh repair on small hand-made meshes, first one stage at a time (winding, hole outlines
 * and patches, face cleaning, vertex compaction, the binary STL writer) and then as a whole from
 * file to file. Stage tests compare exact face lists, so they also pin the order of faces and the
 * index each face starts with. Independent measures from the diagnostics, such as open edges,
 * genus and signed volume, confirm that a patch really closes the surface. File tests work inside
 * a scratch directory and read the result back through the slicer's loader, so writer and loader
 * have to agree.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/mesh_diagnostics.h"
#include "core/mesh_repair.h"
#include "core/mesh_slicer.h"
#include "tests/core/mesh_analysis_support.h"
#include "tests/mesh_fixture.h"

namespace mr = murvane::mesh_repair;
namespace md = murvane::mesh_diagnostics;
namespace tmesh = murvane::test_mesh;
namespace fs = std::filesystem;
using murvane::Face;
using murvane::Vec3;
using murvane::test_fixture::read_text;
using murvane::test_fixture::ScratchDir;

namespace {

// A tent over a flat polygon: one apex joined to every edge of the polygon, whose outline stays
// open as one flat hole running p0 -> p1 -> ... The apex is the last vertex.
tmesh::TestMesh tent(const std::vector<Vec3>& outline, Vec3 apex) {
    tmesh::TestMesh m{outline, {}};
    m.vertices.push_back(apex);
    const int k = static_cast<int>(outline.size());
    // With the apex at index k, face i runs k -> i -> i+1 and its neighbour starts k -> i+1, so
    // each spoke is walked once in either direction and the winding is consistent. The modulo
    // joins the last point to p0.
    for (int i = 0; i < k; ++i) m.faces.push_back({k, i, (i + 1) % k});
    return m;
}

// Every outline point has z exactly 0, so flatness can never be the reason a hole of this shape is
// refused. That leaves the edge limit as the one thing these meshes test.
tmesh::TestMesh regular_tent(int k) {
    std::vector<Vec3> outline;
    for (int i = 0; i < k; ++i) {
        const double a = 2.0 * M_PI * i / k;
        outline.push_back({50.0 * std::cos(a), 50.0 * std::sin(a), 0.0});
    }
    return tent(outline, {0, 0, 20});
}

// The cross product is left unnormalised: its direction follows the winding and its length is
// twice the triangle's area, which the caller halves.
Vec3 normal_of(const std::vector<Vec3>& v, const Face& f) {
    const Vec3 &a = v[f[0]], &b = v[f[1]], &c = v[f[2]];
    const Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
    return {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

// Reads four bytes in the machine's own byte order. The copy through memcpy is needed because a
// record of 50 bytes puts floats at offsets that are not multiples of four, such as 134.
float float_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t u;
    std::memcpy(&u, bytes.data() + offset, 4);
    return std::bit_cast<float>(u);
}

// Orientation works from neighbour to neighbour: two faces agree when they run their shared edge
// in opposite directions. {0, 1, 2} and {1, 2, 3} both run 1 -> 2, so the second becomes {1, 3,
// 2}, which runs 2 -> 1.
TEST(MeshOrientation, GroupsTakeTheWindingOfTheirLowestFace) {
    struct Case {
        const char* name;
        std::vector<Face> faces;
        std::vector<Face> expected;
        long long flipped;
    };
    auto seed_reversed = tmesh::tetrahedron().faces;
    // Only face 0 is turned, yet the other three are expected to flip, because the group follows
    // its lowest face and not the majority.
    seed_reversed[0] = {0, 1, 2};
    auto inward_cube = tmesh::cube(1).faces;
    // Swapping the last two indices reverses a face and keeps its first index. The cube stays
    // consistent with itself, so this stage must leave it alone; turning shells outwards is tested
    // on the whole repair further down.
    for (Face& f : inward_cube) std::swap(f[1], f[2]);
    const Case cases[] = {
        {"empty", {}, {}, 0},
        {"consistent", tmesh::tetrahedron().faces, tmesh::tetrahedron().faces, 0},
        {"consistently inward", inward_cube, inward_cube, 0},
        {"shared edge run the same way", {{0, 1, 2}, {1, 2, 3}}, {{0, 1, 2}, {1, 3, 2}}, 1},
        {"lowest face is the odd one", seed_reversed, {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}}, 3},
        {"reversed face keeps its first index", {{1, 4, 7}, {4, 7, 9}}, {{1, 4, 7}, {4, 9, 7}}, 1},
        // Joined only through an edge of three faces: three groups, each keeps its winding.
        {"non-manifold edge", {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}}, {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}}, 0},
        {"vertex contact only", {{0, 1, 2}, {0, 3, 4}}, {{0, 1, 2}, {0, 3, 4}}, 0},
    };
    for (const Case& c : cases) {
        // Returns the faces in their input order together with the number whose winding changed.
        const auto [faces, flipped] = mr::detail::orient_consistently(c.faces);
        EXPECT_EQ(faces, c.expected) << c.name;
        EXPECT_EQ(flipped, c.flipped) << c.name;
    }
}

TEST(MeshOrientation, MobiusBandLeavesAnInconsistentEdge) {
    // A ring of 8 quads whose last quad joins the ends with a half twist.
    constexpr int n = 8;
    std::vector<Face> faces;
    for (int i = 0; i < n; ++i) {
        const int a = 2 * i, b = 2 * i + 1;
        const int a_next = i + 1 < n ? 2 * (i + 1) : 1;  // the twist swaps the two sides
        const int b_next = i + 1 < n ? 2 * (i + 1) + 1 : 0;
        // The two triangles of a quad share the diagonal a to b_next. This one runs it b_next -> a
        // and the next one a -> b_next, so each quad is consistent in itself.
        faces.push_back({a, b, b_next});
        faces.push_back({a, b_next, a_next});
    }
    // Scramble some windings first.
    for (std::size_t i = 1; i < faces.size(); i += 3) std::swap(faces[i][1], faces[i][2]);
    const auto [oriented, flipped] = mr::detail::orient_consistently(faces);
    ASSERT_EQ(oriented.size(), faces.size());
    // A flip exchanges the second and third index only, so the first index of every face has to
    // survive, even on a surface that cannot be oriented.
    for (std::size_t i = 0; i < faces.size(); ++i) EXPECT_EQ(oriented[i][0], faces[i][0]);
    const auto topology = md::calculate_mesh_topology(oriented);
    // A band with a half twist has no consistent winding at all, so at least one edge stays wrong.
    // The exact number depends on the route taken through the faces and is therefore not pinned.
    EXPECT_GE(topology.inconsistent_edges, 1);
    EXPECT_EQ(topology.component_count, 1);
}

TEST(HoleFilling, ClosesSmallFlatHolesWithTheSurroundingWinding) {
    // A tetrahedron without its last face: the removed face comes back from the loop's first entry.
    auto t = tmesh::tetrahedron();
    // The remaining faces keep their winding, and the outline is walked in the direction they run
    // it: 2 -> 1 -> 3 -> 2.
    t.faces.pop_back();
    const auto loops = mr::detail::boundary_loops(t.faces);
    ASSERT_EQ(loops, (std::vector<std::vector<int>>{{2, 1, 3}}));
    auto [filled_faces, filled] = mr::detail::fill_small_planar_holes(t.vertices, t.faces);
    EXPECT_EQ(filled, 1);
    ASSERT_EQ(filled_faces.size(), 4u);
    // The patch must run the outline backwards to agree with its neighbours: 2 -> 3, 3 -> 1, 1 ->
    // 2. Starting at the loop's first entry makes the result repeatable index by index.
    EXPECT_EQ(filled_faces.back(), (Face{2, 3, 1}));
    EXPECT_EQ(md::calculate_mesh_topology(filled_faces).estimated_genus, 0);

    // A cube without its top: the fan of the convex square.
    auto c = tmesh::cube(10);
    // Takes out two of the twelve triangles, which leaves ten. Patch triangles are appended, so
    // they begin at index 10 below.
    c.faces.erase(c.faces.begin() + 2, c.faces.begin() + 4);
    const auto top = mr::detail::boundary_loops(c.faces);
    ASSERT_EQ(top.size(), 1u);
    const auto& l = top[0];
    ASSERT_EQ(l.size(), 4u);
    const auto [cube_faces, cube_filled] = mr::detail::fill_small_planar_holes(c.vertices, c.faces);
    EXPECT_EQ(cube_filled, 1);
    EXPECT_EQ(std::vector<Face>(cube_faces.begin() + 10, cube_faces.end()),
              (std::vector<Face>{{l[0], l[2], l[1]}, {l[0], l[3], l[2]}}));
    const auto closed = md::calculate_mesh_topology(cube_faces);
    EXPECT_EQ(closed.open_edges, 0);
    EXPECT_EQ(closed.inconsistent_edges, 0);
    // The volume is signed. A patch facing inwards would not give the full 10 x 10 x 10 = 1000, so
    // this checks the direction of the new faces as well as their presence.
    EXPECT_NEAR(md::detail::signed_volume(c.vertices, cube_faces), 1000.0, 1e-9);
}

TEST(HoleFilling, EdgeLimitsFlatnessAndArea) {
    struct Case {
        const char* name;
        tmesh::TestMesh mesh;
        // The limit is inclusive: an outline of 96 edges passes a limit of 96, one of 97 does not.
        int max_edges;
        long long filled;
        // A simple outline of k edges takes k - 2 triangles, so 96 edges add 94, a square adds 2
        // and a triangle adds 1. A refused hole adds none.
        std::size_t added;
    };
    auto bent = tmesh::cube(100);
    bent.faces.erase(bent.faces.begin() + 2, bent.faces.begin() + 4);
    bent.vertices[6].z += 0.1;  // 0.05 mm off the hole's plane, against a tolerance of about 0.014 mm
    auto within = tmesh::cube(100);
    within.faces.erase(within.faces.begin() + 2, within.faces.begin() + 4);
    within.vertices[6].z += 0.02;  // 0.01 mm off
    // The collinear outline has few enough edges and lies on a line, but it spans no area and so
    // has no plane to fill; it must be left open.
    const Case cases[] = {
        {"96 edges", regular_tent(96), 96, 1, 94},
        {"97 edges", regular_tent(97), 96, 0, 0},
        {"square with a limit of 3", regular_tent(4), 3, 0, 0},
        {"triangle with a limit of 3", regular_tent(3), 3, 1, 1},
        {"collinear outline", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}}, 96, 0, 0},
        {"not flat", bent, 96, 0, 0},
        {"flat within tolerance", within, 96, 1, 2},
    };
    for (const Case& c : cases) {
        const auto [faces, filled] = mr::detail::fill_small_planar_holes(c.mesh.vertices, c.mesh.faces, c.max_edges);
        EXPECT_EQ(filled, c.filled) << c.name;
        EXPECT_EQ(faces.size(), c.mesh.faces.size() + c.added) << c.name;
        // Existing faces stay untouched at the front of the list, in the same order, whether or
        // not a patch was added behind them.
        EXPECT_TRUE(std::equal(c.mesh.faces.begin(), c.mesh.faces.end(), faces.begin())) << c.name;
    }
}

TEST(HoleFilling, NonConvexHoleIsFilledInsideItsOutline) {
    // An L-shaped opening whose walk starts at (2, 1): a fan from there would cross the notch.
    const std::vector<Vec3> outline{{2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {2, 0, 0}};
    const auto m = tent(outline, {0.5, 0.5, 1});
    // The walk is pinned first, since the case depends on where it starts. From (2, 1) a plain fan
    // would begin with the triangle (2, 1), (1, 1), (1, 2), which lies in the notch, outside the
    // L.
    ASSERT_EQ(mr::detail::boundary_loops(m.faces), (std::vector<std::vector<int>>{{0, 1, 2, 3, 4, 5}}));
    const auto [faces, filled] = mr::detail::fill_small_planar_holes(m.vertices, m.faces);
    EXPECT_EQ(filled, 1);
    // Six edges give 6 - 2 = 4 triangles.
    ASSERT_EQ(faces.size(), m.faces.size() + 4);
    double area = 0.0;
    for (std::size_t i = m.faces.size(); i < faces.size(); ++i) {
        const Vec3 n = normal_of(m.vertices, faces[i]);
        // Seen from above the outline runs counterclockwise, so patch triangles, which run it
        // backwards, point down. A triangle laid across the notch would have the opposite sign and
        // show up here.
        EXPECT_LT(n.z, 0.0) << "patch triangle " << i << " is folded over";
        area += std::abs(n.z) / 2.0;
    }
    // The full 2 x 2 square is 4 and the notch takes 1. Together with the sign check above this
    // rules out overlaps, which would push the sum of absolute areas over 3.
    EXPECT_DOUBLE_EQ(area, 3.0);  // the L's own area: no triangle reaches outside it
    const auto topology = md::calculate_mesh_topology(faces);
    EXPECT_EQ(topology.open_edges, 0);
    EXPECT_EQ(topology.inconsistent_edges, 0);
}

TEST(HoleFilling, HolesMeetingAtACornerAreFilledWithoutDegenerateTriangles) {
    // Two triangular holes sharing vertex 0, listed so that the walk runs through both.
    const std::vector<Vec3> v{{0, 0, 0}, {2, -1, 0}, {2, 1, 0}, {-2, 1, 0}, {-2, -1, 0}, {1.3, 0, 1}, {-1.3, 0, 1}};
    const int apex_a = 5, apex_b = 6;
    // Face order matters here: the walk comes 3 -> 4 -> 0 and finds two ways out of vertex 0. It
    // is expected to take 0 -> 1 first and to return through 0 a second time before closing at 3.
    const std::vector<Face> faces{{apex_b, 3, 4}, {apex_a, 0, 1}, {apex_a, 1, 2}, {apex_a, 2, 0},
                                  {apex_b, 4, 0}, {apex_b, 0, 3}};
    ASSERT_EQ(mr::detail::boundary_loops(faces), (std::vector<std::vector<int>>{{3, 4, 0, 1, 2, 0}}));
    const auto [filled_faces, filled] = mr::detail::fill_small_planar_holes(v, faces);
    EXPECT_EQ(filled, 1);
    // The walk counts as one filled hole although it closes two openings. It adds one triangle per
    // opening, 2 in all, where a six-edge outline without a repeated corner would take 4.
    ASSERT_EQ(filled_faces.size(), faces.size() + 2);
    for (std::size_t i = faces.size(); i < filled_faces.size(); ++i) {
        const Face& f = filled_faces[i];
        // Vertex 0 occurs twice in the loop, so cutting triangles from it blindly could pick the
        // same vertex for two corners.
        EXPECT_TRUE(f[0] != f[1] && f[1] != f[2] && f[0] != f[2]);
    }
    EXPECT_EQ(md::calculate_mesh_topology(filled_faces).open_edges, 0);
}

TEST(MeshCleaning, DropsDegenerateAndDuplicateFaces) {
    const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {1000, 0, 0}, {0, 0, 1}};
    const std::vector<Face> faces{{0, 1, 2}, {0, 2, 1}, {1, 1, 2}, {2, 2, 2}, {0, 1, 3}, {2, 0, 1}, {0, 1, 5}};
    // Duplicates are recognised by their set of corners, whatever the winding or starting index,
    // and the first copy is the one kept. Vertex 3 lies on the line through 0 and 1, which makes
    // {0, 1, 3} flat although its indices differ.
    const auto cleaned = mr::detail::clean_faces(v, faces);
    EXPECT_EQ(cleaned.faces, (std::vector<Face>{{0, 1, 2}, {0, 1, 5}}));
    EXPECT_EQ(cleaned.degenerate, 3);  // two repeated-index faces and one collinear face
    EXPECT_EQ(cleaned.duplicates, 2);  // the reversed and the rotated copy
    // Without vertices there is nothing to measure, so the result is empty and the face indices
    // are not followed.
    EXPECT_TRUE(mr::detail::clean_faces({}, faces).faces.empty());

    // The flatness bound scales with the diagonal: 1e-18 for 1000 mm, 1e-24 below 1 mm.
    const std::vector<Vec3> big{{0, 0, 0}, {1000, 0, 0}, {0, 1e-21, 0}, {0, 2e-21, 0}, {0, 0, 0.5}};
    EXPECT_EQ(mr::detail::clean_faces(big, std::vector<Face>{{0, 1, 2}}).degenerate, 1);  // |n|^2 = 1e-36
    // The same 1000 mm edge with its third corner 0.5 mm away has |n| = 1000 * 0.5 = 500, far
    // above the bound, so a long thin triangle is not taken for a flat one.
    EXPECT_EQ(mr::detail::clean_faces(big, std::vector<Face>{{0, 1, 4}}).degenerate, 0);

    // Unused vertices 1 and 3 drop out and the rest close up in their old order, not in order of
    // first use: 0 -> 0, 2 -> 1, 4 -> 2, 5 -> 3. Face {5, 2, 0} therefore becomes {3, 1, 0}.
    const auto compacted = mr::detail::compact(v, std::vector<Face>{{5, 2, 0}, {2, 5, 4}});
    EXPECT_EQ(compacted.vertices, (std::vector<Vec3>{{0, 0, 0}, {0, 1, 0}, {1000, 0, 0}, {0, 0, 1}}));
    EXPECT_EQ(compacted.faces, (std::vector<Face>{{3, 1, 0}, {1, 3, 2}}));
    EXPECT_DOUBLE_EQ(mr::detail::surface_area(tmesh::cube(10).vertices, tmesh::cube(10).faces), 600.0);
}

TEST(RepairedStlWriter, RecordsHeaderAndNormals) {
    ScratchDir dir;
    const fs::path empty = dir.path / "a" / "b" / "empty.stl";
    // Neither "a" nor "b" exists yet, so the writer has to create the parent directories itself.
    // An empty mesh still gives a valid file.
    mr::write_binary_stl(empty, {}, {});
    const std::string bytes = read_text(empty);
    // A binary STL starts with an 80-byte header and a 4-byte face count.
    ASSERT_EQ(bytes.size(), 84u);
    EXPECT_EQ(bytes.substr(0, 22), "Ostrevin repaired mesh");
    EXPECT_EQ(bytes.substr(22, 62), std::string(62, '\0'));  // NUL padding and a count of 0

    const std::vector<Vec3> v{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {4, 0, 0}};
    const fs::path two = dir.path / "two.stl";
    std::ofstream(two) << "old contents";
    mr::write_binary_stl(two, v, std::vector<Face>{{0, 1, 2}, {0, 1, 3}});
    const std::string out = read_text(two);
    // Each face takes 50 bytes: twelve floats and a two-byte attribute. The longer check on the
    // size also shows that nothing of the old text is left.
    ASSERT_EQ(out.size(), 84u + 100u);
    EXPECT_EQ(out[80], 2);
    // The normal comes first and has unit length: the raw cross product of this triangle is (0, 0,
    // 4). The three corners follow.
    const float first[12] = {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(float_at(out, 84 + 4 * k), first[k]) << k;
    // The second record starts at 84 + 50 = 134. Zero instead of a division by a zero length keeps
    // NaN out of the file.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(float_at(out, 134 + 4 * k), 0.0f);  // collinear: no normal
    // The attribute of the first record sits behind its 48 bytes of floats, at 84 + 48 = 132.
    EXPECT_EQ(out.substr(132, 2), std::string(2, '\0'));
    const auto back = murvane::mesh_slicer::load_mesh(two);
    EXPECT_EQ(back.faces.size(), 2u);
}

// The largest finite float is about 3.4e38, so 1e39 is an ordinary double that would turn into
// infinity when narrowed. That counts as an error, and a failed write must leave the target as it
// was.
TEST(RepairedStlWriter, RefusesCoordinatesBeyondSingleFloatRange) {
    ScratchDir dir;
    const fs::path target = dir.path / "big.stl";
    std::ofstream(target) << "keep";
    const std::vector<Vec3> v{{0, 0, 0}, {1e39, 0, 0}, {0, 1, 0}};
    EXPECT_THROW(mr::write_binary_stl(target, v, std::vector<Face>{{0, 1, 2}}), murvane::errors::OverflowError);
    EXPECT_EQ(read_text(target), "keep");
    // One entry in the directory means that no partly written or temporary file stays behind after
    // the failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
    // Infinity and NaN are not finite values out of range; they are written as they are.
    const std::vector<Vec3> inf{{0, 0, 0}, {INFINITY, 0, 0}, {0, 1, 0}};
    mr::write_binary_stl(target, inf, std::vector<Face>{{0, 1, 2}});
    // Offset 24 into the record skips the normal and the first corner, which leads to x of the
    // second corner.
    EXPECT_TRUE(std::isinf(float_at(read_text(target), 84 + 24)));
}

TEST(MeshRepair, DamagedStlBecomesPrintable) {
    ScratchDir dir;
    auto c = tmesh::cube(10);
    // The damage is done in sequence and later indices refer to the shortened list. Counting
    // along: 12 - 1 for the hole, + 1 copy, + 1 sliver = 13 input faces.
    c.faces.erase(c.faces.begin() + 5);                  // a hole
    std::swap(c.faces[3][1], c.faces[3][2]);             // a face wound the wrong way
    c.faces.push_back({c.faces[7][0], c.faces[7][2], c.faces[7][1]});  // a reversed copy
    c.vertices.insert(c.vertices.end(), {{20, 0, 0}, {21, 0, 0}, {22, 0, 0}});
    c.faces.push_back({8, 9, 10});                       // a collinear sliver
    const fs::path source = dir.path / "damaged.stl";
    tmesh::write_stl(source, c.vertices, c.faces);
    ASSERT_EQ(md::analyze_mesh_file(source).topology_status(), "repair_required");

    const fs::path output = dir.path / "out" / "repaired.stl";
    const auto r = mr::repair_mesh_file(source, output);
    EXPECT_EQ(r.output_path, output.string());
    EXPECT_EQ(r.input_faces, 13);
    EXPECT_EQ(r.removed_degenerate, 1);
    EXPECT_EQ(r.removed_duplicates, 1);
    EXPECT_EQ(r.flipped_faces, 1);
    EXPECT_EQ(r.filled_holes, 1);
    // 13 faces less the sliver and the copy leave 11, and the patch brings the cube back to 12.
    EXPECT_EQ(r.output_faces, 12);
    EXPECT_EQ(r.topology_after["open_edges"], 0);
    EXPECT_EQ(r.topology_after["inconsistent_edges"], 0);
    EXPECT_EQ(r.topology_after["estimated_genus"], 0);
    // Genus has no meaning while the surface is open or inconsistent, so the record holds null and
    // not a number that could be mistaken for a result.
    EXPECT_TRUE(r.topology_before["estimated_genus"].is_null());
    EXPECT_DOUBLE_EQ(r.surface_area_after_mm2, 600.0);
    EXPECT_DOUBLE_EQ(r.surface_area_change_mm2, r.surface_area_after_mm2 - r.surface_area_before_mm2);
    // Repair adds, drops and turns faces but moves no vertex.
    EXPECT_EQ(r.maximum_vertex_deviation_mm, 0.0);

    const auto again = md::analyze_mesh_file(output);
    EXPECT_EQ(again.topology_status(), "printable") << again.warnings.size();
    // STL repeats the corners for every face, so 8 shows that the loader merged them and that the
    // sliver's three extra points are gone.
    EXPECT_EQ(again.vertex_count, 8);

    const auto keys = r.to_dict();
    std::vector<std::string> names;
    for (const auto& [key, value] : keys.items()) names.push_back(key);
    // The sequence of the keys is compared too, so the record has to keep its insertion order.
    EXPECT_EQ(names, (std::vector<std::string>{"output_path", "input_faces", "output_faces", "removed_degenerate",
                                               "removed_duplicates", "flipped_faces", "filled_holes", "topology_before",
                                               "topology_after", "surface_area_before_mm2", "surface_area_after_mm2",
                                               "surface_area_change_mm2", "maximum_vertex_deviation_mm"}));
}

// Whatever way the faces of a closed shell came, the repaired shell faces outwards and a cavity
// inside it faces in; faces count as flipped when their winding changed.
TEST(MeshRepair, InsideOutShellsComeOutFacingOutwards) {
    ScratchDir dir;
    // Four cells along each edge give 6 sides x 16 cells x 2 triangles = 192 faces, the number
    // expected when a whole box is turned.
    const auto box = tmesh::grid_box({0, 0, 0}, {1000, 300, 600}, 4);
    const auto cavity = tmesh::grid_box({100, 100, 100}, {900, 200, 500}, 4);
    const auto beside = tmesh::grid_box({2000, 0, 0}, {2300, 300, 300}, 4);
    auto every_seventh = box;  // face 0 among them: the winding the orientation keeps is the wrong one
    // Indices 0, 7, ... 189 make 28 faces. Following face 0 first turns the 164 good ones, and
    // turning the shell outwards then reverses all 192; measured against the input just the 28
    // have changed.
    for (std::size_t i = 0; i < every_seventh.faces.size(); i += 7) std::swap(every_seventh.faces[i][1], every_seventh.faces[i][2]);
    const double box_volume = 1000.0 * 300 * 600, cavity_volume = 800.0 * 100 * 400, beside_volume = 300.0 * 300 * 300;
    struct Case {
        const char* name;
        tmesh::TestMesh mesh;
        long long flipped;
        double volume;
    };
    // An outward-facing cavity has to be turned as well, so reversing the box alone gives 384
    // flips for the first hollow case: 192 for the box and 192 for the cavity.
    const Case cases[] = {
        {"every face reversed", tmesh::reversed(box), 192, box_volume},
        {"every 7th face reversed", every_seventh, 28, box_volume},
        {"hollow, both reversed", tmesh::joined(tmesh::reversed(box), cavity), 384, box_volume - cavity_volume},
        {"hollow, cavity facing in", tmesh::joined(box, tmesh::reversed(cavity)), 0, box_volume - cavity_volume},
        {"second of two reversed", tmesh::joined(box, tmesh::reversed(beside)), 192, box_volume + beside_volume},
    };
    for (const Case& c : cases) {
        const fs::path source = dir.path / "source.stl";
        const fs::path output = dir.path / "repaired.stl";
        tmesh::write_stl(source, c.mesh.vertices, c.mesh.faces);
        const auto r = mr::repair_mesh_file(source, output);
        EXPECT_EQ(r.flipped_faces, c.flipped) << c.name;
        EXPECT_EQ(r.topology_after["inconsistent_edges"], 0) << c.name;
        const auto back = murvane::mesh_slicer::load_mesh(output);
        // Coordinates have passed through single floats, so the tolerance is relative. The sign
        // matters: a cavity facing out would add its 32,000,000 mm³ where it should subtract them.
        EXPECT_NEAR(md::detail::signed_volume(back.vertices, back.faces), c.volume, 1e-6 * c.volume) << c.name;
        const auto passport = md::analyze_mesh_file(output);
        EXPECT_EQ(passport.inside_out_shells, 0) << c.name;
        EXPECT_EQ(passport.topology_status(), "printable") << c.name;
    }
}

TEST(MeshRepair, SoundMeshIsWrittenUnchangedAsBinary) {
    ScratchDir dir;
    const auto c = tmesh::cube(10);
    const fs::path source = dir.path / "cube.stl";
    {
        // The inner block closes the stream, so the text is complete on disk before the repair
        // opens the file.
        std::ofstream out(source);
        out << "solid cube\n";
        for (const Face& f : c.faces) {
            // The zero normals carry no information, so the winding has to come from the order of
            // the corners.
            out << "facet normal 0 0 0\nouter loop\n";
            for (int i : f) out << "vertex " << c.vertices[i].x << ' ' << c.vertices[i].y << ' ' << c.vertices[i].z << "\n";
            out << "endloop\nendfacet\n";
        }
        out << "endsolid cube\n";
    }
    const fs::path output = fs::path("relative-output.stl");
    const fs::path cwd = fs::current_path();
    // A bare file name has no parent directory to create, which is the case wanted here. The
    // working directory belongs to the whole process, so it is put back right after the call.
    fs::current_path(dir.path);
    const auto r = mr::repair_mesh_file(source, output);
    fs::current_path(cwd);
    // The record repeats the path as it was given, not made absolute.
    EXPECT_EQ(r.output_path, "relative-output.stl");
    EXPECT_EQ(r.removed_degenerate + r.removed_duplicates + r.flipped_faces + r.filled_holes, 0);
    EXPECT_EQ(r.surface_area_change_mm2, 0.0);
    EXPECT_EQ(r.topology_before, r.topology_after);
    const std::string bytes = read_text(dir.path / output);
    EXPECT_EQ(bytes.substr(0, 22), "Ostrevin repaired mesh");
    const auto back = murvane::mesh_slicer::load_mesh(dir.path / output);
    const auto original = murvane::mesh_slicer::load_mesh(source);
    // Loading numbers the vertices, so equality here means that the faces were written in their
    // old order with the same starting corners.
    EXPECT_EQ(back.vertices, original.vertices);
    EXPECT_EQ(back.faces, original.faces);

    EXPECT_THROW(mr::repair_mesh_file(dir.path / "missing.stl", dir.path / "x.stl"), murvane::errors::OSError);
    // A source that cannot be read must fail before anything is created at the output path.
    EXPECT_FALSE(fs::exists(dir.path / "x.stl"));
}

}  // namespace
