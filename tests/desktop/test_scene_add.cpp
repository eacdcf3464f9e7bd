// Adding models to the scene: prepared previews, drawings and meshes by path, and the failures
// that must leave the scene as it was.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/dxf_import.h"
#include "scene/scene_mesh_io.h"
#include "tests/mesh_fixture.h"
#include "tests/desktop/scene_fixture.h"

namespace murvane::scene {
namespace {

using test::RecordingScene;
using test_fixture::ScratchDir;

// Returns a string because the scene identifies models by path text, and the tests compare that
// same text later.
std::string file(const ScratchDir& dir, const std::string& name) { return (dir.path / name).string(); }

// Binary mode keeps line ends and control bytes exactly as given on every platform. The stream
// closes when the function returns, so the file is complete before a test loads it.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Which optional keys a record carries.
std::vector<bool> present_keys(const SceneModel& m) {
    // The order is fixed, so two records can be compared as whole vectors. The result tells
    // whether a value is present, not what it is; corner_normals is a pointer and is therefore
    // tested against null.
    return {m.kind.has_value(),           m.vertex_normals.has_value(), m.feature_edges.has_value(),
            m.corner_normals != nullptr,  m.source_faces.has_value(),   m.preview_faces.has_value(),
            m.surface_points.has_value(), m.mesh_bounds.has_value(),    m.bounds.has_value(),
            m.visible.has_value(),        m.auto_placed.has_value()};
}

TEST(SceneAdd, PreparedMeshBecomesAPlacedActiveRecord) {
    RecordingScene scene;
    mesh_preview_cache::PreviewMesh preview = test::box_preview("/models/part.stl", {0, 0, 10, 200, 100, 60});
    // A source count above the 12 faces held makes the record look reduced, which brings the
    // "preview: 12/400 faces" part into the message.
    preview.source_faces = 400;
    // The address is taken before the move. Moving a vector keeps its heap buffer, so finding the
    // same address in the record later proves that the normals were not copied.
    const float* normals = preview.corner_normals.data();
    SceneModel& record = scene.add_prepared_mesh(std::move(preview));

    ASSERT_EQ(scene.models.size(), 1u);
    EXPECT_EQ(&record, scene.models[0].get());
    EXPECT_EQ(record.kind, "stl");
    EXPECT_EQ(record.mesh_bounds, (Box3{0, 0, 10, 200, 100, 60}));
    EXPECT_EQ(record.bounds, (XYBounds{0, 0, 200, 100}));
    EXPECT_EQ(record.total_points, 8);
    EXPECT_EQ(record.source_faces, 400);
    EXPECT_EQ(record.preview_faces, 12);
    // Each of the 12 faces gives 7 samples: three corners, three edge midpoints and the centre, so
    // 12 * 7 = 84.
    EXPECT_EQ(record.surface_points->size(), 84u);
    EXPECT_EQ(record.corner_normals->data(), normals);  // handed over, not copied
    EXPECT_TRUE(record.auto_placed.value_or(false));
    EXPECT_EQ(record.user_move_z, 0.0);  // the base already lands on the bed
    // The 200 by 100 footprint is centred on (1500, 1250): x runs from 1500 - 100 to 1500 + 100
    // and y from 1250 - 50 to 1250 + 50.
    EXPECT_EQ(record.display_bounds, (XYBounds{1400, 1200, 1600, 1300}));

    EXPECT_EQ(scene.active_model_path, "/models/part.stl");
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{"/models/part.stl"}));
    EXPECT_EQ(scene.model_message, "STL: part.stl | vertices: 8 | faces: 400 | preview: 12/400 faces");
    EXPECT_EQ(scene.display_bounds, (XYBounds{1400, 1200, 1600, 1300}));
    EXPECT_NEAR(scene.zoom, 0.8, 1e-12);
    // Placing, activating, refitting and setting the message together cost one repaint.
    EXPECT_EQ(scene.repaints, 1);

    // The same path again: the existing record stays as it was; the closing calls still run.
    record.user_move_x = 25.0;
    // Zoom and active model are disturbed first, so the values checked below must come from the
    // second add.
    scene.zoom = 3.0;
    scene.clear_active_model(false);
    // The box has another size on purpose: if it replaced the record, mesh_bounds would become the
    // unit cube and the user's move would be lost.
    SceneModel& again = scene.add_prepared_mesh(test::box_preview("/models/part.stl", {0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(&again, &record);
    EXPECT_EQ(scene.models.size(), 1u);
    EXPECT_EQ(again.mesh_bounds, (Box3{0, 0, 10, 200, 100, 60}));
    EXPECT_EQ(again.user_move_x, 25.0);
    EXPECT_EQ(scene.active_model_path, "/models/part.stl");
    EXPECT_NEAR(scene.zoom, 0.8, 1e-12);
}

// The active model and the selection are separate state. Activating a model fills the selection
// only when that is empty, so the active model may lie outside the selection.
TEST(SceneAdd, ActivationRules) {
    RecordingScene scene;
    scene.add_prepared_mesh(test::box_preview("a.stl", {0, 0, 0, 10, 10, 10}));
    // make_active false: placed and bounded, selection and active model untouched.
    scene.add_prepared_mesh(test::box_preview("b.stl", {0, 0, 0, 10, 10, 10}), false);
    EXPECT_EQ(scene.active_model_path, "a.stl");
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{"a.stl"}));
    EXPECT_TRUE(scene.models[1]->auto_placed.value_or(false));
    EXPECT_TRUE(scene.models[1]->display_bounds);
    // With a selection, a new active model leaves it as it is.
    scene.add_prepared_mesh(test::box_preview("c.stl", {0, 0, 0, 10, 10, 10}));
    EXPECT_EQ(scene.active_model_path, "c.stl");
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{"a.stl"}));
    // After a clear, the next active model is the only selected one.
    scene.clear_scene();
    // clear_scene() emptied the selection as well, so d.stl meets the same conditions as the very
    // first model.
    scene.add_prepared_mesh(test::box_preview("d.stl", {0, 0, 0, 10, 10, 10}));
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{"d.stl"}));
}

TEST(SceneAdd, FilesByPathDrawingsAndMeshes) {
    ScratchDir dir;
    // The upper-case extensions here and on the mesh check that the format is recognised
    // regardless of case, while the messages keep the file name as written.
    const std::string drawing = file(dir, "Wall.DXF");
    test::write_dxf(drawing, {{{0, 0}, {100, 0}, {100, 50}, {0, 50}}}, true);
    const std::string mesh = file(dir, "Box.STL");
    test_fixture::write_box_stl(mesh, {0, 0, 0}, {30, 20, 10});

    RecordingScene scene;
    scene.add_model_file(drawing);
    ASSERT_TRUE(scene.has_model(drawing));
    const SceneModel& d = *scene.models[0];
    EXPECT_EQ(d.kind, "dxf");
    EXPECT_EQ(d.contours.size(), 1u);
    EXPECT_EQ(d.bounds, (XYBounds{0, 0, 100, 50}));
    // The closed contour repeats its first point at the end, so four corners count as five points.
    EXPECT_EQ(d.total_points, 5);
    EXPECT_EQ(d.stride, 1);
    // A drawing is flat: it has plain XY bounds but no 3D box, and the mesh-related optional
    // fields stay unset instead of holding empty values.
    EXPECT_FALSE(d.mesh_bounds);
    EXPECT_FALSE(d.vertex_normals || d.feature_edges || d.corner_normals || d.source_faces || d.preview_faces ||
                 d.surface_points);
    EXPECT_EQ(scene.model_message, "DXF: Wall.DXF | contours: 1 | open: 0 | points: 5");

    scene.add_model_file(mesh);
    ASSERT_TRUE(scene.has_model(mesh));
    const SceneModel& m = *scene.models[1];
    EXPECT_EQ(m.kind, "stl");
    EXPECT_EQ(m.mesh_bounds, (Box3{0, 0, 0, 30, 20, 10}));
    EXPECT_EQ(m.source_faces, 12);
    EXPECT_EQ(m.vertices.size(), 8u);
    // Every face stores a normal for each of its three corners, and each normal has three floats,
    // which makes nine per face.
    EXPECT_EQ(m.corner_normals->size(), 12u * 9u);
    EXPECT_EQ(scene.active_model_path, mesh);
    // The drawing was added first and filled the empty selection; the mesh became active without
    // changing it.
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{drawing}));

    // A second add of a path reads nothing: the file may be gone.
    std::filesystem::remove(mesh);
    // A zoom other than 0.8 shows that adding a known path still refits the view, although nothing
    // is loaded.
    scene.zoom = 4.0;
    scene.add_model_file(mesh);
    EXPECT_EQ(scene.models.size(), 2u);
    EXPECT_NEAR(scene.zoom, 0.8, 1e-12);
    // Paths are texts: another spelling of the same file is another model.
    EXPECT_FALSE(scene.has_model(dir.path.string() + "/./Wall.DXF"));
    EXPECT_FALSE(scene.has_model("C:\\x\\Wall.DXF"));
}

// Each case loads one good model, then a bad path, and compares the state around the second call.
// Only the message and the repaint count may change.
TEST(SceneAdd, FailuresLeaveTheSceneAsItWas) {
    ScratchDir dir;
    const std::string good = file(dir, "good.stl");
    test_fixture::write_box_stl(good, {0, 0, 0}, {10, 10, 10});
    const std::string binary_dxf = file(dir, "binary.dxf");
    // The explicit length of 22 keeps the trailing zero byte: 18 letters and spaces, CR, LF, 0x1A
    // and 0. Without it the string would end before that zero.
    write_text(binary_dxf, std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + "rest");
    const std::string empty_stl = file(dir, "empty.stl");
    // A well-formed text STL with no triangles, so the failure comes from the missing content and
    // not from the syntax.
    write_text(empty_stl, "solid nothing\nendsolid nothing\n");
    const std::string step = file(dir, "part.step");
    write_text(step, "ISO-10303-21;");
    const std::string bare = file(dir, "README");
    // With no extension to report, the expected message ends right after the colon and space.
    write_text(bare, "x");

    // with_cache chooses the loading route: through the preview cache or in process. The empty STL
    // runs through both, and the exact text is compared for the cached route.
    struct Case {
        std::string path;
        bool with_cache;
        std::string message;  // empty: only the prefix is checked
    };
    const Case cases[] = {
        {step, false, "Viewport load error: Unsupported file format: .step"},
        {bare, false, "Viewport load error: Unsupported file format: "},
        {binary_dxf, false, std::string("Viewport load error: ") + dxf_import::BINARY_DXF_MESSAGE},
        {file(dir, "missing.dxf"), false, ""},
        {file(dir, "missing.stl"), false, ""},
        {file(dir, "missing.obj"), true, ""},
        {empty_stl, false, ""},
        {empty_stl, true, "Viewport load error: STL не содержит читаемых треугольников"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingScene scene;
        // Set before the first add, so the good model takes the same route as the failing one.
        if (c.with_cache) scene.preview_cache_dir = dir.path / "cache";
        scene.add_model_file(good);
        // A successful add would reset the zoom to 0.8, so a value of 2 reveals any refit caused
        // by the failure.
        scene.zoom = 2.0;
        // A copy, not a reference: a reference would follow the record, and the comparisons below
        // would then hold whatever happened to it.
        const SceneModel before = *scene.models[0];
        const int repaints = scene.repaints;

        scene.add_model_file(c.path);

        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        // The rest of the text is printed if it fails.
        if (c.message.empty())
            EXPECT_EQ(scene.model_message.rfind("Viewport load error: ", 0), 0u) << scene.model_message;
        else
            EXPECT_EQ(scene.model_message, c.message);
        EXPECT_FALSE(scene.has_model(c.path));
        ASSERT_EQ(scene.models.size(), 1u);
        EXPECT_EQ(scene.models[0]->display_bounds, before.display_bounds);
        EXPECT_EQ(scene.models[0]->offset, before.offset);
        EXPECT_EQ(scene.active_model_path, good);
        EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{good}));
        EXPECT_EQ(scene.zoom, 2.0);
        // The failed add still repaints, exactly once, after the message has changed.
        EXPECT_EQ(scene.repaints, repaints + 1);
    }
}

// The stride is the point count divided by 120000 and rounded up: 120000 gives 1, while 250000 /
// 120000 is about 2.08 and gives 3.
TEST(SceneAdd, DrawingStrideAndEmptyDrawing) {
    ScratchDir dir;
    struct Case {
        int points;
        std::int64_t stride;
    };
    for (const Case& c : {Case{120000, 1}, Case{250000, 3}}) {
        const std::string path = file(dir, "ring" + std::to_string(c.points) + ".dxf");
        // A closed polyline of n - 1 vertices comes back closed with n points.
        test::write_dxf(path, {test::circle_points(c.points - 1)}, true);
        RecordingScene scene;
        scene.add_model_file(path);
        ASSERT_TRUE(scene.has_model(path)) << scene.model_message;
        EXPECT_EQ(scene.models[0]->total_points, c.points);
        EXPECT_EQ(scene.models[0]->stride, c.stride);
        // With a single model loaded, the scene's own stride equals that model's.
        EXPECT_EQ(scene.display_stride, c.stride);
    }

    const std::string empty = file(dir, "empty.dxf");
    test::write_dxf(empty, {}, true);
    RecordingScene scene;
    // Unlike an STL without triangles, a drawing without entities loads successfully and becomes a
    // record with no geometry.
    scene.add_model_file(empty);
    ASSERT_TRUE(scene.has_model(empty));
    const SceneModel& d = *scene.models[0];
    EXPECT_TRUE(d.contours.empty());
    EXPECT_TRUE(d.open_paths.empty());
    // No points means no bounds at all, not a box of zero size at the origin. Placement depends on
    // bounds, so the record stays unplaced and the scene has no display bounds either.
    EXPECT_FALSE(d.bounds);
    EXPECT_EQ(d.total_points, 0);
    // The stride stays at 1 even for zero points, so it never drops to 0.
    EXPECT_EQ(d.stride, 1);
    EXPECT_FALSE(d.auto_placed.value_or(false));  // nothing to centre
    EXPECT_FALSE(scene.display_bounds);
}

// The same mesh arrives in process, through the cache, and as a ready preview. Code that tests
// whether an optional field is set must see no difference between the three records.
TEST(SceneAdd, InProcessAndCachedRecordsCarryTheSameKeys) {
    ScratchDir dir;
    const std::string mesh = file(dir, "block.obj");
    // A cube of 8 vertices and 12 triangles. OBJ indices start at 1, so "f 1 3 2" uses the first,
    // third and second vertex.
    write_text(
        mesh,
        "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nv 0 0 10\nv 10 0 10\nv 10 10 10\nv 0 10 10\n"
        "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n");

    RecordingScene in_process;
    // No preview_cache_dir is set on this scene, which is what selects the in-process reader.
    in_process.add_model_file(mesh);
    RecordingScene cached;
    cached.preview_cache_dir = dir.path / "cache";
    cached.add_model_file(mesh);
    RecordingScene prepared;
    // Builds the preview outside any scene, with the same cache folder as the scene above, and
    // hands it over directly.
    prepared.add_prepared_mesh(mesh_preview_cache::build_preview(mesh, dir.path / "cache"));

    ASSERT_TRUE(in_process.has_model(mesh)) << in_process.model_message;
    ASSERT_TRUE(cached.has_model(mesh)) << cached.model_message;
    const SceneModel& a = *in_process.models[0];
    const SceneModel& b = *cached.models[0];
    const SceneModel& c = *prepared.models[0];
    // The first record is compared with the second and the second with the third, so all three
    // must agree.
    EXPECT_EQ(present_keys(a), present_keys(b));
    EXPECT_EQ(present_keys(b), present_keys(c));
    EXPECT_EQ(a.kind, "obj");
    EXPECT_EQ(b.kind, "obj");
    EXPECT_EQ(a.mesh_bounds, b.mesh_bounds);
    EXPECT_EQ(a.display_bounds, b.display_bounds);
    EXPECT_EQ(a.source_faces, 12);
    EXPECT_EQ(b.source_faces, 12);
    EXPECT_EQ(in_process.model_message, "OBJ: block.obj | vertices: 8 | faces: 12");
}

TEST(SceneAdd, InProcessReaderKeepsTheFaceLimit) {
    ScratchDir dir;
    const std::string mesh = file(dir, "box.stl");
    test_fixture::write_box_stl(mesh, {0, 0, 0}, {10, 10, 10});
    RecordingScene scene;
    // The limit must be set before the add, because the reader thins the faces while loading. 12
    // faces over a limit of 5 round up to a stride of 3; a stride of 2 would keep 6 faces, one too
    // many.
    scene.max_mesh_preview_faces = 5;
    scene.add_model_file(mesh);
    ASSERT_TRUE(scene.has_model(mesh)) << scene.model_message;
    // Stride 3: triangles 0, 3, 6 and 9.
    EXPECT_EQ(scene.models[0]->faces.size(), 4u);
    // The scene remembers the full face count of the file, not the 4 faces kept, so the message
    // can show both.
    EXPECT_EQ(scene.last_mesh_source_faces, 12);
    // The vertex count is taken from the record, because it depends on which corners the four kept
    // triangles use.
    EXPECT_EQ(scene.model_message, "STL: box.stl | vertices: " + std::to_string(scene.models[0]->vertices.size()) +
                                       " | faces: 12 | preview: 4/12 faces");
}

// Up to 20000 faces are all sampled, 7 points each. Beyond that the stride is the count divided by
// 20000, rounded up: 20001 faces use stride 2 and keep 10001, giving 70007 points; 50000 use
// stride 3 and keep 16667, giving 116669.
TEST(SceneMeshIO, SurfaceSamplesStrideAndBounds) {
    struct Case {
        std::int64_t faces;
        std::size_t points;
    };
    // These coordinates put the midpoints on halves and the centre on (1, 1, 1), which floating
    // point holds exactly, so the points can be compared with plain equality.
    std::vector<Point3> vertices = {{0, 0, 0}, {3, 0, 0}, {0, 3, 3}};
    for (const Case& c : {Case{1, 7}, Case{20000, 140000}, Case{20001, 70007}, Case{50000, 116669}}) {
        const std::vector<MeshFace> faces(static_cast<std::size_t>(c.faces), MeshFace{0, 1, 2});
        EXPECT_EQ(scene::build_surface_points(vertices, faces).size(), c.points) << c.faces;
    }
    const std::vector<Point3> one = scene::build_surface_points(vertices, {{0, 1, 2}});
    // The order is part of the check: the three corners, the midpoints of edges 0-1, 1-2 and 2-0,
    // then the centre.
    const std::vector<Point3> want = {{0, 0, 0},       {3, 0, 0},     {0, 3, 3}, {1.5, 0, 0},
                                      {1.5, 1.5, 1.5}, {0, 1.5, 1.5}, {1, 1, 1}};
    EXPECT_EQ(one, want);
    // Bad indices are skipped but keep their place in the stride.
    EXPECT_EQ(scene::build_surface_points(vertices, {{0, 1, 3}, {0, -1, 2}, {0, 1, 2}}).size(), 7u);
    EXPECT_TRUE(scene::build_surface_points(vertices, {}).empty());

    RecordingScene scene;
    // Negative and zero totals give 1. One point above 120000 already moves the stride to 2, and
    // 1000000 / 120000, about 8.3, rounds up to 9.
    for (const auto& [total, stride] : {std::pair{-5, 1}, std::pair{0, 1}, std::pair{120000, 1}, std::pair{120001, 2},
                                        std::pair{250000, 3}, std::pair{1000000, 9}})
        EXPECT_EQ(scene.mesh_io().display_stride(total), stride) << total;
    scene.max_dxf_preview_points = 100;
    // Dividing by the limit of 100 would give 401, so such a low limit is not used as it stands. A
    // stride of 3 fits a floor of 20000, where 40000 points would still give 2.
    EXPECT_EQ(scene.mesh_io().display_stride(40001), 3);

    EXPECT_FALSE(scene::mesh_bounds({}));
    EXPECT_EQ(scene::mesh_bounds(vertices), (Box3{0, 0, 0, 3, 3, 3}));
    const std::vector<Contour> closed = {{{1, 2}, {5, -1}}};
    const std::vector<Contour> open = {{}, {{-3, 4}}};
    // One box covers all the lists passed in: x from -3 to 5 and y from -1 to 4, with the lowest y
    // from the closed list and the highest from the open one. The empty contour adds nothing.
    EXPECT_EQ(scene::bounds({&closed, &open}), (XYBounds{-3, -1, 5, 4}));
    // A list that holds one empty contour is not empty itself, yet it has no points, so the result
    // must still be unset.
    const std::vector<Contour> nothing = {{}};
    EXPECT_FALSE(scene::bounds({&nothing}));
}

}  // namespace
}  // namespace murvane::scene
