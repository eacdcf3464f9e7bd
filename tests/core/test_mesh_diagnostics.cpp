/*
 * Exercises the mesh diagnostics from the inside out: first the verdict a report draws from
 * hand-set fields, then topology, volume and triangle crossing on small in-memory meshes, and last
 * whole files written to a scratch directory and analysed from disk. The expected counts can be
 * worked out by hand from the face lists, so a mismatch points at the rule that broke. File
 * analysis takes one of two routes, a full load with exact topology or a single streamed pass over
 * a large binary STL, and later tests pin the triangle count at which the route changes. Both
 * routes fill the same report type, where an empty optional means "not measured" and zero means
 * "measured, none found".
 */
#include <algorithm>
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/errors.h"
#include "core/mesh_diagnostics.h"
#include "tests/core/mesh_analysis_support.h"
#include "tests/mesh_fixture.h"

namespace md = murvane::mesh_diagnostics;
namespace tmesh = murvane::test_mesh;
namespace fs = std::filesystem;
using murvane::Face;
using murvane::Vec3;
using murvane::test_fixture::ScratchDir;

namespace {

// Fixes the order of precedence: an error gives "critical" whatever else is set, then a defect
// gives "repair_required", then deferred topology gives "partial", and the rest is "printable".
// needs_repair() looks at defects alone, so a report with an error and 3 open edges is critical
// and needs repair, while one with just an error does not.
TEST(MeshDiagnosticReport, StatusFollowsErrorsDefectsAndDeferredTopology) {
    struct Case {
        const char* name;
        md::MeshDiagnosticReport report;
        bool needs_repair;
        const char* status;
    };
    // Each case starts from a default report with just a path, so a changed status can come only
    // from the fields that the case sets. The "path only" case shows that unset measurements do
    // not count as defects.
    auto with = [](auto change) {
        md::MeshDiagnosticReport r;
        r.path = "m.stl";
        change(r);
        return r;
    };
    // The last two rows guard against false alarms: genus 1 is a legitimate shape, and sampling
    // without a hit is no defect.
    const Case cases[] = {
        {"path only", with([](auto&) {}), false, "printable"},
        {"error", with([](auto& r) { r.errors.push_back("boom"); }), false, "critical"},
        {"error and open edges", with([](auto& r) { r.errors.push_back("boom"); r.open_edges = 3; }), true, "critical"},
        {"deferred clean", with([](auto& r) { r.topology_exact = false; r.potential_self_intersections = 0; }), false,
         "partial"},
        {"deferred degenerate", with([](auto& r) { r.topology_exact = false; r.degenerate_faces = 2; }), true,
         "repair_required"},
        {"zero volume", with([](auto& r) { r.zero_volume = true; }), true, "repair_required"},
        {"one intersection", with([](auto& r) { r.potential_self_intersections = 1; }), true, "repair_required"},
        {"inside out", with([](auto& r) { r.inside_out_shells = 1; }), true, "repair_required"},
        {"several shells of genus 1",
         with([](auto& r) { r.component_count = 3; r.closed_shell_count = 3; r.estimated_genus = 1; r.open_edges = 0; }),
         false, "printable"},
        {"sampled without hits", with([](auto& r) { r.intersection_sampled = true; r.potential_self_intersections = 0; }),
         false, "printable"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.report.needs_repair(), c.needs_repair) << c.name;
        EXPECT_EQ(c.report.topology_status(), c.status) << c.name;
    }
}

// An edge used by one face is open, by two is closed, by three or more is non-manifold.
// Inconsistent edges are two-face edges that both faces walk in the same direction. Faces are
// joined into components across shared edges, not across single shared vertices.
TEST(MeshTopology, CountsOfSmallFaceLists) {
    struct Case {
        const char* name;
        std::vector<Face> faces;
        long long components, closed, loops, open, non_manifold, inconsistent, euler;
        std::optional<long long> genus;
    };
    const auto cube = tmesh::cube(1).faces;
    auto two_tetrahedra = tmesh::tetrahedron().faces;
    // A tetrahedron uses labels 0 to 3, so adding 4 gives the second one labels 4 to 7 and no
    // vertex in common.
    for (Face f : tmesh::tetrahedron().faces) two_tetrahedra.push_back({f[0] + 4, f[1] + 4, f[2] + 4});
    auto touching_tetrahedra = tmesh::tetrahedron().faces;  // second one shares vertex 3 only
    for (Face f : tmesh::tetrahedron().faces) {
        Face g;
        // Vertex 3 is kept and the others move to 4, 5 and 6. That leaves 7 vertices, 12 edges and
        // 8 faces, so the Euler number is 7 - 12 + 8 = 3. Two closed shells would need 4 - 2g = 3,
        // which no whole genus satisfies, hence no estimate.
        for (int k = 0; k < 3; ++k) g[k] = f[k] == 3 ? 3 : f[k] + 4;
        touching_tetrahedra.push_back(g);
    }
    auto flipped_tetrahedron = tmesh::tetrahedron().faces;
    // Turning one face round makes each of its three edges run the same way as in the neighbour.
    // The shell stays closed with Euler number 2, but there are 3 inconsistent edges and no genus
    // is given.
    flipped_tetrahedron[3] = {1, 3, 2};
    // Euler numbers are vertices - edges + faces. Three faces on edge 0-1 have 5 vertices and 7
    // edges, so 5 - 7 + 3 = 1, with one non-manifold edge and six open ones. Degenerate faces are
    // counted too: {0, 0, 1} uses edge 0-0 once, which is open, and edge 0-1 twice in opposite
    // directions; {2, 2, 2} uses edge 2-2 three times, which makes it non-manifold.
    const Case cases[] = {
        {"empty", {}, 0, 0, 0, 0, 0, 0, 0, std::nullopt},
        {"one triangle", {{0, 1, 2}}, 1, 0, 1, 3, 0, 0, 1, std::nullopt},
        {"square", {{0, 1, 2}, {0, 2, 3}}, 1, 0, 1, 4, 0, 0, 1, std::nullopt},
        {"tetrahedron", tmesh::tetrahedron().faces, 1, 1, 0, 0, 0, 0, 2, 0},
        {"tetrahedron with a reversed face", flipped_tetrahedron, 1, 1, 0, 0, 0, 3, 2, std::nullopt},
        {"cube", cube, 1, 1, 0, 0, 0, 0, 2, 0},
        {"two tetrahedra", two_tetrahedra, 2, 2, 0, 0, 0, 0, 4, 0},
        {"two tetrahedra on one vertex", touching_tetrahedra, 2, 2, 0, 0, 0, 0, 3, std::nullopt},
        {"triangles on one vertex", {{0, 1, 2}, {0, 3, 4}}, 2, 0, 1, 6, 0, 0, 1, std::nullopt},
        {"three faces on one edge", {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, 1, 0, 1, 6, 1, 0, 1, std::nullopt},
        {"same triangle twice", {{0, 1, 2}, {0, 1, 2}}, 1, 1, 0, 0, 0, 3, 2, std::nullopt},
        {"triangle and its reverse", {{0, 1, 2}, {0, 2, 1}}, 1, 1, 0, 0, 0, 0, 2, 0},
        {"repeated index", {{0, 0, 1}}, 1, 0, 1, 1, 0, 0, 1, std::nullopt},
        {"one index three times", {{2, 2, 2}}, 1, 0, 0, 0, 1, 0, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto t = md::calculate_mesh_topology(c.faces);
        EXPECT_EQ(t.component_count, c.components) << c.name;
        EXPECT_EQ(t.closed_shell_count, c.closed) << c.name;
        EXPECT_EQ(t.boundary_loop_count, c.loops) << c.name;
        EXPECT_EQ(t.open_edges, c.open) << c.name;
        EXPECT_EQ(t.non_manifold_edges, c.non_manifold) << c.name;
        EXPECT_EQ(t.inconsistent_edges, c.inconsistent) << c.name;
        EXPECT_EQ(t.euler_characteristic, c.euler) << c.name;
        EXPECT_EQ(t.estimated_genus, c.genus) << c.name;
    }
}

TEST(MeshTopology, ComponentsStartAtTheirSmallestFaceAndCoverEveryFace) {
    // Faces 0 and 3 form one square, 1 and 2 another, listed interleaved; labels need not be dense.
    const std::vector<Face> faces{{0, 1, 2}, {100, 101, 102}, {100, 102, 103}, {0, 2, 3}};
    const auto t = md::calculate_mesh_topology(faces);
    ASSERT_EQ(t.face_components.size(), 2u);
    // Components are ordered by their lowest face index and list their faces in ascending order.
    // Faces 0 and 3 meet on edge 0-2, faces 1 and 2 on edge 100-102.
    EXPECT_EQ(t.face_components[0], (std::vector<int>{0, 3}));
    EXPECT_EQ(t.face_components[1], (std::vector<int>{1, 2}));
    EXPECT_EQ(t.to_string(),
              "MeshTopologyMetrics(component_count=2, closed_shell_count=0, boundary_loop_count=2, open_edges=8, "
              "non_manifold_edges=0, inconsistent_edges=0, euler_characteristic=2, estimated_genus=None)");
    // Negative labels keep their order in the edge keys.
    const auto negative = md::calculate_mesh_topology(std::vector<Face>{{-1, 0, 1}, {1, 0, -2}});
    // The faces walk their common edge as 0 to 1 and 1 to 0, so they agree. The other two edges of
    // each face are used once, which gives 4 open edges.
    EXPECT_EQ(negative.inconsistent_edges, 0);
    EXPECT_EQ(negative.open_edges, 4);
}

TEST(MeshGeometry, SignedVolumeAndDoubledArea) {
    auto c = tmesh::cube(10);
    EXPECT_DOUBLE_EQ(md::detail::signed_volume(c.vertices, c.faces), 1000.0);
    // Swapping two corners reverses a face. Done to the whole cube it keeps the shape and flips
    // just the sign of the volume, which is what tells inward from outward winding.
    for (Face& f : c.faces) std::swap(f[1], f[2]);
    EXPECT_DOUBLE_EQ(md::detail::signed_volume(c.vertices, c.faces), -1000.0);
    // Legs of 10 and 10 enclose an area of 50, and the function returns twice that. The three
    // collinear points below must give exactly 0, with no rounding residue.
    EXPECT_DOUBLE_EQ(md::detail::triangle_area2({0, 0, 0}, {10, 0, 0}, {0, 10, 0}), 100.0);
    EXPECT_EQ(md::detail::triangle_area2({1, 2, 3}, {2, 4, 6}, {3, 6, 9}), 0.0);
}

// A pair counts as crossing only if one face passes through the other. Contact along an edge, at a
// corner or within the same plane does not count, since neighbouring faces of a sound mesh touch
// in these ways.
TEST(SelfIntersection, ExactPairTests) {
    const Vec3 flat[3] = {{-2, -2, 0}, {2, -2, 0}, {0, 2, 0}};
    struct Case {
        const char* name;
        std::vector<Vec3> other;
        bool crosses;
    };
    const Case cases[] = {
        {"pierced", {{0, -1, -1}, {0, 1, -1}, {0, 0, 1}}, true},
        {"edge ends on the surface", {{0, -1, 0}, {0, 1, 0}, {0, 0, 1}}, false},
        {"touch along an edge", {{-2, -2, 0}, {2, -2, 0}, {0, -2, 3}}, false},
        {"meet at a corner", {{0, 2, 0}, {1, 3, 1}, {-1, 3, 1}}, false},
        {"coplanar overlap", {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, false},
        {"apart", {{10, 10, 10}, {11, 10, 10}, {10, 11, 10}}, false},
    };
    for (const Case& c : cases) {
        std::vector<Vec3> vertices(flat, flat + 3);
        vertices.insert(vertices.end(), c.other.begin(), c.other.end());
        // Each pair is checked twice, by the exact predicate and then through the grid search, so
        // that a pair lost in the grid is told apart from a wrong predicate.
        EXPECT_EQ(md::detail::triangles_intersect(vertices, {0, 1, 2}, {3, 4, 5}), c.crosses) << c.name;
        vertices.push_back({400, 0, 0});  // a large box keeps both faces within the grid's cell limit
        const auto [hits, sampled] = md::detail::potential_intersections(vertices, std::vector<Face>{{0, 1, 2}, {3, 4, 5}});
        EXPECT_EQ(hits, c.crosses ? 1 : 0) << c.name;
        EXPECT_FALSE(sampled);
    }
    // The pierced pair made to share one vertex index is never counted.
    const std::vector<Vec3> shared{{-2, -2, 0}, {2, -2, 0}, {0, 2, 0}, {0, 1, -1}, {0, 0, 1}, {0, -1, -1}};
    // Edge 3-4 runs from (0, 1, -1) to (0, 0, 1) and meets z = 0 at (0, 0.5, 0), inside the flat
    // face. The answer is still false because both faces use vertex 0.
    EXPECT_FALSE(md::detail::triangles_intersect(shared, {0, 1, 2}, {3, 4, 0}));
    EXPECT_EQ(md::detail::potential_intersections({}, {}), (std::pair<long long, bool>{0, false}));
}

// Up to 12000 faces each one is examined; at 12001 the step becomes 2 and faces 0, 2, 4 and so on
// remain. The sampled flag must be set even when no hit is found, because a zero then proves less.
TEST(SelfIntersection, SamplesEverySecondFaceAboveTwelveThousand) {
    struct Case {
        std::size_t faces;
        std::size_t first, second;  // the two piercing faces
        long long hits;
        bool sampled;
    };
    const Case cases[] = {
        {12000, 1, 3, 1, false},
        {12001, 1, 3, 0, true},  // odd faces are not examined
        {12001, 0, 2, 1, true},
    };
    for (const Case& c : cases) {
        auto m = tmesh::triangle_field(c.faces);
        // The two calls, with false and then true, place the two halves of one crossing pair on
        // the chosen faces; the rest of the field contributes no hits.
        tmesh::place_piercing(m, c.first, false);
        tmesh::place_piercing(m, c.second, true);
        const auto [hits, sampled] = md::detail::potential_intersections(m.vertices, m.faces);
        EXPECT_EQ(hits, c.hits) << c.faces << " " << c.first;
        EXPECT_EQ(sampled, c.sampled) << c.faces;
    }
}

TEST(SelfIntersection, LargeFacesStayOutOfTheGridAndCountStopsAt500) {
    // Box 144 x 192 x 320, diagonal 400 mm: cells of 10 mm. A face over 11 x 11 cells is
    // entered, one over 11 x 12 is not.
    for (const auto& [y_extent, hits] : {std::pair{100.0, 1LL}, std::pair{110.0, 0LL}}) {
        // Both corner points z = -1 and z = 319 matter: they make the height 320, and the diagonal
        // of 144, 192 and 320 is 400. With 10 mm cells, an extent of 100 touches cells 0 to 10,
        // which is 11, and 110 touches 12. So the large face covers 121 cells in the first run and
        // 132 in the second.
        std::vector<Vec3> v{{0, 0, 0}, {100, 0, 0}, {0, y_extent, 0},  // large flat face
                            {10, 10, -1}, {10, 12, -1}, {10, 11, 1},   // pierces it near (10, 11)
                            {144, 192, 319}};                          // stretches the box
        const std::vector<Face> faces{{0, 1, 2}, {3, 4, 5}};
        // The crossing is there in both runs. It drops from 1 to 0 because the larger face is left
        // out of the grid and so never meets its partner.
        EXPECT_EQ(md::detail::potential_intersections(v, faces).first, hits) << y_extent;
    }
    // 625 separate piercing pairs, counted up to 500.
    std::vector<Vec3> v;
    std::vector<Face> faces;
    for (int i = 0; i < 25; ++i) {
        for (int j = 0; j < 25; ++j) {
            // Centres lie 10 apart and each pair spans 4, so neighbouring pairs leave a gap of 6
            // and cannot add crossings of their own.
            const double x = 10.0 * i, y = 10.0 * j;
            const int b = static_cast<int>(v.size());
            v.insert(v.end(), {{x - 2, y - 2, 0}, {x + 2, y - 2, 0}, {x, y + 2, 0},
                               {x, y - 1, -1}, {x, y + 1, -1}, {x, y, 1}});
            faces.push_back({b, b + 1, b + 2});
            faces.push_back({b + 3, b + 4, b + 5});
        }
    }
    EXPECT_EQ(md::detail::potential_intersections(v, faces).first, 500);
}

// An infinite corner makes the bounding box infinite, which leaves no usable cell size. The call
// must end in the library's own error type, not in a count that looks valid.
TEST(SelfIntersection, NonFiniteCoordinatesFailInsteadOfCounting) {
    const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {INFINITY, 0, 0}};
    EXPECT_THROW(md::detail::potential_intersections(v, std::vector<Face>{{0, 1, 3}}), murvane::errors::Error);
}

// Sends the same cube through both file formats, wound outwards as STL and inwards as OBJ. The
// inward one is closed and consistent, so the inside-out count is the one finding that separates
// the two reports.
TEST(MeshFileAnalysis, ClosedCubeIsPrintableOnlyWoundOutwards) {
    ScratchDir dir;
    auto c = tmesh::cube(10);
    tmesh::write_stl(dir.path / "cube.stl", c.vertices, c.faces);
    for (Face& f : c.faces) std::swap(f[1], f[2]);
    tmesh::write_obj(dir.path / "inward.obj", c.vertices, c.faces);
    for (const char* name : {"cube.stl", "inward.obj"}) {
        const bool inward = std::string(name) == "inward.obj";
        const auto r = md::analyze_mesh_file(dir.path / name);
        // STL stores three corners for each of the 12 triangles, 36 in all, so getting 8 means
        // that equal corners were merged on loading. Without that the cube would fall apart into
        // loose triangles.
        EXPECT_EQ(r.vertex_count, 8) << name;
        EXPECT_EQ(r.polygon_count, 12);
        EXPECT_EQ(r.size_x, 10.0);
        EXPECT_EQ(r.size_z, 10.0);
        EXPECT_EQ(r.degenerate_faces, 0);
        EXPECT_FALSE(r.zero_volume);
        EXPECT_EQ(r.component_count, 1);
        EXPECT_EQ(r.closed_shell_count, 1);
        EXPECT_EQ(r.open_edges, 0);
        EXPECT_EQ(r.inconsistent_edges, 0);
        EXPECT_EQ(r.inside_out_shells, inward ? 1 : 0) << name;
        EXPECT_EQ(r.estimated_genus, 0);
        EXPECT_EQ(r.tiny_components, 0);
        EXPECT_EQ(r.potential_self_intersections, 0);
        EXPECT_FALSE(r.intersection_sampled);
        EXPECT_EQ(r.warnings, inward ? std::vector<std::string>{md::WARNING_INSIDE_OUT} : std::vector<std::string>{})
            << name;
        EXPECT_EQ(r.topology_status(), inward ? "repair_required" : "printable") << name;
    }
}

// Which closed shells face the wrong way, for boxes of 192 faces alone, nested and side by side.
TEST(MeshFileAnalysis, InsideOutShellsAreFoundAndCavitiesAreNot) {
    // A cavity wall must face into the hollow, so winding is judged by where a shell lies and not
    // by the sign of its volume alone.
    ScratchDir dir;
    const auto box = tmesh::grid_box({0, 0, 0}, {1000, 300, 600}, 4);
    const auto cavity = tmesh::grid_box({100, 100, 100}, {900, 200, 500}, 4);
    const auto beside = tmesh::grid_box({2000, 0, 0}, {2300, 300, 300}, 4);
    auto every_seventh = box;
    // Reverses faces 0, 7, up to 189, which is 28 faces with 84 edge uses. An edge between two
    // reversed faces is consistent again; two such edges take away 4 uses and leave the 80
    // inconsistent edges expected below. A shell with mixed winding is not counted as inside out.
    for (std::size_t i = 0; i < every_seventh.faces.size(); i += 7) std::swap(every_seventh.faces[i][1], every_seventh.faces[i][2]);
    struct Case {
        const char* name;
        tmesh::TestMesh mesh;
        long long inconsistent, inside_out;
        std::optional<long long> genus;
        const char* status;
    };
    // A hollow body reversed as a whole counts once, although it has two shells, whereas two
    // separate reversed boxes count as two.
    const Case cases[] = {
        {"outward", box, 0, 0, 0, "printable"},
        {"every face reversed", tmesh::reversed(box), 0, 1, 0, "repair_required"},
        {"every 7th face reversed", every_seventh, 80, 0, std::nullopt, "repair_required"},
        {"hollow, cavity facing in", tmesh::joined(box, tmesh::reversed(cavity)), 0, 0, 0, "printable"},
        {"hollow, both reversed", tmesh::joined(tmesh::reversed(box), cavity), 0, 1, 0, "repair_required"},
        {"second of two reversed", tmesh::joined(box, tmesh::reversed(beside)), 0, 1, 0, "repair_required"},
        {"both of two reversed", tmesh::reversed(tmesh::joined(box, beside)), 0, 2, 0, "repair_required"},
    };
    // Six sides of 4 x 4 cells with two triangles each make 192 faces. This and the positive
    // volume are preconditions: if the box were not wound outwards, the cases would mean the
    // opposite of their names.
    ASSERT_EQ(box.faces.size(), 192u);
    ASSERT_GT(md::detail::signed_volume(box.vertices, box.faces), 0.0);
    for (const Case& c : cases) {
        const fs::path path = dir.path / "m.stl";
        tmesh::write_stl(path, c.mesh.vertices, c.mesh.faces);
        const auto r = md::analyze_mesh_file(path);
        EXPECT_EQ(r.open_edges, 0) << c.name;
        EXPECT_EQ(r.inconsistent_edges, c.inconsistent) << c.name;
        EXPECT_EQ(r.inside_out_shells, c.inside_out) << c.name;
        EXPECT_EQ(r.estimated_genus, c.genus) << c.name;
        EXPECT_EQ(r.topology_status(), c.status) << c.name;
        const bool warned = std::find(r.warnings.begin(), r.warnings.end(), md::WARNING_INSIDE_OUT) != r.warnings.end();
        EXPECT_EQ(warned, c.inside_out > 0) << c.name;
    }
}

TEST(MeshFileAnalysis, FindingsBecomeWarningsInOrder) {
    ScratchDir dir;
    struct Case {
        const char* name;
        tmesh::TestMesh mesh;
        std::vector<std::string> warnings;
        long long tiny;
    };
    auto open_cube = tmesh::cube(10);
    // Removing one triangle leaves its three edges with a single face each, so the shell is no
    // longer closed.
    open_cube.faces.pop_back();
    auto small_inside_large = tmesh::cube(1000);
    const auto small = tmesh::cube(0.5, {100, 100, 100});
    // The large cube owns labels 0 to 7, so the small one is shifted by 8. Its vertices are
    // appended afterwards in the same order to match.
    for (Face f : small.faces) small_inside_large.faces.push_back({f[0] + 8, f[1] + 8, f[2] + 8});
    small_inside_large.vertices.insert(small_inside_large.vertices.end(), small.vertices.begin(), small.vertices.end());
    // The lists are compared whole, so both content and order of the warnings are fixed. In the
    // last case face {1, 1, 2} adds edge 1-1 once, which is open, and edge 1-2 twice on top of its
    // two regular uses, which makes it non-manifold; having no area, the face is degenerate as
    // well.
    const Case cases[] = {
        {"open", open_cube, {md::WARNING_OPEN}, 0},
        {"triangle", {{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 1, 2}}}, {md::WARNING_OPEN, md::WARNING_ZERO_VOLUME}, 0},
        {"tiny", tmesh::cube(0.5), {md::WARNING_TINY}, 1},
        {"tiny beside large", small_inside_large, {md::WARNING_TINY}, 1},
        {"repeated index", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {1, 1, 2}}},
         {md::WARNING_OPEN, md::WARNING_NON_MANIFOLD, md::WARNING_DEGENERATE}, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a file of its own name, because the one called "open" is analysed again
        // after the loop.
        const fs::path file = dir.path / (std::string(c.name) + ".obj");
        tmesh::write_obj(file, c.mesh.vertices, c.mesh.faces);
        const auto r = md::analyze_mesh_file(file);
        EXPECT_EQ(r.warnings, c.warnings) << c.name;
        EXPECT_EQ(r.tiny_components, c.tiny) << c.name;
        EXPECT_EQ(r.topology_status(), "repair_required") << c.name;
    }
    const auto open = md::analyze_mesh_file(dir.path / "open.obj");
    EXPECT_EQ(open.open_edges, 3);
    EXPECT_EQ(open.closed_shell_count, 0);
}

TEST(MeshFileAnalysis, UnreadableFilesGiveOneError) {
    ScratchDir dir;
    std::ofstream(dir.path / "model.txt") << "x";
    std::ofstream(dir.path / "empty.stl");
    // Neither may be opened: a FIFO blocks until a writer comes, a device never ends.
    ASSERT_EQ(::mkfifo((dir.path / "pipe.stl").c_str(), 0600), 0);
    // The link's name passes the extension check, so the file type has to be judged by the target
    // that the link leads to.
    fs::create_symlink("/dev/zero", dir.path / "zero.stl");
    struct Case {
        fs::path path;
        std::string error_start;
    };
    // No file called MODEL.TXT is created, yet the format error is the one expected: the extension
    // is checked before existence, and the message repeats it in its original case.
    const Case cases[] = {
        {dir.path / "model.txt", "Unsupported mesh format: .txt"},
        {dir.path / "MODEL.TXT", "Unsupported mesh format: .TXT"},
        {dir.path / "part.stl", "'" + (dir.path / "part.stl").string() + "' не существует"},
        {dir.path / "empty.stl", "STL file has no readable mesh"},
        {dir.path / "pipe.stl", "Not a regular file: '" + (dir.path / "pipe.stl").string() + "'"},
        {dir.path / "zero.stl", "Not a regular file: '" + (dir.path / "zero.stl").string() + "'"},
    };
    for (const Case& c : cases) {
        const auto r = md::analyze_mesh_file(c.path);
        ASSERT_EQ(r.errors.size(), 1u) << c.path;
        // Finding the text with rfind at position 0 is a prefix test, so the rest of the message
        // may vary.
        EXPECT_EQ(r.errors[0].rfind(c.error_start, 0), 0u) << r.errors[0];
        EXPECT_EQ(r.topology_status(), "critical");
        // Nothing was measured, so there is no defect to repair: the error alone makes the status
        // critical, and the intersection count stays empty instead of 0.
        EXPECT_FALSE(r.needs_repair());
        EXPECT_TRUE(r.topology_exact);
        EXPECT_EQ(r.polygon_count, 0);
        EXPECT_FALSE(r.potential_self_intersections.has_value());
    }
}

TEST(MeshFileAnalysis, LargeBinaryFilesAreStreamedAboveTheLimit) {
    ScratchDir dir;
    auto m = tmesh::triangle_field(120);
    tmesh::write_stl(dir.path / "field.stl", m.vertices, m.faces);
    // Declares more triangles than it holds: not streamed, loaded as far as it goes.
    tmesh::write_stl(dir.path / "short.stl", m.vertices, m.faces, 150);

    // The limit is inclusive: 120 triangles with a limit of 120 are loaded in full, with a limit
    // of 119 they are streamed.
    const auto exact = md::analyze_mesh_file(dir.path / "field.stl", 120);
    EXPECT_TRUE(exact.topology_exact);
    EXPECT_EQ(exact.component_count, 120);

    const auto streamed = md::analyze_mesh_file(dir.path / "field.stl", 119);
    EXPECT_FALSE(streamed.topology_exact);
    // Streaming does not merge corners, so this is 3 x 120. Figures that need shared vertices,
    // such as components, stay empty.
    EXPECT_EQ(streamed.vertex_count, 360);
    EXPECT_FALSE(streamed.component_count.has_value());
    EXPECT_FALSE(streamed.tiny_components.has_value());
    EXPECT_TRUE(streamed.intersection_sampled);
    EXPECT_EQ(streamed.potential_self_intersections, 0);
    // A flat sheet has no volume.
    EXPECT_EQ(streamed.warnings, (std::vector<std::string>{md::WARNING_TOPOLOGY_DEFERRED, md::WARNING_ZERO_VOLUME}));
    EXPECT_EQ(streamed.topology_status(), "repair_required");

    // Too short for its table: neither streamed nor binary to the loader.
    const auto short_file = md::analyze_mesh_file(dir.path / "short.stl", 119);
    // A table of 150 records needs 84 + 150 x 50 = 7584 bytes and the file has 6084. The full
    // loader handles it, so topology_exact keeps its default and the error names both counts.
    EXPECT_TRUE(short_file.topology_exact);
    EXPECT_EQ(short_file.errors, std::vector<std::string>{"Файл short.stl обрезан или повреждён: в заголовке STL "
                                                          "объявлено треугольников: 150, в файле: 120"});

    // An OBJ above the limit is loaded, its topology deferred.
    tmesh::write_obj(dir.path / "field.obj", m.vertices, m.faces);
    const auto obj = md::analyze_mesh_file(dir.path / "field.obj", 119);
    EXPECT_FALSE(obj.topology_exact);
    EXPECT_EQ(obj.vertex_count, 360);
    EXPECT_EQ(obj.warnings.front(), md::WARNING_TOPOLOGY_DEFERRED);
    EXPECT_FALSE(obj.open_edges.has_value());
}

TEST(MeshFileAnalysis, CrossingWarningSaysWhenOnlyASampleWasTested) {
    ScratchDir dir;
    for (const auto& [count, warning] :
         {std::pair{std::size_t{12000}, "Обнаружены потенциальные самопересечения."},
          std::pair{std::size_t{12001}, "Обнаружены потенциальные самопересечения (выборочная проверка)."}}) {
        // Faces 0 and 2 are both even, so the pair is still seen when 12001 faces bring the step
        // to 2. The hit count is 1 in both runs and only the wording of the warning differs.
        auto m = tmesh::triangle_field(count);
        tmesh::place_piercing(m, 0, false);
        tmesh::place_piercing(m, 2, true);
        tmesh::write_obj(dir.path / "f.obj", m.vertices, m.faces);
        const auto r = md::analyze_mesh_file(dir.path / "f.obj");
        EXPECT_EQ(r.intersection_sampled, count > 12000);
        EXPECT_EQ(r.potential_self_intersections, 1);
        EXPECT_EQ(r.warnings.back(), warning);
    }
}

TEST(StreamedReport, OnePassFigures) {
    ScratchDir dir;
    // A closed cube of side 10: outward volume, nothing degenerate, no sampling of note.
    const auto c = tmesh::cube(10);
    tmesh::write_stl(dir.path / "cube.stl", c.vertices, c.faces);
    // The caller passes the triangle count, and the function works from that number; the next
    // calls use this to declare 0 triangles for the same file.
    const auto cube = md::detail::large_binary_stl_report(dir.path / "cube.stl", 12);
    EXPECT_EQ(cube.polygon_count, 12);
    EXPECT_EQ(cube.vertex_count, 36);
    EXPECT_EQ(cube.size_x, 10.0);
    EXPECT_FALSE(cube.zero_volume);
    EXPECT_EQ(cube.degenerate_faces, 0);
    EXPECT_EQ(cube.warnings, std::vector<std::string>{md::WARNING_TOPOLOGY_DEFERRED});
    EXPECT_EQ(cube.topology_status(), "partial");

    // Nothing declared: nothing read and no intersection test.
    const auto none = md::detail::large_binary_stl_report(dir.path / "cube.stl", 0);
    EXPECT_EQ(none.vertex_count, 0);
    EXPECT_EQ(none.size_x, 0.0);
    // Without any triangles a volume of zero says nothing, so it is not reported as a defect.
    EXPECT_FALSE(none.zero_volume);
    EXPECT_FALSE(none.intersection_sampled);
    EXPECT_FALSE(none.potential_self_intersections.has_value());

    // Cut in the middle of the seventh record: six triangles stand, the declared counts too.
    {
        const std::string bytes = murvane::test_fixture::read_text(dir.path / "cube.stl");
        // Keeps the 84-byte header, six records of 50 bytes and 20 bytes of the seventh, 404 bytes
        // in all. The temporary stream closes at the end of the statement, so the data is on file
        // before it is read back.
        std::ofstream(dir.path / "cut.stl", std::ios::binary) << bytes.substr(0, 84 + 50 * 6 + 20);
    }
    const auto cut = md::detail::large_binary_stl_report(dir.path / "cut.stl", 12);
    EXPECT_EQ(cut.errors, std::vector<std::string>{md::SHORT_TABLE_ERROR});
    // Polygon and vertex counts follow the declared 12 triangles, while the size comes from the
    // six that could be read.
    EXPECT_EQ(cut.polygon_count, 12);
    EXPECT_EQ(cut.vertex_count, 36);
    EXPECT_EQ(cut.size_x, 10.0);
    EXPECT_EQ(cut.topology_status(), "critical");

    // Degenerate triangles (two equal corners) and the sampled crossing warning.
    std::vector<Vec3> v{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}};
    std::vector<Face> f{{0, 1, 2}};
    auto field = tmesh::triangle_field(4);
    tmesh::place_piercing(field, 0, false);
    tmesh::place_piercing(field, 1, true);
    // The degenerate triangle takes labels 0 to 2, so the field moves up by 3 and its vertices are
    // appended after them.
    for (Face g : field.faces) f.push_back({g[0] + 3, g[1] + 3, g[2] + 3});
    v.insert(v.end(), field.vertices.begin(), field.vertices.end());
    tmesh::write_stl(dir.path / "mixed.stl", v, f);
    const auto mixed = md::detail::large_binary_stl_report(dir.path / "mixed.stl", f.size());
    EXPECT_EQ(mixed.degenerate_faces, 1);
    // With five triangles the step is 1, so the pair on neighbouring positions is found. The
    // warning below still carries the sampling note, as streamed reports do here.
    EXPECT_EQ(mixed.potential_self_intersections, 1);
    EXPECT_EQ(mixed.warnings,
              (std::vector<std::string>{md::WARNING_TOPOLOGY_DEFERRED, md::WARNING_DEGENERATE,
                                        "Обнаружены потенциальные самопересечения (выборочная проверка)."}));
}

// The streamed pass must pick the same triangles as the in-memory search: with 12001 records it
// takes even positions, so a pair at 1 and 3 is missed and one at 0 and 2 is found.
TEST(StreamedReport, SamplesEveryStrideTriangle) {
    ScratchDir dir;
    for (const auto& [first, second, hits] : {std::tuple{1u, 3u, 0LL}, std::tuple{0u, 2u, 1LL}}) {
        auto m = tmesh::triangle_field(12001);
        tmesh::place_piercing(m, first, false);
        tmesh::place_piercing(m, second, true);
        tmesh::write_stl(dir.path / "f.stl", m.vertices, m.faces);
        const auto r = md::detail::large_binary_stl_report(dir.path / "f.stl", 12001);
        EXPECT_EQ(r.potential_self_intersections, hits) << first;
        EXPECT_TRUE(r.intersection_sampled);
    }
}

}  // namespace
