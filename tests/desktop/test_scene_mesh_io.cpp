// The scene's own STL and OBJ readers, the weld and the vertex normals, and OBJ faces that name
// vertices outside the list on their way through the scene.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "scene/scene_mesh_io.h"
#include "tests/mesh_fixture.h"
#include "tests/desktop/scene_fixture.h"

namespace murvane::scene {
namespace {

using test::RecordingScene;
using test_fixture::ScratchDir;

std::string write_file(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = (dir.path / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_float(std::string& out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(out, bits);
}

// A binary STL: header, count, records (normal (9, 9, 9), corners), then `extra` bytes.
std::string binary_stl(const std::vector<SoupTriangle>& triangles, std::uint32_t count, std::size_t extra = 0) {
    std::string out(80, 'h');
    put32(out, count);
    for (const SoupTriangle& t : triangles) {
        for (int i = 0; i < 3; ++i) put_float(out, 9.0f);
        for (const Point3& p : t)
            for (double c : p) put_float(out, static_cast<float>(c));
        out += std::string(2, '\0');
    }
    return out + std::string(extra, 'x');
}

// `count` separate unit triangles along X, triangle i at x = i.
std::vector<SoupTriangle> strip(std::size_t count) {
    std::vector<SoupTriangle> tris(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = static_cast<double>(i) * 2.0;
        tris[i] = {Point3{x, 0, 0}, Point3{x + 1, 0, 0}, Point3{x, 1, static_cast<double>(i % 7)}};
    }
    return tris;
}

}  // namespace

TEST(SceneMeshIO, DispatchAndBinaryStl) {
    ScratchDir dir;
    RecordingScene scene;
    SceneMeshIO& io = scene.mesh_io();
    const SoupTriangle tri{Point3{0, 0, 0}, Point3{2, 0, 1}, Point3{0, 3, -1}};

    // 134 bytes, count 1: three vertices, one face; the stored normal plays no part.
    const std::string one = write_file(dir, "MODEL.STL", binary_stl({tri}, 1));
    ASSERT_EQ(std::filesystem::file_size(one), 134u);
    LoadedMesh mesh = io.load_mesh_file(one);
    EXPECT_EQ(mesh.vertices, (std::vector<Point3>{{0, 0, 0}, {2, 0, 1}, {0, 3, -1}}));
    EXPECT_EQ(mesh.faces, (std::vector<MeshFace>{{0, 1, 2}}));
    EXPECT_EQ(scene.last_mesh_source_faces, 1);
    EXPECT_EQ(scene.last_mesh_preview_faces, 1);
    EXPECT_EQ(scene.last_mesh_bounds, (Box3{0, 0, -1, 2, 3, 1}));
    ASSERT_TRUE(scene.last_mesh_vertex_normals);
    EXPECT_EQ(scene.last_mesh_vertex_normals->size(), 3u);

    // Bytes after the table are ignored.
    EXPECT_EQ(io.load_stl(write_file(dir, "extra.stl", binary_stl({tri}, 1, 17))).faces.size(), 1u);

    // Count 0, a table shorter than its count, and an empty file go to the text road.
    struct Failure {
        std::string name, bytes, message;
    };
    const std::vector<Failure> failures = {
        {"zero.stl", binary_stl({tri}, 0), STL_NO_TRIANGLES_MESSAGE},
        {"short.stl", binary_stl({tri}, 2), STL_NO_TRIANGLES_MESSAGE},
        {"huge_count.stl", binary_stl({tri}, 0xffffffffu), STL_NO_TRIANGLES_MESSAGE},
        {"empty.stl", "", STL_NO_TRIANGLES_MESSAGE},
        {"mesh.ply", "ply", "Unsupported 3D format: .ply"},
        {"noext", "x", "Unsupported 3D format: "},
    };
    for (const Failure& f : failures) {
        scene.last_mesh_source_faces = 99;
        try {
            io.load_mesh_file(write_file(dir, f.name, f.bytes));
            ADD_FAILURE() << f.name;
        } catch (const errors::RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), f.message) << f.name;
        }
        // A failed STL load leaves the fields reset.
        if (f.name.ends_with(".stl")) {
            EXPECT_EQ(scene.last_mesh_source_faces, 0) << f.name;
            EXPECT_FALSE(scene.last_mesh_bounds) << f.name;
        }
    }
    EXPECT_THROW(io.load_mesh_file((dir.path / "missing.stl").string()), errors::FileNotFoundError);

    // A non-finite coordinate is read, then the weld refuses it.
    const SoupTriangle bad{Point3{0, 0, 0}, Point3{std::nan(""), 0, 0}, Point3{0, 1, 0}};
    EXPECT_THROW(io.load_stl(write_file(dir, "nan.stl", binary_stl({bad}, 1))), errors::ValueError);
}

TEST(SceneMeshIO, TextStlLinesAndGrouping) {
    ScratchDir dir;
    RecordingScene scene;
    SceneMeshIO& io = scene.mesh_io();
    struct Case {
        const char* name;
        std::string text;
        std::int64_t source, faces;
        Box3 box;
    };
    const std::vector<Case> cases = {
        // Shorter than 84 bytes; upper-case keyword.
        {"short", "VERTEX 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n", 1, 1, {0, 0, 0, 1, 1, 0}},
        // Four numbers, and numbers without spaces, are no vertex lines.
        {"not vertex lines",
         "solid s\nvertex 5 5 5 5\nvertex 1,2,3\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\r\n"
         "   vertex 1 0 0\r   vertex 0 1 0\n  endloop\nendsolid",
         1, 1, {0, 0, 0, 1, 1, 0}},
        // Seven readable lines: two triangles, the seventh point widens the bounds only.
        {"seven",
         "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\nvertex 1 0 1\nvertex 0 1 1\nvertex 9 9 9\n", 2, 2,
         {0, 0, 0, 9, 9, 9}},
        // An unreadable coordinate skips the line and regroups the rest across facets.
        {"regroup",
         "facet\nvertex 0 0 0\nvertex x 0 0\nvertex 1 0 0\nendfacet\nfacet\nvertex 0 1 0\nvertex 5 0 0\n"
         "vertex 6 0 0\nendfacet\n",
         1, 1, {0, 0, 0, 6, 1, 0}},
        // Two equal corners: counted as read, dropped as a face.
        {"degenerate", "vertex 0 0 0\nvertex 0 0 0\nvertex 0 1 0\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n", 2, 1,
         {0, 0, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        const LoadedMesh mesh = io.load_stl(write_file(dir, std::string(c.name) + ".stl", c.text));
        EXPECT_EQ(scene.last_mesh_source_faces, c.source) << c.name;
        EXPECT_EQ(static_cast<std::int64_t>(mesh.faces.size()), c.faces) << c.name;
        EXPECT_EQ(scene.last_mesh_preview_faces, c.faces) << c.name;
        EXPECT_EQ(scene.last_mesh_bounds, c.box) << c.name;
    }
    // The word for not-a-number is a readable coordinate; the weld then fails.
    EXPECT_THROW(io.load_stl(write_file(dir, "nan.stl", "vertex nan 0 0\nvertex 1 0 0\nvertex 0 1 0\n")),
                 errors::ValueError);
}

TEST(SceneMeshIO, SafeModeKeepStride) {
    EXPECT_EQ(keep_stride(250000, 250000), 1);
    EXPECT_EQ(keep_stride(250001, 250000), 2);
    EXPECT_EQ(keep_stride(500001, 250000), 3);
    EXPECT_EQ(keep_stride(1000000, 250000), 4);
    EXPECT_EQ(keep_stride(1000000, std::nullopt), 1);

    ScratchDir dir;
    RecordingScene scene;
    scene.max_mesh_preview_faces = SAFE_MODE_MESH_FACE_LIMIT;
    const std::vector<SoupTriangle> tris = strip(1000000);
    const LoadedMesh mesh = scene.mesh_io().load_stl(write_file(dir, "million.stl", binary_stl(tris, 1000000)));
    EXPECT_EQ(scene.last_mesh_source_faces, 1000000);
    EXPECT_EQ(mesh.faces.size(), 250000u);
    // Triangles 0, 4, 8, ...: the second kept face is triangle 4.
    EXPECT_EQ(mesh.vertices[static_cast<std::size_t>(mesh.faces[1][2])], (Point3{8, 1, 4}));
    // Bounds over all 3 000 000 corners, the last triangle included.
    EXPECT_EQ(scene.last_mesh_bounds, (Box3{0, 0, 0, 1999999, 1, 6}));

    // Text road: the stride comes from the vertex-line estimate.
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "vertex " + std::to_string(i * 2) + " 0 0\nvertex " + std::to_string(i * 2 + 1) + " 0 0\nvertex " +
                std::to_string(i * 2) + " 1 0\n";
    scene.max_mesh_preview_faces = 5;
    EXPECT_EQ(scene.mesh_io().load_stl(write_file(dir, "text.stl", text)).faces.size(), 4u);  // stride 3
    scene.max_mesh_preview_faces.reset();
    EXPECT_EQ(scene.mesh_io().load_stl(write_file(dir, "text.stl", text)).faces.size(), 12u);
}

TEST(SceneMeshIO, WeldCellsAndNormals) {
    EXPECT_TRUE(weld_mesh_vertices({}).vertices.empty());
    // Ties of the cell quotient go to the even cell: 1.25 -> 2 and 1.75 -> 4 apart; 1.75 and
    // 1.8 (3.6 -> 4) together, at their mean.
    const LoadedMesh ties = weld_mesh_vertices(
        {{Point3{1.25, 0, 0}, Point3{1.75, 0, 0}, Point3{0, 5, 0}}, {Point3{1.8, 0, 0}, Point3{0, 5, 0}, Point3{0, 0, 5}}},
        0.5);
    ASSERT_EQ(ties.vertices.size(), 4u);
    EXPECT_NEAR(ties.vertices[1][0], 1.775, 1e-12);
    EXPECT_EQ(ties.faces, (std::vector<MeshFace>{{0, 1, 2}, {1, 2, 3}}));

    // Default cell 1e-6 for a small mesh: 0.4e-6 and 0.6e-6 apart, 0.6e-6 and 1.4e-6 merged.
    const LoadedMesh fine = weld_mesh_vertices(
        {{Point3{0.4e-6, 0, 0}, Point3{0.6e-6, 0, 0}, Point3{0, 1, 0}}, {Point3{1.4e-6, 0, 0}, Point3{0, 1, 0}, Point3{0, 0, 1}}});
    ASSERT_EQ(fine.vertices.size(), 4u);
    EXPECT_NEAR(fine.vertices[1][0], 1.0e-6, 1e-18);

    // Same corners twice: two identical faces; reversed winding turns the normal.
    const SoupTriangle up{Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}};
    const LoadedMesh twice = weld_mesh_vertices({up, up});
    EXPECT_EQ(twice.vertices, (std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(twice.faces, (std::vector<MeshFace>{{0, 1, 2}, {0, 1, 2}}));
    for (const Point3& n : compute_vertex_normals(twice.vertices, twice.faces)) EXPECT_EQ(n, (Point3{0, 0, 1}));
    for (const Point3& n : compute_vertex_normals(twice.vertices, {{0, 2, 1}})) EXPECT_EQ(n, (Point3{0, 0, -1}));

    // Out-of-range, two-index-like and cancelling faces are skipped; unused vertices point up.
    const std::vector<Point3> five = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 2}, {3, 3, 3}};
    const auto normals = compute_vertex_normals(five, {{0, 1, 7}, {-1, 0, 1}, {0, 1, 2}, {0, 2, 1}, {3, 3, 4}});
    ASSERT_EQ(normals.size(), 5u);
    for (const Point3& n : normals) EXPECT_EQ(n, (Point3{0, 0, 1}));

    // A cell beyond 64 bits or infinite is an error, never a cast.
    EXPECT_THROW(weld_mesh_vertices({{Point3{1e10, 0, 0}, Point3{0, 1, 0}, Point3{0, 0, 1}}}, 1e-9), errors::OverflowError);
    EXPECT_THROW(weld_mesh_vertices({{Point3{INFINITY, 0, 0}, Point3{0, 1, 0}, Point3{0, 0, 1}}}), errors::ValueError);
}

TEST(SceneMeshIO, ObjLinesReferencesAndStride) {
    ScratchDir dir;
    RecordingScene scene;
    SceneMeshIO& io = scene.mesh_io();
    const std::string five_v = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 0 0 1\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<MeshFace> faces;
        std::size_t vertices;
    };
    const std::vector<Case> cases = {
        {"fields", "v 1 2\nv 0 0 0 9\nv 1 x 3\nV 7 7 7\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2\nf 1 2 x 4\n", {{0, 1, 3}}, 4},
        {"slashes", five_v + "f 1/1/1 2//2 3/3\nf /1 2 3\nf 1 2 3 # c\n", {{0, 1, 2}, {0, 1, 2}}, 5},
        {"relative", five_v + "f -3 -2 -1\n", {{2, 3, 4}}, 5},
        {"relative early", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 5 5 5\nv 6 6 6\n", {{0, 1, 2}}, 5},
        {"zero and forward", "f 1 2 5\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\nf 1 1 2\n", {{0, 1, 4}, {-1, 0, 1}, {0, 0, 1}}, 3},
        {"quad and pentagon", five_v + "f 1 2 4 3\nf 1 2 3 4 5\n", {{0, 1, 3}, {0, 3, 2}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, 5},
        {"bom", "\xEF\xBB\xBFv 9 9 9\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {{0, 1, 2}}, 3},
    };
    for (const Case& c : cases) {
        const LoadedMesh mesh = io.load_mesh_file(write_file(dir, std::string(c.name) + ".OBJ", c.text));
        EXPECT_EQ(mesh.faces, c.faces) << c.name;
        EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.name;
        EXPECT_EQ(scene.last_mesh_source_faces, static_cast<std::int64_t>(c.faces.size())) << c.name;
        ASSERT_TRUE(scene.last_mesh_vertex_normals) << c.name;
        EXPECT_EQ(scene.last_mesh_vertex_normals->size(), c.vertices) << c.name;
    }
    for (const char* text : {"", "v 0 0 0\nv 1 0 0\n", "# nothing\nvn 0 0 1\n"}) {
        try {
            io.load_obj(write_file(dir, "none.obj", text));
            ADD_FAILURE() << text;
        } catch (const errors::RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), OBJ_NO_FACES_MESSAGE);
        }
    }
    // Bounds over every vertex, used or not; safe mode keeps triangles 0, 3, 6, ... of 600 000.
    std::string big = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv -5 -5 -5\n";
    for (int i = 0; i < 300000; ++i) big += "f 1 2 3 3\n";
    scene.max_mesh_preview_faces = SAFE_MODE_MESH_FACE_LIMIT;
    const LoadedMesh thinned = io.load_obj(write_file(dir, "big.obj", big));
    EXPECT_EQ(scene.last_mesh_source_faces, 600000);
    EXPECT_EQ(thinned.faces.size(), 200000u);
    EXPECT_EQ(thinned.faces[1], (MeshFace{0, 2, 2}));  // triangle 3: the second of polygon 2
    EXPECT_EQ(scene.last_mesh_bounds, (Box3{-5, -5, -5, 1, 1, 0}));
}

TEST(SceneMeshIO, ObjFaceOutsideTheVerticesLoadsAndIsSkipped) {
    ScratchDir dir;
    RecordingScene scene;
    const std::string path = write_file(dir, "zero.obj",
                                        "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nf 0 1 2\nf 1 2 3\nf 1 3 4\nf 2 3 9\n");
    scene.add_model_file(path);
    ASSERT_TRUE(scene.has_model(path)) << scene.model_message;
    const SceneModel& model = *scene.models[0];
    EXPECT_EQ(model.faces.size(), 4u);
    ASSERT_TRUE(model.corner_normals);
    ASSERT_EQ(model.corner_normals->size(), 36u);
    for (std::size_t i : {0u, 3u}) {  // the faces that name vertex -1 and 8
        for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ((*model.corner_normals)[9 * i + k], 0.0f);
    }
    EXPECT_EQ((*model.corner_normals)[9 * 1 + 2], 1.0f);
    ASSERT_TRUE(model.surface_points);
    EXPECT_EQ(model.surface_points->size(), 14u);
    for (const MeshEdge& e : *model.feature_edges) {
        EXPECT_GE(e[0], 0);
        EXPECT_LT(e[1], 4);
    }
}

}  // namespace murvane::scene
