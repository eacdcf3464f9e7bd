// Compact mesh store: placed copies and plane sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/compact_mesh.h"
#include "core/mesh_slicer.h"
#include "tests/core/compact_mesh_test_support.h"
#include "tests/mesh_fixture.h"

namespace fs = std::filesystem;
using namespace murvane;
using namespace murvane::compact_mesh;
using namespace murvane::compact_mesh_test;

namespace {

// A single point is moved relative to the pivot of the given bounds and put back with the pivot's
// height at zero. The call knows nothing of the other corners, so it cannot lift a turned model
// onto z = 0.
std::array<float, 3> place_point(std::array<float, 3> p, const Bounds& b, const mesh_spec::MeshSpec& spec) {
    const auto out = detail::rotate_scaled(p, b, spec);
    return {out[0], out[1], out[2]};
}

// The case name goes into the message because a whole table of cases shares this check. The 1e-5
// tolerance covers float rounding, for instance in turns, where the computed cosine of 90 degrees
// is not exactly zero.
void expect_near3(std::array<float, 3> got, std::array<float, 3> want, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " axis " << i;
}

}  // namespace

TEST(CompactPlacement, PointRules) {
    // The pivot is the middle of x and y but the bottom of z. With scale 2, the corner (15, 30,
    // 12) lies (5, 10, 10) from it, grows to (10, 20, 20) and lands on (20, 40, 20), since x and y
    // get the pivot back and z does not.
    const Bounds b{5, 10, 2, 15, 30, 12};  // pivot (10, 20, 2)
    struct Case {
        const char* what;
        void (*set)(mesh_spec::MeshSpec&);
        std::array<float, 3> in, out;
    };
    // An x factor at or near zero is held at 0.001 with its sign kept, so the width does not
    // collapse: 5 from the pivot becomes 10 + 0.005 = 10.005, or 9.995 when the sign is negative.
    // "x then z" pins the turn order: Z first would carry (1, 0, 0) up to z = 1.
    const Case cases[] = {
        {"identity", [](mesh_spec::MeshSpec&) {}, {5, 10, 2}, {5, 10, 0}},
        {"scale 2", [](mesh_spec::MeshSpec& s) { s.scale = 2; }, {15, 30, 12}, {20, 40, 20}},
        {"mirror x", [](mesh_spec::MeshSpec& s) { s.scale_x = -1; }, {5, 10, 2}, {15, 10, 0}},
        {"scale_x 0", [](mesh_spec::MeshSpec& s) { s.scale_x = 0; }, {15, 10, 2}, {10.005f, 10, 0}},
        {"scale_x 0 with negative scale",
         [](mesh_spec::MeshSpec& s) {
             s.scale_x = 0;
             s.scale = -1;
         },
         {15, 10, 2}, {9.995f, 30, 0}},
        {"scale_x tiny negative", [](mesh_spec::MeshSpec& s) { s.scale_x = -0.0005; }, {15, 10, 2}, {9.995f, 10, 0}},
        {"scale -2 on x", [](mesh_spec::MeshSpec& s) { s.scale = -2; }, {11, 20, 2}, {8, 20, 0}},
        {"rotate z 90", [](mesh_spec::MeshSpec& s) { s.rotate_z = 90; }, {11, 20, 2}, {10, 21, 0}},
        {"x then z",
         [](mesh_spec::MeshSpec& s) {
             s.rotate_x = 90;
             s.rotate_z = 90;
         },
         {11, 20, 2}, {10, 21, 0}},
        {"offset and move",
         [](mesh_spec::MeshSpec& s) {
             // Offset and move add up on top of the restored pivot: 10 + 100 + 1 = 111 and 20 +
             // 200 + 2 = 222.
             s.offset = {100, 200};
             s.move_x = 1;
             s.move_y = 2;
         },
         {10, 20, 3}, {111, 222, 1}},
    };
    for (const Case& c : cases) {
        mesh_spec::MeshSpec spec;
        c.set(spec);
        expect_near3(place_point(c.in, b, spec), c.out, c.what);
    }
    // X then Y: (1, 0, 0) stays on X through the X turn, then goes to -Z.
    mesh_spec::MeshSpec spec;
    // This spec is kept for the next check, so the X turn stays in force when rotate_y is added.
    // Alone it sends (0, 1, 0) to (0, 0, 1), hence height 1.
    spec.rotate_x = 90;
    expect_near3(place_point({10, 21, 2}, b, spec), {10, 20, 1}, "x alone");
    spec.rotate_y = 90;
    // Height -1 is correct for a lone point; lifting the model to zero happens when the whole mesh
    // is prepared. Turning about Y first would give (10, 21, 0) instead.
    expect_near3(place_point({11, 20, 2}, b, spec), {10, 20, -1}, "x then y");
    // The input is not changed.
    const std::vector<float> in{11, 20, 2};
    (void)detail::rotate_scaled(in, b, spec);
    EXPECT_EQ(in, (std::vector<float>{11, 20, 2}));
}

// Prepared copies go into a folder of their own, apart from the model files written to the scratch
// directory. That is what lets a test use is_empty(temp_root()) to prove that no copy was left
// behind.
struct PlacedCase : CacheCase {
    fs::path temp_root() const { return scratch.path / "mesh_slice_temp"; }
    // The fixed budget of 2048 gives chunks of 350000 triangles, so the models prepared through
    // this helper fit in one chunk. A test that needs smaller chunks calls
    // prepare_transformed_mesh itself or lowers chunk_triangles afterwards.
    PreparedCompactMesh prepare(const CompactTriangleSource& src, const mesh_spec::MeshSpec& spec,
                                const ProgressCallback& progress = {}, const cancel::CancelFlag* flag = nullptr) {
        return prepare_transformed_mesh(src, spec, temp_root(), 2048, progress, flag);
    }
    // Placement of the store against the in-memory route, bounds and corner by corner.
    void check_same_placement(const fs::path& file);
};

TEST_F(PlacedCase, PreparedTables) {
    const fs::path file = scratch.path / "box.stl";
    test_fixture::write_box_stl(file, {5, 10, 2}, {15, 30, 12});
    const auto src = build(file);
    struct Case {
        const char* what;
        void (*set)(mesh_spec::MeshSpec&);
        Bounds bounds;
    };
    // Half sizes 5 and 10 double about the pivot (10, 20), so x runs from 0 to 20 and y from 0 to
    // 40. Mirroring z puts the box at -10 to 0; it is lifted to start at 0 first, and move_z then
    // raises it to 50 to 60.
    const Case cases[] = {
        {"no keys", [](mesh_spec::MeshSpec&) {}, {5, 10, 0, 15, 30, 10}},
        {"scale 2", [](mesh_spec::MeshSpec& s) { s.scale = 2; }, {0, 0, 0, 20, 40, 20}},
        {"upside down, move_z 50",
         [](mesh_spec::MeshSpec& s) {
             s.scale_z = -1;
             s.move_z = 50;
         },
         {5, 10, 50, 15, 30, 60}},
    };
    for (const Case& c : cases) {
        mesh_spec::MeshSpec spec;
        c.set(spec);
        std::vector<std::pair<int, std::string>> reports;
        // Declared inside the loop so that each round destroys its copy, also when the round ends
        // by continue. The empty-folder check after the loop relies on this.
        PreparedCompactMesh placed = prepare(src, spec, [&](int v, const std::string& l) { reports.emplace_back(v, l); });
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(placed.bounds[i], c.bounds[i], 1e-5) << c.what << " " << i;
        EXPECT_EQ(placed.face_count, 12);
        EXPECT_EQ(placed.chunk_triangles, 350000);
        EXPECT_EQ(placed.transformed_path.parent_path().parent_path(), temp_root());
        EXPECT_EQ(placed.transformed_path.parent_path().filename().string().rfind("slice_mesh_", 0), 0u);
        // Twelve faces fit in one chunk, so the transform reports once and the range pass once.
        // The ASSERT stops the test before a shorter list is indexed.
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0], std::make_pair(30, std::string("Трансформация: 12 / 12 граней")));
        EXPECT_EQ(reports[1], std::make_pair(95, std::string("Подготовка сечений: 12 / 12 граней")));
        // The range table holds each face's lowest and highest z.
        const TableView tris = placed.triangles();
        const TableView ranges = placed.z_ranges();
        ASSERT_EQ(ranges.rows(), 12);
        for (std::int64_t i = 0; i < 12; ++i) {
            const float* t = tris.row(i);
            // Exact equality is required: the ranges must come from the stored, already placed
            // floats. A range off by one rounding step could make a cut skip a face that just
            // touches the plane.
            EXPECT_EQ(ranges.row(i)[0], std::min({t[2], t[5], t[8]}));
            EXPECT_EQ(ranges.row(i)[1], std::max({t[2], t[5], t[8]}));
        }
        if (c.set != cases[0].set) continue;
        // Same face and corner order as the source.
        const TableView source_rows = src.open();
        for (std::int64_t i = 0; i < 12; ++i) {
            for (int k = 0; k < 9; ++k) {
                // Without keys x and y keep their values and z drops by the source's lowest
                // height, 2, so heights 2 and 12 become 0 and 10.
                EXPECT_EQ(tris.row(i)[k], source_rows.row(i)[k] - (k % 3 == 2 ? 2.0f : 0.0f));
            }
        }
    }
    // Every placed copy removed its folder when it went out of scope.
    EXPECT_TRUE(fs::is_empty(temp_root()));
}

TEST_F(PlacedCase, SamePlacementAsTheInMemoryRoute) {
    test_fixture::write_box_stl(scratch.path / "box.stl", {-3, 4, 1}, {17, 9, 31});
    // The same box as OBJ with a far vertex no face uses and an unreadable one: neither may
    // reach the bounds or the placement.
    write_text(scratch.path / "stray.obj",
               "v -3 4 1\nv 17 4 1\nv 17 9 1\nv -3 9 1\nv 0 0 99999\nv -3 4 31\nv 17 4 31\nv 17 9 31\n"
               "v -3 9 31\nv 1 nan 2\n"
               "f 1 3 2\nf 1 4 3\nf 6 7 8\nf 6 8 9\nf 1 2 7\nf 1 7 6\nf 2 3 8\nf 2 8 7\nf 3 4 9\n"
               "f 3 9 8\nf 4 1 6\nf 4 6 9\n");
    for (const char* name : {"box.stl", "stray.obj"}) {
        SCOPED_TRACE(name);
        check_same_placement(scratch.path / name);
    }
}

void PlacedCase::check_same_placement(const fs::path& file) {
    const auto src = build(file);
    // Checked before placing because the pivot comes from these bounds. The unused vertex (0, 0,
    // 99999) would pull the lowest y from 4 to 0 and so move the pivot's y from 6.5 to 4.5.
    EXPECT_EQ(src.bounds, (Bounds{-3, 4, 1, 17, 9, 31}));
    const mesh_slicer::Mesh mesh = mesh_slicer::load_mesh(file);
    const TableView rows = src.open();
    // An uneven, mirrored scale followed by three turns does not commute, so a route that applies
    // the steps in another order ends up with different corners.
    mesh_spec::MeshSpec spec;
    spec.offset = {12.5, -3};
    spec.move_x = 4;
    spec.move_y = -7;
    spec.move_z = 2.5;
    spec.scale = 1.5;
    spec.scale_y = -0.5;
    spec.rotate_x = 30;
    spec.rotate_y = -45;
    spec.rotate_z = 120;
    PreparedCompactMesh placed = prepare(src, spec);
    // This route gets only the vertices and the spec, so it must find the pivot from the list
    // itself. The bounds agree only if both routes arrive at the same pivot and the same lift.
    const auto expected = mesh_slicer::transform_vertices(mesh.vertices, spec);
    const auto want = mesh_slicer::bounds(expected);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(placed.bounds[i], want[i], 1e-4) << i;
    // Corner by corner: each placed corner is the in-memory placement of the same source corner.
    const TableView tris = placed.triangles();
    for (std::int64_t f = 0; f < placed.face_count; ++f) {
        for (int c = 0; c < 3; ++c) {
            const float* p = rows.row(f) + 3 * c;
            // The search is by exact value, which works because the box has whole-number
            // coordinates that a float holds exactly. Repeated corners do no harm: equal input is
            // placed alike.
            const auto it = std::find(mesh.vertices.begin(), mesh.vertices.end(), Vec3{p[0], p[1], p[2]});
            // Without a match the index below would lie one past the end of expected. The ASSERT
            // leaves only this helper, so the caller still goes on to the next model.
            ASSERT_NE(it, mesh.vertices.end());
            const Vec3& e = expected[static_cast<std::size_t>(it - mesh.vertices.begin())];
            EXPECT_NEAR(tris.row(f)[3 * c], e.x, 1e-4);
            EXPECT_NEAR(tris.row(f)[3 * c + 1], e.y, 1e-4);
            EXPECT_NEAR(tris.row(f)[3 * c + 2], e.z, 1e-4);
        }
    }
}

TEST_F(PlacedCase, CloseAndCancel) {
    const fs::path file = scratch.path / "box.stl";
    test_fixture::write_box_stl(file, {0, 0, 0}, {10, 10, 10});
    const auto src = build(file);
    PreparedCompactMesh placed = prepare(src, {});
    const fs::path folder = placed.transformed_path.parent_path();
    EXPECT_TRUE(fs::exists(placed.z_ranges_path));
    placed.close();
    EXPECT_FALSE(fs::exists(folder));
    // A second close must be harmless, because the destructor still runs on this already closed
    // object.
    placed.close();

    cancel::CancelFlag flag;
    flag.set();
    // The flag is set before the call, so prepare has to throw and leave no folder of its own. The
    // first copy is closed by now, so the root must be empty.
    EXPECT_THROW(prepare(src, {}, {}, &flag), CompactMeshCancelled);
    EXPECT_TRUE(fs::is_empty(temp_root()));
    PreparedCompactMesh again = prepare(src, {});
    EXPECT_THROW(segments_at_plane(again, 5.0, &flag), CompactMeshCancelled);
}

// Three of the nine faces give a segment. The short one is cut at (0.0025, 0) and (0, 0.0025),
// about 0.0035 apart, and is dropped for being under 0.01. Touching the plane at one vertex or
// lying in it gives nothing, while an edge in the plane counts here with its third vertex below.
TEST_F(PlacedCase, PlaneCutTable) {
    // Plane z = 5; a first face reaching z = 0 keeps the file's heights.
    const std::vector<Tri> faces = {
        {0, 0, 0, 10, 0, 10, 0, 10, 10},        // crossing: (5, 0) -> (0, 5)
        {0, 0, 6, 1, 0, 7, 0, 1, 8},            // wholly above
        {0, 0, 5.0000005f, 1, 0, 6, 0, 1, 6},   // lowest vertex just above: candidate, no segment
        {0, 0, 5, 1, 0, 6, 0, 1, 6},            // one vertex on the plane, the rest above
        {0, 0, 5, 10, 0, 0, 10, 10, 10},        // vertex on plane, opposite edge crossing
        {0, 0, 5, 10, 0, 5, 5, 5, 0},           // an edge in the plane
        {0, 0, 5, 1, 0, 5, 0, 1, 5},            // lying in the plane
        {0, 0, 4, 0.005f, 0, 6, 0, 0.005f, 6},  // crossing shorter than 0.01 mm
        {0, 0, 0, 1, 0, 0, 0, 1, 4.999998f},    // wholly below by more than the tolerance
    };
    const fs::path file = scratch.path / "cut.stl";
    write_binary_stl(file, faces);
    // The source is a temporary that dies at the end of this statement, so the prepared mesh must
    // be able to work without it.
    PreparedCompactMesh placed = prepare(build(file), {});
    const std::vector<Segment2> got = segments_at_plane(placed, 5.0);
    // Segments come in face order, with a fixed direction. The middle one starts at the vertex on
    // the plane, (0, 0), and meets the edge from (10, 0, 0) to (10, 10, 10) halfway, at (10, 5).
    const std::vector<std::array<double, 4>> expected = {{5, 0, 0, 5}, {0, 0, 10, 5}, {10, 0, 0, 0}};
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].a.x, expected[i][0], 1e-6) << i;
        EXPECT_NEAR(got[i].a.y, expected[i][1], 1e-6) << i;
        EXPECT_NEAR(got[i].b.x, expected[i][2], 1e-6) << i;
        EXPECT_NEAR(got[i].b.y, expected[i][3], 1e-6) << i;
    }
    // A plane above the highest vertex, at 10, gives an empty list and no error.
    EXPECT_TRUE(segments_at_plane(placed, 50.0).empty());
}

TEST_F(PlacedCase, CutDoesNotDependOnChunksOrIndex) {
    // Enough faces for several index blocks on several threads.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(0.0f, 100.0f);
    std::vector<Tri> faces(90000);
    for (Tri& t : faces) {
        for (float& v : t) v = coord(rng);
    }
    const fs::path file = scratch.path / "random.stl";
    write_binary_stl(file, faces);
    const CompactTriangleSource placed_source = build(file);
    PreparedCompactMesh placed = prepare(placed_source, {});
    // The comparison is exact and in order: the routes must agree on the arithmetic, on the
    // sequence of segments and on their direction.
    auto same = [](const std::vector<Segment2>& a, const std::vector<Segment2>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].a != b[i].a || a[i].b != b[i].b) return false;
        }
        return true;
    };
    EXPECT_FALSE(placed.bin_faces.empty());
    // Every band lists its faces once each, ascending; every face is listed.
    std::vector<char> listed(faces.size(), 0);
    // bin_start holds one entry more than there are bands: band b owns bin_faces from bin_start[b]
    // up to, but not including, bin_start[b + 1]. A face may appear in several bands, so listed
    // marks faces and does not count them.
    for (std::size_t b = 0; b + 1 < placed.bin_start.size(); ++b) {
        for (std::int64_t k = placed.bin_start[b]; k < placed.bin_start[b + 1]; ++k) {
            listed[placed.bin_faces[static_cast<std::size_t>(k)]] = 1;
            if (k > placed.bin_start[b]) {
                // Strictly less proves two rules at once: ascending order and no repeats within a
                // band.
                ASSERT_LT(placed.bin_faces[static_cast<std::size_t>(k - 1)], placed.bin_faces[static_cast<std::size_t>(k)]) << b;
            }
        }
    }
    EXPECT_EQ(std::count(listed.begin(), listed.end(), 1), static_cast<std::ptrdiff_t>(faces.size()));
    for (double z : {0.0, 10.0, 37.25, 90.0, 100.0, -1.0}) {
        // Band lists, then index blocks in chunks of 1000, then a plain scan of fresh maps in
        // chunks of 7 rows: the same segments.
        const auto with_bands = segments_at_plane(placed, z);
        // Inner heights must give many segments, or three empty lists would agree without proving
        // anything.
        if (z > 0.0 && z < 100.0) {
            EXPECT_GT(with_bands.size(), 1000u);
        }
        // The move hands the same placed data from one variant to the next. With bin_start cleared
        // the band lists are out of use, and 90000 faces in chunks of 1000 make 90 chunks.
        PreparedCompactMesh blocks = std::move(placed);
        blocks.bin_start.clear();
        blocks.chunk_triangles = 1000;
        const auto with_blocks = segments_at_plane(blocks, z);
        PreparedCompactMesh plain = std::move(blocks);
        // Dropping the block ranges and both kept maps forces the plain scan. Chunks of 7 do not
        // divide 90000 evenly: 12857 full ones leave a single face for the last, so a short final
        // chunk is covered too.
        plain.block_z_ranges.clear();
        plain.cut_triangles.reset();
        plain.cut_ranges.reset();
        plain.chunk_triangles = 7;
        const auto scanned = segments_at_plane(plain, z);
        EXPECT_TRUE(same(with_bands, scanned)) << z;
        EXPECT_TRUE(same(with_blocks, scanned)) << z;
        // The move emptied placed, so the next height needs a new copy. The old one lives on in
        // plain until this round ends, so the two copies must not share a folder.
        placed = prepare(placed_source, {});
    }
}

// A model larger than one chunk is read again chunk by chunk for its band lists: the same lists as
// when every range is at hand.
TEST_F(PlacedCase, BandListsDoNotDependOnChunks) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(0.0f, 100.0f);
    std::uniform_real_distribution<float> step(-0.5f, 0.5f);
    std::vector<Tri> faces(160000);  // two chunks at a 100 MB budget; small faces, many bands
    for (Tri& t : faces) {
        const float x = coord(rng), y = coord(rng), z = coord(rng);
        // A face spans at most 1 in z, because both other corners lie within 0.5 of the first, so
        // it reaches only a small part of the height.
        t = {x, y, z, x + 1, y + step(rng), z + step(rng), x + step(rng), y + 1, z + step(rng)};
    }
    const fs::path file = scratch.path / "random.stl";
    write_binary_stl(file, faces);
    const CompactTriangleSource source = build(file);
    const PreparedCompactMesh whole = prepare_transformed_mesh(source, {}, temp_root(), 2048);
    const PreparedCompactMesh chunked = prepare_transformed_mesh(source, {}, temp_root(), 100);
    // Makes sure the small budget really splits the model; otherwise both runs would take the
    // one-chunk route and the comparison would be empty.
    ASSERT_LT(chunked.chunk_triangles, static_cast<std::int64_t>(faces.size()));
    ASSERT_GT(whole.bin_start.size(), 50u);
    // Origin and width must match exactly, so they have to come from the whole model's heights and
    // not from the first chunk's. Any shift would move faces into other bands.
    EXPECT_EQ(chunked.bin_z0, whole.bin_z0);
    EXPECT_EQ(chunked.bin_width, whole.bin_width);
    EXPECT_EQ(chunked.bin_start, whole.bin_start);
    EXPECT_TRUE(chunked.bin_faces == whole.bin_faces);
}
