// List edits, placement snapshots, group transforms, the active model's transform and the mesh
// specs handed to slicing, on the scene state without a widget.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/mesh_slicer.h"
#include "document/project_document.h"
#include "units/slice_controller.h"
#include "tests/desktop/scene_fixture.h"

namespace murvane::scene {
namespace {

using test::RecordingScene;

// Adds a counter to the recording scene by overriding the removal hook, so a test can tell a call
// that took a record out from one that just refitted and repainted.
class CountingScene : public RecordingScene {
public:
    int removals = 0;
    void models_removed() override { ++removals; }
};

// Flattens the records to their paths in list order, so one comparison covers both which models
// are left and where they stand.
std::vector<std::string> order_of(const SceneState& scene) {
    std::vector<std::string> paths;
    for (const SceneModelPtr& m : scene.models) paths.push_back(m->path);
    return paths;
}

// The boxes are 100 wide and start at x = 0, 200, 400 and so on, which gives each one different
// mesh coordinates and so a different offset once centred. Records are pushed straight into the
// list, so the centring call at the end has to place them.
void add_boxes(SceneState& scene, const std::vector<std::string>& paths) {
    double x = 0.0;
    for (const std::string& path : paths) {
        scene.models.push_back(test::mesh_record(path, {x, 0.0, 0.0, x + 100.0, 100.0, 100.0}));
        x += 200.0;
    }
    scene.center_all_models_on_bed_if_needed();
}

// Listed paths come first, in the order given, and unlisted ones follow in their old relative
// order. Unknown paths are skipped, so {"Z", "C"} gives C, A, B. A path listed twice takes its
// last position: in {"A", "B", "A"} the second A counts, which puts B ahead of it.
TEST(SceneListEdits, ReorderTable) {
    struct Case {
        std::vector<std::string> order;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"B", "A"}, {"B", "A", "C"}},
        {{}, {"A", "B", "C"}},
        {{"A", "B", "A"}, {"B", "A", "C"}},
        {{"Z", "C"}, {"C", "A", "B"}},
    };
    for (const Case& c : cases) {
        RecordingScene scene;
        add_boxes(scene, {"A", "B", "C"});
        scene.reorder_models(c.order);
        EXPECT_EQ(order_of(scene), c.expected);
        // The count also covers add_boxes, so placing the boxes and reordering them together
        // request a single repaint, even for the empty order where nothing moves.
        EXPECT_EQ(scene.repaints, 1);
    }
}

// The steps share one scene and depend on their order: first the active and selected D goes, then
// the merely selected A, then an unknown path, and finally B and C until the list is empty.
TEST(SceneListEdits, RemoveKeepsSelectionAndActiveModelConsistent) {
    CountingScene scene;
    add_boxes(scene, {"A", "D", "B", "C"});
    // With the last record hidden, the fallback after removing D tells "last record" (C) from
    // "last visible record" (B).
    scene.models[3]->visible = false;  // C hidden
    scene.selected_model_paths = {"A", "D"};
    scene.set_active_model("D");
    scene.remove_model("D");
    EXPECT_EQ(order_of(scene), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(scene.active_model_path, "C");  // the last record, hidden or not
    // The selection loses just the removed path. C becomes active without being added to it, so
    // the active model need not be among the selected ones.
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{"A"}));
    // The scene's single-model fields follow the replacement: both the loaded file and the message
    // must name C, not the removed D.
    EXPECT_EQ(scene.loaded_file, "C");
    EXPECT_NE(scene.model_message.find("C"), std::string::npos);
    EXPECT_EQ(scene.removals, 1);

    // A selected, not active model: the active one stays.
    scene.remove_model("A");
    EXPECT_EQ(scene.active_model_path, "C");
    EXPECT_TRUE(scene.selected_model_paths.empty());

    // An unknown path changes nothing but still refits and repaints.
    const int repaints = scene.repaints;
    scene.remove_model("nope");
    EXPECT_EQ(scene.models.size(), 2u);
    EXPECT_EQ(scene.repaints, repaints + 1);
    // Still 2, from D and A: the hook does not fire when no record matches the path.
    EXPECT_EQ(scene.removals, 2);

    scene.remove_model("B");
    // Taken while C is still loaded. Removing the last model clears the active path and both
    // bounds but has no successor to announce, so the text must stay as it was.
    const std::string message = scene.model_message;
    scene.remove_model("C");
    EXPECT_TRUE(scene.models.empty());
    EXPECT_FALSE(scene.active_model_path);
    EXPECT_FALSE(scene.model_bounds);
    EXPECT_FALSE(scene.display_bounds);
    EXPECT_EQ(scene.model_message, message);
}

// Visibility is kept apart from selection: the stored paths go on naming B, while the accessors
// that hand out models leave it out.
TEST(SceneListEdits, HidingTheActiveModelKeepsItSelected) {
    RecordingScene scene;
    add_boxes(scene, {"A", "B"});
    scene.set_active_model("B");
    scene.set_model_visible("B", false);
    EXPECT_EQ(scene.active_model_path, "B");
    EXPECT_EQ(scene.selected_model_paths.count("B"), 1u);
    // A set active path does not guarantee a model here. Callers have to handle null while the
    // active record is hidden.
    EXPECT_EQ(scene.active_model(), nullptr);
    EXPECT_TRUE(scene.selected_models().empty());
    ASSERT_TRUE(scene.display_bounds);
    // The scene's bounds are refitted to what is visible, so with B hidden they shrink to exactly
    // A's.
    EXPECT_EQ(*scene.display_bounds, *scene.models[0]->display_bounds);
}

TEST(ScenePlacementState, SnapshotsTakeAndApply) {
    RecordingScene scene;
    add_boxes(scene, {"A", "B"});
    SceneModel& a = *scene.models[0];
    a.user_scale = 2.0;
    a.user_scale_x = 2.0;
    a.user_scale_y = 2.0;
    a.user_scale_z = 2.0;
    a.user_move_x = 15.0;
    a.mirror_y = true;
    scene.set_active_model("A");
    // Dereferencing copies the state out, so later edits to the scene cannot reach it. It relies
    // on A being in the list, since an unknown path yields an empty optional.
    const ModelPlacementState snap = *scene.model_state("A");
    EXPECT_EQ(scene.active_model_transform_values()[7], 2.0);
    EXPECT_FALSE(scene.model_state("nope"));

    // The sixteen keys, in order.
    const json_io::Json dict = snap.to_json();
    std::vector<std::string> keys;
    for (auto it = dict.begin(); it != dict.end(); ++it) keys.push_back(it.key());
    // The order is not alphabetical ("path" comes before "offset"), so this holds just as long as
    // the Json type keeps insertion order and to_json writes its keys in this sequence.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "offset", "auto_placed", "visible", "move_x", "move_y", "move_z",
                                              "rotate_x", "rotate_y", "rotate_z", "scale_x", "scale_y", "scale_z",
                                              "mirror_x", "mirror_y", "mirror_z"}));

    // A state from A applied to B changes B only; A's single-model copy is left alone.
    const Point2 b_offset = scene.models[1]->offset;
    scene.apply_model_state("B", snap);
    const SceneModel& b = *scene.models[1];
    EXPECT_EQ(b.user_move_x, 15.0);
    EXPECT_TRUE(b.mirror_y);
    EXPECT_EQ(b.offset, *snap.offset);
    // Shows that the equality above means something: B was centred from other mesh coordinates
    // than A, so its offset differed before the state was applied.
    EXPECT_NE(b.offset, b_offset);
    // A is still the active model, so placing B must not switch the scene's single-model fields
    // over to B.
    EXPECT_EQ(scene.loaded_file, "A");

    // Defaults of an empty state; scale_x alone; 0 and 5000 kept.
    struct Case {
        ModelPlacementState state;
        double sx, sy, sz;
    };
    ModelPlacementState only_x;
    only_x.scale_x = 2.0;
    // Applying a state restores scales as they are. The edits tested further down behave
    // differently: set_model_transform raises -3 to 0.001, and a group edit also stops at 1000.
    ModelPlacementState extremes;
    extremes.scale_x = 0.0;
    extremes.scale_y = 5000.0;
    extremes.scale_z = 0.0;
    for (const Case& c : std::vector<Case>{{ModelPlacementState{}, 1.0, 1.0, 1.0},
                                           {only_x, 2.0, 2.0, 2.0},
                                           {extremes, 0.0, 5000.0, 0.0}}) {
        // Both flags are set to false before each round, so the checks can tell a value that was
        // reset from one that was left alone: auto_placed must turn true and visible must stay
        // false.
        scene.models[1]->auto_placed = false;
        scene.models[1]->visible = false;
        const Point2 kept = scene.models[1]->offset;
        scene.apply_model_state("B", c.state);
        const SceneModel& m = *scene.models[1];
        // Absent fields fall into two groups. Offset and visibility keep what the record had,
        // while auto_placed becomes true and moves, mirrors and scales return to their neutral
        // values; the 15.0 move and Y mirror from A's snapshot are gone after the first round.
        EXPECT_EQ(m.offset, kept);
        EXPECT_FALSE(m.is_visible());
        EXPECT_EQ(m.auto_placed, true);
        EXPECT_EQ(m.user_move_x, 0.0);
        EXPECT_FALSE(m.mirror_y);
        // The single scale value follows the X axis even when the axes differ: it is 0.0 for the
        // extremes case, although Y is 5000.
        EXPECT_EQ(m.user_scale, c.sx);
        EXPECT_EQ(m.user_scale_x, c.sx);
        EXPECT_EQ(m.user_scale_y, c.sy);
        EXPECT_EQ(m.user_scale_z, c.sz);
    }

    scene.set_model_mirror_state("B", true, false, false);
    EXPECT_TRUE(scene.models[1]->mirror_x);

    // Empty selection: the active model alone; hidden selected models count.
    scene.selected_model_paths.clear();
    auto states = scene.selected_model_states();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].first, "A");
    // B is still hidden from the loop above and yet gets a state, where selected_models() would
    // leave it out. It comes second although written first here, because the selection is a sorted
    // set.
    scene.selected_model_paths = {"B", "A"};
    states = scene.selected_model_states();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].first, "B");

    scene.active_model_path.reset();
    // Writes the scene's own move field with no model active. The transform values must come back
    // neutral instead of picking up this leftover 9.0.
    scene.user_move_z = 9.0;
    const ModelTransformValues loose = scene.active_model_transform_values();
    EXPECT_EQ(loose[2], 0.0);
}

// The arguments are absolute targets for the active model B. The other targets get the same
// change, as a difference for moves and rotations and as a ratio for scales, so the group keeps
// its relative layout.
TEST(SceneGroupEdit, Rows) {
    RecordingScene scene;
    add_boxes(scene, {"A", "B", "C"});
    // Starting moves are 0, 100 and 200, so B's target of 150 is a step of +50 for each model.
    for (int i = 0; i < 3; ++i) scene.models[i]->user_move_x = 100.0 * i;
    scene.models[0]->user_rotation_deg = 350.0;
    scene.models[1]->user_rotation_deg = 10.0;
    scene.models[0]->user_scale_x = 0.8;
    scene.models[2]->user_scale_x = 800.0;
    scene.models[1]->user_scale_x = 2.0;
    scene.models[1]->user_scale_y = 4.0;
    scene.models[2]->visible = false;
    scene.selected_model_paths = {"A", "B", "C"};
    scene.set_active_model("B");
    // With one scale given, Y and Z aim at 3.0 as well. B's X goes from 2.0 to 3.0, a ratio of
    // 1.5, so A's 0.8 becomes 1.2 and C's 800 would become 1200 but is capped at 1000. Each axis
    // has its own ratio.
    scene.set_selected_models_transform(150.0, 0.0, 0.0, 0.0, 0.0, 30.0, 3.0);
    EXPECT_DOUBLE_EQ(scene.models[0]->user_move_x, 50.0);
    EXPECT_DOUBLE_EQ(scene.models[1]->user_move_x, 150.0);
    EXPECT_DOUBLE_EQ(scene.models[2]->user_move_x, 250.0);  // hidden, moved all the same
    // B turns from 10 to 30, so A gets +20 on top of 350. Angles are not wrapped back into 0-360.
    EXPECT_DOUBLE_EQ(scene.models[0]->user_rotation_deg, 370.0);
    EXPECT_DOUBLE_EQ(scene.models[0]->user_scale_x, 1.2);
    EXPECT_DOUBLE_EQ(scene.models[2]->user_scale_x, 1000.0);
    EXPECT_DOUBLE_EQ(scene.models[1]->user_scale_y, 3.0);  // ratio 0.75 from 4.0
    EXPECT_DOUBLE_EQ(scene.models[1]->user_scale_z, 3.0);  // ratio 3.0 from 1.0
    for (const SceneModelPtr& m : scene.models) EXPECT_EQ(m->user_scale, m->user_scale_x);
    // The scene's own copy of the transform follows the active model, not the last one edited.
    EXPECT_DOUBLE_EQ(scene.user_move_x, 150.0);

    // A zero stored scale gives a ratio of 1 and the active model ends at 0.001.
    scene.models[1]->user_scale_z = 0.0;
    // Apart from Z scale, these arguments repeat B's current values, so the steps are 0 and the
    // ratios 1. A keeps the 3.0 it got from the first call (1.0 × 3.0), which would be lost if the
    // ratio were divided by B's zero.
    scene.set_selected_models_transform(150.0, 0.0, 0.0, 0.0, 0.0, 30.0, 3.0, 3.0, 0.0);
    EXPECT_DOUBLE_EQ(scene.models[1]->user_scale_z, 0.001);
    EXPECT_DOUBLE_EQ(scene.models[0]->user_scale_z, 3.0);

    // Only one target: straight to the single-model edit, no upper bound.
    scene.selected_model_paths = {"B"};
    scene.set_selected_models_transform(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 5000.0);
    EXPECT_EQ(scene.models[1]->user_scale_z, 5000.0);
}

// Mirroring is a toggle over a set of axes. Letters match in either case and repeats count once,
// since "X" and "x" handled one by one would cancel out. Strings that are not a single axis
// letter, such as "xy" or "q", are ignored.
TEST(SceneGroupEdit, MirrorAxes) {
    struct Case {
        std::vector<std::string> axes;
        bool x, y, z;
    };
    const std::vector<Case> cases = {
        {{"X", "x", "z"}, true, false, true},
        {{"y"}, false, true, false},
        {{"xy"}, false, false, false},
        {{}, false, false, false},
        {{"Z", "q"}, false, false, true},
    };
    for (const Case& c : cases) {
        RecordingScene scene;
        add_boxes(scene, {"A", "B"});
        scene.selected_model_paths = {"A", "B"};
        scene.set_active_model("A");
        // Read after the selection and activation, so a repaint requested by the setup is not
        // credited to the mirror call.
        const int repaints = scene.repaints;
        scene.mirror_selected_models(c.axes);
        for (const SceneModelPtr& m : scene.models) {
            EXPECT_EQ(m->mirror_x, c.x);
            EXPECT_EQ(m->mirror_y, c.y);
            EXPECT_EQ(m->mirror_z, c.z);
        }
        // A list without a usable axis is a complete no-op: no flag changes and no repaint is
        // requested.
        EXPECT_EQ(scene.repaints > repaints, c.x || c.y || c.z);
        // The same call again must bring each flag back to false, which shows that axes are
        // flipped and not just set.
        scene.mirror_selected_models(c.axes);
        for (const SceneModelPtr& m : scene.models) EXPECT_FALSE(m->mirror_x || m->mirror_y || m->mirror_z);
    }
}

TEST(SceneActiveTransform, ToolNamesAndScaleBounds) {
    // Names are compared without regard to case, and a null, empty or unrecognised name falls back
    // to "select".
    const std::vector<std::pair<std::optional<std::string>, std::string>> tools = {
        {"Rotate", "rotate"}, {"ROTATE", "rotate"}, {std::nullopt, "select"}, {"", "select"},
        {"translate", "select"}, {" move", "select"}, {"scale", "scale"}};
    RecordingScene scene;
    for (const auto& [tool, expected] : tools) {
        // Set again in each round, because choosing a tool has to drop a drag in progress even
        // when the name is not recognised.
        scene.gizmo_drag_mode = "x";
        const int repaints = scene.repaints;
        scene.set_transform_tool(tool);
        EXPECT_EQ(scene.transform_tool, expected);
        EXPECT_FALSE(scene.gizmo_drag_mode);
        // Choosing the tool that is already active, as "ROTATE" does right after "Rotate", still
        // requests one repaint.
        EXPECT_EQ(scene.repaints, repaints + 1);
    }

    add_boxes(scene, {"A"});
    scene.set_active_model("A");
    scene.set_model_transform(10, 20, 30, 0, 0, 370, 2.0);
    const SceneModel& a = *scene.models[0];
    EXPECT_EQ(a.user_scale, 2.0);
    EXPECT_EQ(a.user_scale_z, 2.0);
    EXPECT_EQ(a.user_rotation_deg, 370.0);
    // X is raised from -3.0 to the lower limit of 0.001. The missing Y takes the X value and ends
    // at the same limit, while Z keeps its own 0.5.
    scene.set_model_transform(0, 0, 0, 0, 0, 0, -3.0, std::nullopt, 0.5);
    EXPECT_EQ(a.user_scale_x, 0.001);
    EXPECT_EQ(a.user_scale_y, 0.001);
    EXPECT_EQ(a.user_scale_z, 0.5);
}

// Centring clears the X move but keeps height and rotation. Reset clears rotation and scale but
// keeps the mirror. Neither may touch the camera.
TEST(SceneActiveTransform, CentreAndResetKeepCameraAndMirror) {
    RecordingScene scene;
    add_boxes(scene, {"A"});
    scene.set_active_model("A");
    scene.set_model_transform(100, -50, 30, 0, 0, 45, 2.0);
    scene.mirror_selected_models({"x"});
    // Stored after the edits and before centring, so the comparison at the end spans both the
    // centring and the reset.
    const auto target = scene.camera_target;
    const double zoom = scene.zoom;
    scene.center_model_on_bed();
    const SceneModel& a = *scene.models[0];
    EXPECT_EQ(a.user_move_x, 0.0);
    EXPECT_EQ(a.user_move_z, 30.0);
    EXPECT_EQ(a.user_rotation_deg, 45.0);
    const auto bed = scene.bed_center();
    ASSERT_TRUE(a.display_bounds);
    // The move is already zero, so the record's offset has to do the centring. Midpoints are
    // compared because the 45-degree turn makes the footprint larger than the box itself.
    EXPECT_NEAR((a.display_bounds->xmin + a.display_bounds->xmax) / 2.0, bed[0], 1e-9);
    EXPECT_NEAR((a.display_bounds->ymin + a.display_bounds->ymax) / 2.0, bed[1], 1e-9);
    scene.reset_model_transform();
    EXPECT_TRUE(a.mirror_x);
    EXPECT_EQ(a.user_scale_y, 1.0);
    EXPECT_EQ(a.user_rotation_deg, 0.0);
    EXPECT_EQ(scene.camera_target, target);
    EXPECT_EQ(scene.zoom, zoom);
}

// A model tipped about X has its footprint off the pivot; centring puts the drawn bounds, not
// the unrotated ones, on the bed centre.
TEST(SceneActiveTransform, CentringATippedModelCentresWhatIsDrawn) {
    RecordingScene scene;
    // The height of 400 differs from the 100 × 100 base on purpose: tipped by 90 degrees about X,
    // the footprint becomes 100 by 400 and no longer lies where the upright one did.
    scene.models.push_back(test::mesh_record("T", {0.0, 0.0, 0.0, 100.0, 100.0, 400.0}));
    scene.center_all_models_on_bed_if_needed();
    scene.set_active_model("T");
    scene.set_model_transform(0, 0, 0, 90, 0, 0, 1.0);
    scene.center_model_on_bed();
    const SceneModel& t = *scene.models[0];
    const auto bed = scene.bed_center();
    // Computed afresh from the record, then compared exactly with the bounds cached in the model
    // and in the scene, so a cache left stale by centring would show.
    const XYBounds drawn = *scene.model_display_bounds(t);
    EXPECT_EQ(*t.display_bounds, drawn);
    EXPECT_NEAR((drawn.xmin + drawn.xmax) / 2.0, bed[0], 1e-9);
    EXPECT_NEAR((drawn.ymin + drawn.ymax) / 2.0, bed[1], 1e-9);
    // The scene keeps a copy of the active model's offset, and centring has to update both.
    EXPECT_EQ(scene.model_offset, t.offset);
    EXPECT_EQ(*scene.display_bounds, drawn);
}

// A slice takes the document's visible meshes, placed by their records, and counts its drawings.
TEST(SceneMeshSpecs, CountsKindsAndMirroredScale) {
    RecordingScene scene;
    main::ProjectDocument document;
    EXPECT_TRUE(main::visible_slice_models(document, &scene).meshes.empty());
    EXPECT_EQ(scene.visible_mesh_count(), 0);
    add_boxes(scene, {"a.stl", "b.obj", "c.stl", "d.stl"});
    scene.models[1]->kind = "obj";
    scene.models[1]->visible = false;
    // Kinds are matched by exact case, so "STL" does not make a mesh. Of the four visible records
    // one yields a spec and two count as drawings, which leaves one in neither count.
    scene.models[2]->kind = "STL";
    scene.models[3]->kind.reset();
    scene.models.push_back(test::drawing_record("e.dxf", {0, 0, 10, 10}));
    SceneModel& a = *scene.models[0];
    a.user_scale = a.user_scale_x = a.user_scale_y = a.user_scale_z = 1.5;
    a.mirror_x = true;
    a.user_rotation_deg = 30.0;
    std::vector<main::DocumentModel> records;
    // The document needs both the file entries with their visibility and the placement records.
    // The loop comes after the edits above because it copies what the records hold at that moment.
    for (const SceneModelPtr& model : scene.models) {
        document.add_file(QString::fromStdString(model->path), std::nullopt, model->is_visible());
        records.push_back(main::document_model_of(*model));
    }
    document.set_models(records);
    const main::VisibleSliceModels visible = main::visible_slice_models(document, &scene);
    const auto specs = main::mesh_specs_for_slicing(visible, scene);
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(scene.visible_mesh_count(), 1);
    EXPECT_EQ(visible.drawings, 2);  // the record without a kind counts as a drawing
    const json_io::Json dict = specs[0].to_dict();
    EXPECT_EQ(dict.size(), 13u);
    // A mirror reaches the slicer as a negative axis scale, 1.5 turning into -1.5 for X, while the
    // overall scale stays positive.
    EXPECT_EQ(dict["scale_x"], -1.5);
    EXPECT_EQ(dict["scale"], 1.5);
    EXPECT_EQ(dict["rotate_z"], 30.0);
}

// The slicing core stands the lowest vertex at move_z; the spec must carry the lowest drawn Z.
TEST(SceneMeshSpecs, TippedAndMirroredModelsAreSlicedWhereDrawn) {
    struct Case {
        double rotate_x;
        bool mirror_z;
        double lift;
    };
    for (const Case& c : std::vector<Case>{{90.0, false, 0.0}, {0.0, true, 0.0}, {0.0, false, 20.0}, {90.0, false, 20.0}}) {
        RecordingScene scene;
        add_boxes(scene, {"cube.stl"});
        SceneModel& m = *scene.models[0];
        m.user_rotate_x_deg = c.rotate_x;
        m.mirror_z = c.mirror_z;
        // Rotation and mirror must be set before the drop, since they decide which point is
        // lowest. The lift comes after it, because a drop would take the height away again.
        scene.drop_model_to_bed(m);
        m.user_move_z += c.lift;
        const Box3 drawn = *scene.model_world_bounds_3d(m);
        EXPECT_NEAR(drawn.zmin, c.lift, 1e-9);

        const auto spec = scene.mesh_spec_for_slicing(placement_state_of(m), m.user_scale);
        ASSERT_TRUE(spec.has_value());
        std::vector<Vec3> vertices;
        for (const Point3& v : m.vertices) vertices.push_back({v[0], v[1], v[2]});
        // The slicer's own transform runs on the raw vertices, so its result can be held against
        // the bounds the scene computes for drawing.
        const auto placed = mesh_slicer::transform_vertices(vertices, *spec);
        const auto b = mesh_slicer::bounds(placed);
        EXPECT_NEAR(b[2], c.lift, 1e-9);  // the tipped cube spans Z 0-100 above its lift, as drawn
        EXPECT_NEAR(b[5], c.lift + 100.0, 1e-9);
        EXPECT_NEAR(b[2], drawn.zmin, 1e-9);
        EXPECT_NEAR(b[5], drawn.zmax, 1e-9);
        // X and Y are checked too, so a spec with the right height but a shifted footprint does
        // not pass.
        EXPECT_NEAR(b[0], drawn.xmin, 1e-9);
        EXPECT_NEAR(b[4], drawn.ymax, 1e-9);
    }
}

}  // namespace
}  // namespace murvane::scene

namespace murvane::scene {
namespace {

// Moving the origin changes the coordinates of each spot on the bed, so placed records are shifted
// to stay where they were. With "center" that is half the bed: 100 - 1500 = -1400 and 200 - 1250 =
// -1050. With "back_right" it is the full 3000 and 2500.
TEST(SceneWorkspace, ShiftsKeepPlacedRecordsInPlace) {
    struct Case {
        double x, y, z;
        std::optional<std::string> origin;
        Point2 expected_offset;
        std::string expected_origin;
    };
    // Origin names must match exactly. Another case, a leading space or a missing value falls back
    // to "front_left", which is where these scenes start, so nothing shifts.
    const std::vector<Case> cases = {
        {3000, 2500, 1000, "center", {-1400.0, -1050.0}, "center"},
        {3000, 2500, 1000, "back_right", {-2900.0, -2300.0}, "back_right"},
        {3000, 2500, 2000, "front_left", {100.0, 200.0}, "front_left"},  // height only
        {3000, 2500, 1000, "Center", {100.0, 200.0}, "front_left"},
        {3000, 2500, 1000, " center", {100.0, 200.0}, "front_left"},
        {3000, 2500, 1000, std::nullopt, {100.0, 200.0}, "front_left"},
    };
    for (const Case& c : cases) {
        test::RecordingScene scene;
        scene.models.push_back(test::mesh_record("placed", {0, 0, 0, 10, 10, 10}));
        scene.models.push_back(test::mesh_record("fresh", {0, 0, 0, 10, 10, 10}));
        scene.models[0]->auto_placed = true;
        scene.models[0]->visible = false;  // hidden records shift too
        scene.models[0]->offset = {100.0, 200.0};
        scene.set_workspace(c.x, c.y, c.z, c.origin);
        EXPECT_EQ(scene.origin_mode, c.expected_origin);
        EXPECT_EQ(scene.models[0]->offset, c.expected_offset);
        EXPECT_EQ(scene.models[1]->auto_placed, true);  // placed on the new bed instead
    }

    test::RecordingScene empty;
    // Each dimension has a minimum of 10, and a NaN height ends there too instead of spreading
    // into later arithmetic.
    empty.set_workspace(5, 5, std::nan(""), "front_left");
    EXPECT_EQ(empty.table_size, (std::array<double, 3>{10.0, 10.0, 10.0}));
    EXPECT_EQ(empty.grid_step, 100.0);
    empty.set_workspace(3000, 2500, 1000, "front_left");
    // With front_left the bed starts at the world origin, so its centre is half of 3000 and half
    // of 2500.
    EXPECT_EQ(empty.camera_target, (std::array<double, 3>{1500.0, 1250.0, 0.0}));
}

TEST(SceneWorkspace, ModeAngleNormalisation) {
    // Unlike origin names, modes are trimmed and lower-cased before matching. What is still
    // unknown becomes "prepare".
    const std::vector<std::pair<std::optional<std::string>, std::string>> modes = {
        {"  Toolpath ", "toolpath"}, {"ANALYSIS", "analysis"}, {"printer", "prepare"}, {"", "prepare"},
        {std::nullopt, "prepare"}};
    for (const auto& [mode, expected] : modes) {
        test::RecordingScene scene;
        // A mode change clears the toolpath fault, giving that pass another try. The overlay flag
        // starts as false to show that the change does not switch it on.
        scene.toolpath_render_faulted = true;
        scene.toolpath_model_overlay = false;
        scene.set_workspace_mode(mode);
        EXPECT_EQ(scene.workspace_mode, expected);
        EXPECT_EQ(scene.show_source_model, expected != "toolpath");
        EXPECT_FALSE(scene.toolpath_render_faulted);
        EXPECT_FALSE(scene.toolpath_model_overlay);
    }
    // The angle is held within 1 to 89 degrees. NaN comes out as 89, a result that depends on how
    // the limits are compared, so take care when rewriting the clamp.
    const std::vector<std::pair<double, double>> angles = {
        {45.0, 45.0}, {0.0, 1.0}, {-10.0, 1.0}, {90.0, 89.0}, {120.0, 89.0}, {37.5, 37.5}, {std::nan(""), 89.0}};
    for (const auto& [angle, expected] : angles) {
        test::RecordingScene scene;
        scene.set_overhang_visualization(true, angle);
        EXPECT_TRUE(scene.overhang_map_enabled);
        EXPECT_EQ(scene.overhang_maximum_angle_deg, expected);
    }
    test::RecordingScene scene;
    scene.set_overhang_visualization(false, 60.0);
    EXPECT_FALSE(scene.overhang_map_enabled);
    // The angle is stored even while the map is switched off, ready for when it is enabled.
    EXPECT_EQ(scene.overhang_maximum_angle_deg, 60.0);
}

}  // namespace
}  // namespace murvane::scene
