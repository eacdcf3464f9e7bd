// The scene state without a widget: construction, placement geometry, bounds, selection, the
// bed drop and the automatic row.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/desktop/scene_fixture.h"

namespace murvane::scene {
namespace {

using test::RecordingScene;

// NaN compares false with every number, so it can stand for a height that a search for the lowest
// vertex has to pass over.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Checks the four edges of bounds that may be absent. The ASSERT stops the reads of an empty
// optional, but it leaves just this helper: the calling test goes on after the failure.
void expect_bounds(const std::optional<XYBounds>& got, const XYBounds& want, double tol = 1e-9) {
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->xmin, want.xmin, tol);
    EXPECT_NEAR(got->ymin, want.ymin, tol);
    EXPECT_NEAR(got->xmax, want.xmax, tol);
    EXPECT_NEAR(got->ymax, want.ymax, tol);
}

// Finds the lowest Z of the model's vertices after placement. The result is infinity for a model
// without vertices. A NaN height is passed over, because std::min keeps its first argument when
// the comparison is false, so the running minimum has to stay the first argument.
double lowest_placed_z(const SceneState& scene, const SceneModel& model) {
    double lowest = std::numeric_limits<double>::infinity();
    for (const Point3& v : model.vertices)
        lowest = std::min(lowest, scene.display_vertex_for_model(model, v[0], v[1], v[2])[2]);
    return lowest;
}

// Restores one environment variable when the test ends.
class EnvGuard {
public:
    // The pointer is stored, not the text, so the name must outlive the guard; a string literal
    // does. The value is copied into a string because a later setenv may replace the storage that
    // getenv points to.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    // Tells an unset variable from one set to an empty text: the first is removed again, the
    // second is written back as empty.
    ~EnvGuard() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable was not set at construction.
    std::optional<std::string> saved_;
};

// ---------------------------------------------------------------- construction and clearing

TEST(SceneState, ConstructionReadsSafeModeOnlyWhenExactlyOne) {
    // Must come before the loop, which overwrites the variable. Made later, the guard would save a
    // test value and leave it behind for other tests in the process.
    EnvGuard guard("SLICER_SAFE_MODE");
    struct Case {
        const char* value;  // null: unset
        bool safe;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"1", true}, Case{"true", false}, Case{" 1", false}}) {
        if (c.value)
            ::setenv("SLICER_SAFE_MODE", c.value, 1);
        else
            ::unsetenv("SLICER_SAFE_MODE");
        // Built inside the loop, after the variable is set, because the mode is read during
        // construction. A scene made before the loop would show one setting for every case.
        RecordingScene scene;
        SCOPED_TRACE(c.value ? c.value : "unset");
        EXPECT_EQ(scene.safe_render_mode, c.safe);
        // Safe mode brings a face limit with it. Outside safe mode the optional is empty, which is
        // different from a limit of zero.
        EXPECT_EQ(scene.max_mesh_preview_faces, c.safe ? std::optional<std::int64_t>(250000) : std::nullopt);
        EXPECT_TRUE(scene.models.empty());
        EXPECT_FALSE(scene.active_model_path);
        EXPECT_TRUE(scene.selected_model_paths.empty());
        EXPECT_EQ(scene.camera_target, (std::array<double, 3>{1500.0, 1250.0, 0.0}));
        EXPECT_EQ(scene.zoom, 1.0);
        EXPECT_EQ(scene.rot_x, -58.0);
        EXPECT_EQ(scene.rot_z, -38.0);
        EXPECT_EQ(scene.workspace_mode, "prepare");
        EXPECT_EQ(scene.transform_tool, "select");
        EXPECT_EQ(scene.table_size, (std::array<double, 3>{3000.0, 2500.0, 1000.0}));
        EXPECT_EQ(scene.origin_mode, "front_left");
        EXPECT_EQ(scene.grid_step, 250.0);
        EXPECT_EQ(scene.preview_target_faces, 180000);
        EXPECT_EQ(scene.language, "ru");
        EXPECT_EQ(scene.repaints, 0);
    }
}

TEST(SceneState, ClearSceneEmptiesModelsAndToolpathButKeepsBedAndView) {
    RecordingScene scene;
    // This bed size and origin mode differ from the constructor's values, so the checks after the
    // clear can tell keeping them from resetting them.
    scene.table_size = {2000.0, 1000.0, 500.0};
    scene.origin_mode = "center";
    scene.models.push_back(test::mesh_record("a.stl", {0, 0, 0, 10, 10, 10}));
    scene.select_model("a.stl");
    scene.zoom = 2.5;
    scene.rot_x = -10.0;
    scene.rot_z = 15.0;
    scene.gcode_segments.push_back({});
    scene.gcode_layers = {0.5, 1.0};
    scene.current_gcode_layer = 1;
    scene.island_sequence_height = 12.0;
    scene.island_sequence_components.push_back({});
    scene.overhang_map_enabled = true;
    scene.show_source_model = false;
    scene.toolpath_render_faulted = true;
    scene.render_faulted = true;
    // The recovery test below shows that the base fault stays while gl is false, so gl is set here
    // before the clear is expected to lift render_faulted.
    scene.gl = true;
    scene.gizmo_drag_mode = "move_x";
    scene.model_message = "old";
    // Taken after the setup because select_model repaints too. The later check then counts the
    // repaint of clear_scene alone.
    const int repaints = scene.repaints;

    scene.clear_scene();

    EXPECT_TRUE(scene.models.empty());
    EXPECT_FALSE(scene.has_model("a.stl"));
    EXPECT_TRUE(scene.selected_model_paths.empty());
    EXPECT_FALSE(scene.active_model_path);
    EXPECT_FALSE(scene.loaded_file);
    EXPECT_FALSE(scene.model_bounds);
    EXPECT_FALSE(scene.display_bounds);
    EXPECT_TRUE(scene.gcode_segments.empty());
    EXPECT_TRUE(scene.gcode_layers.empty());
    EXPECT_FALSE(scene.current_gcode_layer);
    EXPECT_FALSE(scene.island_sequence_height);
    EXPECT_TRUE(scene.island_sequence_components.empty());
    EXPECT_FALSE(scene.overhang_map_enabled);
    EXPECT_TRUE(scene.show_source_model);
    EXPECT_FALSE(scene.gizmo_drag_mode);
    EXPECT_EQ(scene.model_message, "");
    EXPECT_FALSE(scene.render_faulted);
    EXPECT_FALSE(scene.toolpath_render_faulted);
    // In center mode the middle of the bed is the origin, hence zeros. In front_left mode the
    // middle of this 2000 by 1000 bed would be (1000, 500).
    EXPECT_EQ(scene.camera_target, (std::array<double, 3>{0.0, 0.0, 0.0}));
    EXPECT_EQ(scene.zoom, 2.5);
    EXPECT_EQ(scene.rot_x, -10.0);
    EXPECT_EQ(scene.rot_z, 15.0);
    EXPECT_EQ(scene.table_size, (std::array<double, 3>{2000.0, 1000.0, 500.0}));
    EXPECT_EQ(scene.origin_mode, "center");
    EXPECT_EQ(scene.repaints, repaints + 1);
    // The selection was emptied, yet no signal goes out: a listener to the cleared signal does not
    // hear of clear_scene.
    EXPECT_EQ(scene.selection_cleared_signals, 0);
}

// Two conditions decide whether the base fault is lifted: gl must be set and the argument must not
// be true. The toolpath fault, the error text and the error count are reset by the first call even
// without gl.
TEST(SceneState, RecoverRenderingKeepsTheBaseFaultWithoutOpenGL) {
    RecordingScene scene;
    scene.render_faulted = true;
    scene.toolpath_render_faulted = true;
    scene.render_error = "boom";
    scene.render_error_count = 3;
    scene.recover_rendering();
    EXPECT_TRUE(scene.render_faulted);
    EXPECT_FALSE(scene.toolpath_render_faulted);
    EXPECT_EQ(scene.render_error, "");
    EXPECT_EQ(scene.render_error_count, 0);
    scene.gl = true;
    // With true the base fault stays although gl is now set. The next call, without the argument,
    // is the one that lifts it.
    scene.recover_rendering(true);
    EXPECT_TRUE(scene.render_faulted);
    scene.recover_rendering();
    EXPECT_FALSE(scene.render_faulted);
    // One repaint for each of the three calls, including the two that left the base fault in
    // place.
    EXPECT_EQ(scene.repaints, 3);
}

// Collected wheel steps are turned into a factor of 1.12 per step, so two steps from zoom 1 give
// 1.2544. The steps are set back to zero when applied, or the next timer tick would zoom again.
TEST(SceneState, TimerSlotsBatchZoomAndEndLowDetail) {
    RecordingScene scene;
    scene.pending_wheel_steps = 2.0;
    scene.apply_pending_zoom();
    EXPECT_NEAR(scene.zoom, 1.12 * 1.12, 1e-12);
    EXPECT_EQ(scene.pending_wheel_steps, 0.0);
    scene.apply_pending_zoom();  // nothing collected: no repaint
    EXPECT_EQ(scene.repaints, 1);
    // 100 steps up would multiply the zoom by more than 80000, so it stops at the upper limit of
    // 25. The 1000 steps down that follow end at the lower limit of 0.05. The limits are assigned
    // as they are, so exact comparison holds.
    scene.pending_wheel_steps = 100.0;
    scene.apply_pending_zoom();
    EXPECT_EQ(scene.zoom, 25.0);
    scene.pending_wheel_steps = -1000.0;
    scene.apply_pending_zoom();
    EXPECT_EQ(scene.zoom, 0.05);

    // With interaction_lod_until at zero there is nothing to end and no repaint. A nonzero value
    // is set back to zero and costs one repaint, which brings back the detailed picture.
    const int repaints = scene.repaints;
    scene.finish_interaction_lod();
    EXPECT_EQ(scene.repaints, repaints);
    scene.interaction_lod_until = 5.0;
    scene.finish_interaction_lod();
    EXPECT_EQ(scene.interaction_lod_until, 0.0);
    EXPECT_EQ(scene.repaints, repaints + 1);
}

// ---------------------------------------------------------------- placement transform

TEST(ScenePlacement, MeshVertexCases) {
    RecordingScene scene;
    // The numbers run xmin, ymin, zmin, xmax, ymax, zmax. Turning, scaling and mirroring work
    // about the XY centre of this box and its lowest Z, not about the middle of its height.
    const Box3 box{0.0, 0.0, 5.0, 100.0, 50.0, 30.0};  // pivot (50, 25), base 5
    // Each case changes a fresh record through setup, then compares one vertex in file coordinates
    // (local) with its position in the scene (placed).
    struct Case {
        const char* name;
        std::function<void(SceneModel&)> setup;
        Point3 local;
        Point3 placed;
    };
    const Case cases[] = {
        {"defaults keep X and Y and carry the base to Z 0", [](SceneModel&) {}, {10, 20, 15}, {10, 20, 10}},
        {"uniform 2 with X mirrored",
         [](SceneModel& m) {
             // X lies 10 right of the pivot, is mirrored to -10 and doubled to -20, which gives
             // 30. The overall user_scale is not multiplied on top of the axis scales: that would
             // make -40 and end at 10. The next case confirms it, as its X scale of 1 leaves X at
             // 60.
             m.user_scale = m.user_scale_x = m.user_scale_y = m.user_scale_z = 2.0;
             m.mirror_x = true;
         },
         {60, 30, 15},
         {50 - 2 * 10, 25 + 2 * 5, 20}},
        {"uniform 2 with X scale 1",
         [](SceneModel& m) { m.user_scale = m.user_scale_y = m.user_scale_z = 2.0; },
         {60, 30, 15},
         {60, 35, 20}},
        {"90 about Z turns +X to +Y", [](SceneModel& m) { m.user_rotation_deg = 90.0; }, {60, 25, 5}, {50, 35, 0}},
        {"90 about X lifts +Y",
         [](SceneModel& m) {
             // The vertex lies 10 beyond the pivot in Y and on the base. The turn makes that 10
             // into height, and the Z move is added afterwards: 10 + 7 = 17.
             m.user_rotate_x_deg = 90.0;
             m.user_move_z = 7.0;
         },
         {50, 35, 5},
         {50, 25, 17}},
        {"X before Y",
         [](SceneModel& m) {
             // The X turn first lifts the Y distance of 10 into Z, then the Y turn lays it along
             // +X, giving (60, 25, 0). In the other order the Y turn would not touch the vertex
             // and the result would be (50, 25, 10).
             m.user_rotate_x_deg = 90.0;
             m.user_rotate_y_deg = 90.0;
         },
         {50, 35, 5},
         {60, 25, 0}},
        {"move shifts exactly",
         [](SceneModel& m) {
             // The vertex is the pivot itself at base height, so the 33 degree turn adds nothing
             // and the sums stay plain: 50 + 100 + 5 = 155, 25 + 200 - 3 = 222, 0 + 2 = 2. The bed
             // offset and the user's move add up.
             m.user_rotation_deg = 33.0;
             m.user_move_x = 5;
             m.user_move_y = -3;
             m.user_move_z = 2;
             m.offset = {100, 200};
         },
         {50, 25, 5},
         {155, 222, 2}},
        {"no mesh bounds: bounds centre, base 0",
         [](SceneModel& m) {
             // Z tells the fallback apart: 15 stays 15 with a base of 0, where the mesh base of 5
             // would have made it 10.
             m.mesh_bounds.reset();
             m.bounds = XYBounds{0, 0, 20, 40};
         },
         {10, 20, 15},
         {10, 20, 15}},
        {"no bounds at all: about the origin",
         [](SceneModel& m) {
             // With the origin as pivot, 10 times 3 gives 30. About the box centre at 50 the same
             // scale would give 50 - 120 = -70.
             m.mesh_bounds.reset();
             m.bounds.reset();
             m.user_scale_x = 3.0;
         },
         {10, 20, 15},
         {30, 20, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, since setup changes it in place.
        SceneModelPtr model = test::mesh_record("m.stl", box);
        c.setup(*model);
        const Point3 got = scene.display_vertex_for_model(*model, c.local[0], c.local[1], c.local[2]);
        EXPECT_NEAR(got[0], c.placed[0], 1e-9);
        EXPECT_NEAR(got[1], c.placed[1], 1e-9);
        EXPECT_NEAR(got[2], c.placed[2], 1e-9);
    }
}

// Compares two forms of one placement, the 16 number matrix and apply. The values are uneven on
// purpose of coverage: all three turns, unequal scales, a mirror, a move and an offset act
// together, so a swapped order or sign would show.
TEST(ScenePlacement, MatrixFormPlacesLikeTheVertexRule) {
    SceneModelPtr model = test::mesh_record("m.stl", {-40, 10, 3, 60, 90, 70});
    model->offset = {120, -30};
    model->user_move_x = 4;
    model->user_move_y = -6;
    model->user_move_z = 11;
    model->user_rotate_x_deg = 23;
    model->user_rotate_y_deg = -61;
    model->user_rotation_deg = 147;
    model->user_scale_x = 1.5;
    model->user_scale_y = 0.25;
    model->user_scale_z = 3.0;
    model->mirror_y = true;
    const PlacementTransform t = PlacementTransform::of(*model);
    const std::array<double, 16> m = t.matrix();
    for (const Point3& v : {Point3{-40, 10, 3}, Point3{60, 90, 70}, Point3{7, -13, 29}}) {
        // The matrix expects coordinates already taken relative to pivot and base, while apply
        // takes file coordinates and subtracts them itself. Here the pivot is (10, 50) and the
        // base 3, so the corner (60, 90, 70) enters the matrix as (50, 40, 67).
        const double x = v[0] - t.pivot_x, y = v[1] - t.pivot_y, z = v[2] - t.base_z;
        const Point3 want = t.apply(v[0], v[1], v[2]);
        // The matrix is stored column by column: the factors of X start at 0, those of Y at 4,
        // those of Z at 8, and the translation is in 12 to 14. This is the layout that OpenGL
        // takes by default.
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row], want[static_cast<std::size_t>(row)],
                        1e-9);
    }
    // Elements 3 and 15 belong to the bottom row, which has to stay (0, 0, 0, 1) for an affine
    // transform.
    EXPECT_EQ(m[3], 0.0);
    EXPECT_EQ(m[15], 1.0);
}

TEST(ScenePlacement, DrawingPointsAndTheSingleModelRule) {
    RecordingScene scene;
    SceneModelPtr drawing = test::drawing_record("d.dxf", {0, 0, 20, 10});
    drawing->offset = {100, 50};
    drawing->mirror_y = true;
    drawing->user_rotate_x_deg = 45.0;  // a drawing is planar: no effect
    drawing->user_move_z = 9.0;
    // The centre is (10, 5). X gives 20 + 100 = 120. Y lies 5 above the centre, is mirrored to 5
    // below it, which is 0, and the offset makes it 50.
    Point2 p = scene.display_point_for_model(*drawing, 20, 10);
    EXPECT_NEAR(p.x, 120.0, 1e-9);
    EXPECT_NEAR(p.y, 50.0, 1e-9);

    // Without bounds the scene's single-model fields place it, not its own keys.
    drawing->bounds.reset();
    // The pivot is now (5, 5) from the scene's bounds. The point lies 5 to its right, the quarter
    // turn puts it 5 above, at (5, 10), and the scene's offset gives (6, 12). The drawing's own
    // offset of (100, 50) and its mirror play no part.
    scene.model_bounds = XYBounds{0, 0, 10, 10};
    scene.model_offset = {1, 2};
    scene.user_rotation_deg = 90.0;
    p = scene.display_point_for_model(*drawing, 10, 5);
    EXPECT_NEAR(p.x, 6.0, 1e-9);
    EXPECT_NEAR(p.y, 12.0, 1e-9);

    // A quarter turn of a square about its centre leaves its box unchanged, so just the offset (1,
    // 2) is seen. The 45 degree turn afterwards does widen it.
    scene.update_display_bounds();
    expect_bounds(scene.display_bounds, {1, 2, 11, 12});
    scene.user_rotation_deg = 45.0;
    scene.update_display_bounds();
    // Half the diagonal of the 10 by 10 square, about 7.07. Turned by 45 degrees, the square
    // reaches that far from its centre at (6, 7) on both axes.
    const double h = 5.0 * std::sqrt(2.0);
    expect_bounds(scene.display_bounds, {6 - h, 7 - h, 6 + h, 7 + h});
    scene.model_bounds.reset();
    scene.update_display_bounds();
    EXPECT_FALSE(scene.display_bounds);
}

TEST(ScenePlacement, BedCentreGridStepCentringAndCameraFit) {
    RecordingScene scene;
    // The bed's middle follows from the origin mode: half the table size, with the sign of the
    // side on which the bed lies, and Z 0.
    for (const auto& [mode, centre] : {std::pair{"front_left", std::array<double, 3>{1500, 1250, 0}},
                                       std::pair{"back_right", std::array<double, 3>{-1500, -1250, 0}},
                                       std::pair{"center", std::array<double, 3>{0, 0, 0}}}) {
        scene.origin_mode = mode;
        EXPECT_EQ(scene.bed_center(), centre) << mode;
    }
    scene.origin_mode = "front_left";

    struct Grid {
        double x, y, step;
    };
    // The longer side picks the step, and a limit still belongs to the finer one: 1200 gives 100
    // and 1201 gives 250, 3000 gives 250 and 3001 gives 500, 6000 gives 500 and 6001 gives 1000.
    // The table height of 5000 does not count; if it did, the first row would not get 100.
    for (const Grid& g : {Grid{1200, 800, 100}, Grid{1201, 800, 250}, Grid{3000, 2500, 250}, Grid{3000, 3001, 500},
                          Grid{6000, 100, 500}, Grid{6001, 100, 1000}}) {
        scene.table_size = {g.x, g.y, 5000.0};
        scene.auto_grid_step();
        EXPECT_EQ(scene.grid_step, g.step) << g.x << " x " << g.y;
    }
    // The grid cases leave a 6001 by 100 bed behind. The centring and the combined bounds below
    // need the usual size.
    scene.table_size = {3000.0, 2500.0, 1000.0};

    // The centre of these bounds is (1100, 600) and the bed's is (1500, 1250), so the offset is
    // the difference, (400, 650). Without bounds the offset goes back to zero instead of keeping
    // the last one.
    scene.model_bounds = XYBounds{1000, 500, 1200, 700};
    scene.center_single_model_on_bed();
    EXPECT_EQ(scene.model_offset, (Point2{400.0, 650.0}));
    expect_bounds(scene.display_bounds, {1400, 1150, 1600, 1350});
    scene.model_bounds.reset();
    scene.center_single_model_on_bed();
    EXPECT_EQ(scene.model_offset, (Point2{0.0, 0.0}));
    EXPECT_FALSE(scene.display_bounds);

    // The union with the bed, edge by edge: -100 and 2600 come from the argument, 0 and 3000 from
    // the bed.
    const XYBounds combined = scene.combined_scene_bounds({-100, 50, 400, 2600});
    EXPECT_EQ(combined, (XYBounds{-100, 0, 3000, 2600}));

    struct Fit {
        XYBounds bounds;
        std::array<double, 3> target;
        double zoom;
    };
    // The zooms agree with 2400 divided by the longer side, held between 0.35 and 5.5: 3000 gives
    // 0.8, 20000 would give 0.12 and is raised to 0.35, 10 would give 240 and is cut to 5.5.
    // Bounds of zero size also end at 5.5.
    for (const Fit& f : {Fit{{0, 0, 3000, 2500}, {1500, 1250, 0}, 0.8}, Fit{{0, 0, 10, 10}, {5, 5, 0}, 5.5},
                         Fit{{0, 0, 20000, 500}, {10000, 250, 0}, 0.35}, Fit{{7, 9, 7, 9}, {7, 9, 0}, 5.5}}) {
        // Set anew for every case so that the reset of the pan is visible each time, while the
        // tilt has to survive the fit.
        scene.pan_x = 3.0;
        scene.pan_y = -2.0;
        scene.rot_x = -20.0;
        scene.fit_camera_to_bounds(f.bounds);
        EXPECT_EQ(scene.camera_target, f.target);
        EXPECT_NEAR(scene.zoom, f.zoom, 1e-12);
        EXPECT_EQ(scene.pan_x, 0.0);
        EXPECT_EQ(scene.pan_y, 0.0);
        EXPECT_EQ(scene.rot_x, -20.0);
    }
    // None of the calls in this test repaints; a caller that wants the change shown has to ask for
    // it.
    EXPECT_EQ(scene.repaints, 0);
}

// ---------------------------------------------------------------- bed, bounds, containment

TEST(SceneBounds, BedExtentsPerOriginMode) {
    RecordingScene scene;
    struct Case {
        const char* mode;
        // The order is xmin, xmax, ymin, ymax, unlike XYBounds, which lists both minima first.
        BedExtents extents;
    };
    // A mode that is not recognised is treated as front_left, and the comparison heeds letter
    // case: "Center" with a capital falls back as "middle" does.
    for (const Case& c : {Case{"front_left", {0, 3000, 0, 2500}}, Case{"front_right", {-3000, 0, 0, 2500}},
                          Case{"back_left", {0, 3000, -2500, 0}}, Case{"back_right", {-3000, 0, -2500, 0}},
                          Case{"center", {-1500, 1500, -1250, 1250}}, Case{"middle", {0, 3000, 0, 2500}},
                          Case{"Center", {0, 3000, 0, 2500}}}) {
        scene.origin_mode = c.mode;
        EXPECT_EQ(scene.bed_extents(), c.extents) << c.mode;
    }
}

TEST(SceneBounds, WorkspaceContainmentTolerances) {
    RecordingScene scene;
    struct Point {
        const char* mode;
        double x, y, z;
        bool inside;
    };
    // The edges belong to the workspace, with a small tolerance for rounding: 0.0000005 beyond the
    // edge still counts as inside, 0.000002 beyond does not. The tolerance applies below the bed
    // as well as at the sides.
    for (const Point& p : {Point{"front_left", 3000, 2500, 1000, true}, Point{"front_left", 3000.0000005, 10, 10, true},
                           Point{"front_left", 3000.000002, 10, 10, false}, Point{"front_left", 10, 10, 0, true},
                           Point{"front_left", 10, 10, -0.000002, false}, Point{"center", -1500, -1250, 0, true},
                           Point{"center", 0, 0, -1, false}}) {
        scene.origin_mode = p.mode;
        EXPECT_EQ(scene.point_inside_workspace(p.x, p.y, p.z), p.inside) << p.mode << " " << p.x << " " << p.z;
    }

    scene.origin_mode = "front_left";
    struct Box {
        Box3 box;
        bool outside;
    };
    // The same limits for whole boxes. The first reaches exactly to the table height of 1000 and
    // is inside; 0.001 below the bed or 0.01 beyond a side or the top is outside.
    for (const Box& b : {Box{{100, 100, 0, 200, 200, 1000}, false}, Box{{100, 100, -0.001, 200, 200, 500}, true},
                         Box{{2900, 100, 0, 3000.0000005, 200, 500}, false},
                         Box{{2900, 100, 0, 3000.01, 200, 500}, true}, Box{{100, 100, 0, 200, 200, 1000.01}, true}}) {
        SceneModelPtr model = test::mesh_record("m.stl", b.box);
        model->user_move_z = b.box.zmin;  // the base is carried to the Z move
        EXPECT_EQ(scene.model_outside_workspace(*model), b.outside)
            << b.box.xmax << " " << b.box.zmin << " " << b.box.zmax;
    }

    // This drawing reaches far past the bed on every side and is still not reported. It has no 3D
    // bounds, so a caller must not read false as proof that a drawing fits.
    SceneModelPtr drawing = test::drawing_record("d.dxf", {-5000, -5000, 9000, 9000});
    EXPECT_FALSE(scene.model_outside_workspace(*drawing));
    EXPECT_FALSE(scene.model_world_bounds_3d(*drawing));
}

TEST(SceneBounds, DisplayBoundsOfPlacedModels) {
    RecordingScene scene;
    SceneModelPtr cube = test::mesh_record("cube.stl", {0, 0, 0, 100, 100, 100});
    // The corners lie 50 times the square root of 2, or 70.7107, from the centre at 50, hence
    // -20.7107 and 120.7107.
    cube->user_rotation_deg = 45.0;
    expect_bounds(scene.model_display_bounds(*cube), {-20.7107, -20.7107, 120.7107, 120.7107}, 1e-4);

    // Tipped about X the box takes in its height.
    cube->user_rotation_deg = 0.0;
    // The turn is about the base, not the middle of the cube. The height of 0 to 100 swings to -Y
    // and covers -50 to 50 around the pivot at Y 50, while the former Y extent becomes Z -50 to
    // 50. Half the cube is then below the bed.
    cube->user_rotate_x_deg = 90.0;
    expect_bounds(scene.model_display_bounds(*cube), {0, -50, 100, 50});
    const std::optional<Box3> world = scene.model_world_bounds_3d(*cube);
    ASSERT_TRUE(world);
    EXPECT_NEAR(world->zmin, -50.0, 1e-9);
    EXPECT_NEAR(world->zmax, 50.0, 1e-9);

    // A mesh without mesh_bounds goes the planar road: tipping and the Z move do nothing.
    cube->mesh_bounds.reset();
    cube->user_move_z = 40.0;
    expect_bounds(scene.model_display_bounds(*cube), {0, 0, 100, 100});
    EXPECT_FALSE(scene.model_world_bounds_3d(*cube));

    SceneModelPtr drawing = test::drawing_record("d.dxf", {0, 0, 10, 10});
    drawing->bounds.reset();
    EXPECT_FALSE(scene.model_display_bounds(*drawing));
}

// Asked for a placement, the scene gives the bounds the model shows once the placement is applied,
// to the last bit, and leaves the model as it was.
TEST(SceneBounds, BoundsOfAPlacementAreThoseShownOnceItIsApplied) {
    // Changes the record it is given and hands back the same pointer, so the helper can wrap the
    // calls in the list below.
    const auto with_offset = [](SceneModelPtr model) {
        model->offset = {700.5, -30.25};  // the automatic bed offset stays the model's own
        return model;
    };
    SceneModelPtr flat_mesh = test::mesh_record("flat.stl", {0, 0, 0, 100, 60, 20});
    flat_mesh->mesh_bounds.reset();  // the planar road
    const SceneModelPtr models[] = {with_offset(test::mesh_record("m.stl", {10, -20, 5, 110, 60, 45})),
                                    with_offset(test::drawing_record("d.dxf", {-50, 0, 250, 120})),
                                    with_offset(flat_mesh)};
    // The other placements start as copies of this one, so it must be complete before they are
    // made. All four share its turn and XY move and differ in what they add.
    ModelPlacementState turned;
    turned.rotate_z = 33.0;
    turned.move_x = 12.5;
    turned.move_y = -4.0;
    ModelPlacementState tipped = turned;
    tipped.rotate_x = 90.0;
    tipped.rotate_y = -15.0;
    tipped.move_z = 7.0;
    ModelPlacementState mirrored = turned;
    mirrored.mirror_x = true;
    mirrored.mirror_y = true;
    mirrored.scale_x = 1.5;  // Y and Z follow X
    ModelPlacementState stretched = turned;
    stretched.scale_x = 0.5;
    stretched.scale_y = 2.0;
    stretched.scale_z = 3.0;
    stretched.offset = Point2{-9999, -9999};  // not used
    const std::pair<const char*, ModelPlacementState> placements[] = {
        {"turned", turned}, {"tipped", tipped}, {"mirrored", mirrored}, {"stretched", stretched}};
    for (const SceneModelPtr& model : models) {
        for (const auto& [name, placement] : placements) {
            SCOPED_TRACE(model->path + " " + name);
            RecordingScene scene;
            // A copy of the record, since the same three models go through all four placements.
            // Applied to the shared record, one placement would still be there when the next is
            // tested.
            scene.models = {std::make_shared<SceneModel>(*model)};
            const SceneModel& shown = *scene.models.front();
            const ModelPlacementState kept = placement_state_of(shown);
            // Both questions have to be asked before the placement is applied. Afterwards shown,
            // which refers to the record in the scene, would already have the new values.
            const std::optional<XYBounds> bounds = scene.model_display_bounds(shown, placement);
            const std::optional<Box3> box = scene.model_world_bounds_3d(shown, placement);
            EXPECT_EQ(placement_state_of(shown), kept);
            ModelPlacementState applied = placement;
            // An empty offset leaves the model's own in place. The offset of -9999 in the
            // stretched placement is ignored by the two bounds calls, so applying it here would
            // move the model away from what they returned.
            applied.offset.reset();
            scene.apply_model_state(shown.path, applied);
            ASSERT_TRUE(bounds.has_value());
            // Exact equality, not a tolerance: the asked and the applied bounds have to come from
            // the same arithmetic in the same order. For the drawing and the flat mesh the box is
            // empty on both sides.
            EXPECT_EQ(bounds, shown.display_bounds);
            EXPECT_EQ(box, scene.model_world_bounds_3d(shown));
        }
    }
}

TEST(SceneBounds, SceneBoundsUniteVisibleRecordsOnly) {
    RecordingScene scene;
    // Sets display_bounds by hand, apart from the record's own box of 1 by 1. The scene bounds
    // checked below match these stored values, so they must be up to date before the union is
    // taken.
    auto with_bounds = [](const char* path, std::optional<XYBounds> b, bool visible) {
        SceneModelPtr m = test::drawing_record(path, {0, 0, 1, 1});
        m->display_bounds = b;
        m->visible = visible;
        return m;
    };
    scene.models = {with_bounds("a", XYBounds{0, 0, 100, 100}, true),
                    with_bounds("b", XYBounds{500, -50, 600, 50}, true),
                    with_bounds("c", XYBounds{-900, -900, -800, -800}, false), with_bounds("d", std::nullopt, true)};
    // With false the camera is left alone. The union skips the hidden record at -900 and the
    // visible one without bounds.
    scene.update_scene_bounds_from_models(false);
    EXPECT_EQ(scene.display_bounds, (XYBounds{0, -50, 600, 100}));
    EXPECT_EQ(scene.zoom, 1.0);
    scene.update_scene_bounds_from_models();
    // The camera frames the bed along with the models: Y runs from -50 to 2500, so its middle is
    // 1225. X stays 0 to 3000, and that longer side gives the zoom of 0.8.
    EXPECT_EQ(scene.camera_target, (std::array<double, 3>{1500, 1225, 0}));
    EXPECT_NEAR(scene.zoom, 0.8, 1e-12);

    // All hidden: bounds and camera stay.
    for (auto& m : scene.models) m->visible = false;
    scene.zoom = 2.0;
    scene.update_scene_bounds_from_models();
    EXPECT_EQ(scene.display_bounds, (XYBounds{0, -50, 600, 100}));
    EXPECT_EQ(scene.zoom, 2.0);

    // No models: no bounds, target on the bed centre even without a refit; zoom stays.
    scene.models.clear();
    for (const auto& [mode, target] : {std::pair{"front_left", std::array<double, 3>{1500, 1250, 0}},
                                       std::pair{"center", std::array<double, 3>{0, 0, 0}}}) {
        scene.origin_mode = mode;
        // A target that no bed centre in this test has, so that the move to the centre is seen
        // even without a refit.
        scene.camera_target = {7, 7, 7};
        scene.update_scene_bounds_from_models(false);
        EXPECT_FALSE(scene.display_bounds);
        EXPECT_EQ(scene.camera_target, target);
        EXPECT_EQ(scene.zoom, 2.0);
    }
    EXPECT_EQ(scene.repaints, 0);
}

TEST(SceneBounds, ResetCameraFramesBedAndModels) {
    RecordingScene scene;
    scene.zoom = 3.0;
    scene.pan_x = 1.0;
    scene.rot_x = 0.0;
    scene.rot_z = 0.0;
    scene.camera_target = {1, 2, 3};
    scene.reset_camera();
    EXPECT_EQ(scene.camera_target, (std::array<double, 3>{1500, 1250, 0}));
    // Without display bounds the zoom is a plain 1.0. Fitting the bare 3000 by 2500 bed would have
    // given 0.8, as the first case below does.
    EXPECT_EQ(scene.zoom, 1.0);
    EXPECT_EQ(scene.pan_x, 0.0);
    EXPECT_EQ(scene.rot_x, -58.0);
    EXPECT_EQ(scene.rot_z, -38.0);
    EXPECT_EQ(scene.focus_requests, 1);
    EXPECT_EQ(scene.repaints, 1);

    struct Case {
        XYBounds bounds;
        double zoom;
        std::array<double, 3> target;
    };
    // The frame is the union of bed and bounds. The first box lies within the bed, so the bed
    // alone decides; the second makes it 6000 wide and halves the zoom to 0.4; the third would
    // need 0.08 and stops at 0.35.
    for (const Case& c :
         {Case{{100, 100, 900, 900}, 0.8, {1500, 1250, 0}}, Case{{-1500, 0, 4500, 2500}, 0.4, {1500, 1250, 0}},
          Case{{0, 0, 30000, 100}, 0.35, {15000, 1250, 0}}}) {
        scene.display_bounds = c.bounds;
        scene.reset_camera();
        EXPECT_NEAR(scene.zoom, c.zoom, 1e-12);
        EXPECT_EQ(scene.camera_target, c.target);
    }
}

// ---------------------------------------------------------------- selection

struct SelectionScene : RecordingScene {
    // Three meshes with different extents from a shared corner, in the order A, B, C, with nothing
    // selected or active.
    SelectionScene() {
        models = {test::mesh_record("A.stl", {0, 0, 0, 10, 10, 10}), test::mesh_record("B.stl", {0, 0, 0, 20, 20, 20}),
                  test::mesh_record("C.stl", {0, 0, 0, 30, 30, 30})};
    }
    // Turns the selected records into their paths, in the order the scene returns them, so that
    // failures print names instead of pointers. With hidden set, invisible models are included.
    std::vector<std::string> selected(bool hidden = false) const {
        std::vector<std::string> paths;
        for (const SceneModel* m : selected_models(hidden)) paths.push_back(m->path);
        return paths;
    }
};

TEST(SceneSelection, SelectModelsKeepsLoadedPathsAndActivatesTheLastGiven) {
    SelectionScene scene;
    // The unknown path is dropped without failing the call. A.stl becomes active as the last one
    // given, although it comes first in the scene.
    scene.select_models({"B.stl", "X.stl", "A.stl"});
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{"A.stl", "B.stl"}));
    EXPECT_EQ(scene.active_model_path, "A.stl");
    EXPECT_EQ(scene.loaded_file, "A.stl");
    EXPECT_EQ(scene.selected_model_paths_in_order(), (std::vector<std::string>{"A.stl", "B.stl"}));
    EXPECT_EQ(scene.repaints, 1);

    // Nothing loaded among the paths: selection and active model go, the single-model fields stay.
    const std::string message = scene.model_message;
    scene.select_models({"X.stl"});
    EXPECT_TRUE(scene.selected_model_paths.empty());
    EXPECT_FALSE(scene.active_model_path);
    // The single-model fields still describe A.stl here, so loaded_file must not be taken as a
    // sign that a model is active.
    EXPECT_EQ(scene.loaded_file, "A.stl");
    EXPECT_EQ(scene.model_message, message);
    EXPECT_EQ(scene.selection_cleared_signals, 0);

    // An unknown path for select_model changes nothing and repaints nothing.
    scene.select_model("B.stl");
    const int repaints = scene.repaints;
    scene.select_model("X.stl");
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{"B.stl"}));
    EXPECT_EQ(scene.active_model_path, "B.stl");
    EXPECT_EQ(scene.repaints, repaints);
}

TEST(SceneSelection, ActiveFallbackHiddenModelsAndEmptyEntries) {
    SelectionScene scene;
    EXPECT_TRUE(scene.selected().empty());

    // An empty text is ignored; alone, it lets the active model stand in.
    scene.active_model_path = "B.stl";
    scene.selected_model_paths = {""};
    EXPECT_EQ(scene.selected(), (std::vector<std::string>{"B.stl"}));

    // Setting the active model leaves a non-empty selection alone.
    scene.selected_model_paths = {"A.stl"};
    scene.set_active_model("C.stl");
    EXPECT_EQ(scene.active_model_path, "C.stl");
    EXPECT_EQ(scene.selected(), (std::vector<std::string>{"A.stl"}));
    // Emptied so that the same call now takes the other branch: with no selection, the active
    // model becomes the selection.
    scene.selected_model_paths.clear();
    scene.set_active_model("C.stl");
    EXPECT_EQ(scene.selected_model_paths, (std::set<std::string>{"C.stl"}));

    // A hidden model selected and active: gone from the visible views only.
    scene.models[1]->visible = false;
    // Hiding does not prevent selection by path. The path views keep B.stl, while active_model and
    // selected without the flag leave it out, so active_model can be null although
    // active_model_path is set.
    scene.select_model("B.stl");
    EXPECT_EQ(scene.active_model_path, "B.stl");
    EXPECT_EQ(scene.loaded_file, "B.stl");
    EXPECT_TRUE(scene.selected().empty());
    EXPECT_EQ(scene.active_model(), nullptr);
    EXPECT_EQ(scene.selected(true), (std::vector<std::string>{"B.stl"}));
    EXPECT_EQ(scene.selected_model_paths_in_order(), (std::vector<std::string>{"B.stl"}));
    scene.models[1]->visible = true;
    EXPECT_EQ(scene.active_model(), scene.models[1].get());
}

TEST(SceneSelection, ClearActiveModelSignalsOnlyWhenAsked) {
    SelectionScene scene;
    scene.select_model("A.stl");
    // Stands for a gizmo drag in progress. Both drag fields have to go with the selection, or the
    // drag would go on without the model it began on.
    scene.gizmo_drag_mode = "move_x";
    scene.gizmo_last_pos = QPointF(3, 4);
    scene.clear_active_model(false);
    EXPECT_FALSE(scene.active_model_path);
    EXPECT_TRUE(scene.selected_model_paths.empty());
    EXPECT_FALSE(scene.gizmo_drag_mode);
    EXPECT_FALSE(scene.gizmo_last_pos);
    EXPECT_EQ(scene.selection_cleared_signals, 0);
    // As with select_models on unknown paths, the single-model fields outlive the selection.
    EXPECT_EQ(scene.loaded_file, "A.stl");
    scene.select_model("B.stl");
    const int repaints = scene.repaints;
    scene.clear_active_model();
    EXPECT_EQ(scene.selection_cleared_signals, 1);
    EXPECT_EQ(scene.repaints, repaints + 1);
}

TEST(SceneSelection, RefreshRecomputesSelectedBoundsWithoutRefit) {
    SelectionScene scene;
    scene.select_models({"A.stl", "B.stl"});
    // Writing the field directly does not update the stored bounds; the refresh below does that
    // for the selected models. A moves to 1000 to 1010, B stays at 0 to 20, and C, not selected,
    // still has no bounds.
    scene.models[0]->user_move_x = 1000.0;
    scene.zoom = 3.0;
    scene.refresh_selected_model_bounds();
    EXPECT_EQ(scene.models[0]->display_bounds, (XYBounds{1000, 0, 1010, 10}));
    EXPECT_FALSE(scene.models[2]->display_bounds);
    EXPECT_EQ(scene.display_bounds, (XYBounds{0, 0, 1010, 20}));
    EXPECT_EQ(scene.zoom, 3.0);
}

TEST(SceneSelection, ModelMessageTexts) {
    struct Case {
        const char* name;
        std::function<void(SceneModel&)> setup;
        const char* message;
    };
    const Case cases[] = {
        {"drawing",
         [](SceneModel& m) {
             // Replaces the whole record, so the mesh parts made by mesh_record are gone and just
             // the drawing fields count.
             m = SceneModel{};
             m.path = "/work/wall.dxf";
             m.kind = "dxf";
             m.contours.resize(3);
             m.open_paths.resize(1);
             m.total_points = 1250;
         },
         "DXF: wall.dxf | contours: 3 | open: 1 | points: 1250"},
        {"simplified preview",
         [](SceneModel& m) {
             // The name shown is the part after the last slash. The face count is the 400000 of
             // the source, not the size of the faces list, and the preview part appears because
             // 180000 is smaller.
             m.path = "C:\\parts/panel.stl";
             m.vertices.resize(90210);
             m.source_faces = 400000;
             m.preview_faces = 180000;
         },
         "STL: panel.stl | vertices: 90210 | faces: 400000 | preview: 180000/400000 faces"},
        {"full mesh",
         [](SceneModel& m) {
             m.path = "beam.obj";
             m.kind = "obj";
             // Here the faces come from the size of the list, 10020, and no preview part is added.
             m.vertices.resize(5012);
             m.faces.resize(10020);
         },
         "OBJ: beam.obj | vertices: 5012 | faces: 10020"},
        {"preview not smaller",
         [](SceneModel& m) {
             // A preview of 40 faces is not smaller than the 12 of the source, so nothing was
             // simplified and the text leaves it out.
             m.source_faces = 12;
             m.preview_faces = 40;
         },
         "STL: m.stl | vertices: 8 | faces: 12"},
        {"no kind, no faces",
         [](SceneModel& m) {
             // Without a kind the label falls back to 3D, and empty lists give zeros instead of an
             // empty message.
             m.kind.reset();
             m.vertices.clear();
             m.faces.clear();
         },
         "3D: m.stl | vertices: 0 | faces: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingScene scene;
        SceneModelPtr model = test::mesh_record("m.stl", {0, 0, 0, 1, 1, 1});
        c.setup(*model);
        scene.models.push_back(model);
        // The path is set directly, without select_model, so the message can come from the sync
        // alone.
        scene.active_model_path = model->path;
        scene.sync_single_attrs_from_active();
        EXPECT_EQ(scene.model_message, c.message);
    }
}

// ---------------------------------------------------------------- bed drop

TEST(SceneDrop, LowestPlacedVertexLandsOnTheBed) {
    RecordingScene scene;
    struct Case {
        double zmin;
        double move;
    };
    for (const Case& c : {Case{-12.5, 12.5}, Case{470.0, -470.0}}) {
        // The base sits at the Z move, so a start move of zmin puts the lowest vertex there.
        SceneModelPtr model = test::mesh_record("m.stl", {0, 0, 0, 10, 10, 10});
        model->user_move_z = c.zmin;
        EXPECT_TRUE(scene.drop_model_to_bed(*model));
        // The drop adds to the move already there: -12.5 + 12.5 and 470 - 470 both end at 0. It
        // works in both directions, lifting sunken models and lowering floating ones.
        EXPECT_NEAR(model->user_move_z, c.zmin + c.move, 1e-9);
        EXPECT_NEAR(lowest_placed_z(scene, *model), 0.0, 1e-9);
        EXPECT_EQ(model->display_bounds, (XYBounds{0, 0, 10, 10}));
        // The return value means that the model was moved. A second drop finds the lowest vertex
        // on the bed and reports false.
        EXPECT_FALSE(scene.drop_model_to_bed(*model));
    }

    // A tipped sphere rests on its surface, not on the turned corners of its box.
    SceneModelPtr sphere = test::sphere_record("ball.obj", 100.0, 96, 48);
    sphere->user_rotate_x_deg = 45.0;
    EXPECT_TRUE(scene.drop_model_to_bed(*sphere));
    EXPECT_NEAR(lowest_placed_z(scene, *sphere), 0.0, 1e-9);
    const std::optional<Box3> corners = scene.model_world_bounds_3d(*sphere);
    ASSERT_TRUE(corners);
    EXPECT_NEAR(corners->zmin, -41.42, 0.5);
    EXPECT_EQ(scene.repaints, 0);
}

TEST(SceneDrop, UnusableHeightsAndFallbacks) {
    RecordingScene scene;

    // NaN heights are passed over.
    SceneModelPtr model = test::mesh_record("m.stl", {0, 0, 0, 10, 10, 10});
    model->user_move_z = -3.0;
    // Its own Z of -100 must not count, because the NaN in X spoils the vertex. If it did count,
    // the move would end at 100 instead of 0.
    model->vertices.push_back({kNaN, 0.0, -100.0});
    EXPECT_TRUE(scene.drop_model_to_bed(*model));
    EXPECT_NEAR(model->user_move_z, 0.0, 1e-12);

    // Only NaN heights: nothing changes.
    for (Point3& v : model->vertices) v[2] = kNaN;
    model->user_move_z = -3.0;
    EXPECT_FALSE(scene.drop_model_to_bed(*model));
    EXPECT_EQ(model->user_move_z, -3.0);

    // No vertices: the corners of the local box decide.
    SceneModelPtr boxed = test::mesh_record("b.stl", {0, 0, 0, 100, 100, 100});
    boxed->vertices.clear();
    boxed->user_rotate_x_deg = 45.0;
    EXPECT_TRUE(scene.drop_model_to_bed(*boxed));
    // The lower edge lies 50 from the pivot on the base, and the 45 degree turn takes it down by
    // 50 times the root of one half, about 35.36. The drop lifts the box by that.
    EXPECT_NEAR(boxed->user_move_z, 50.0 * std::sqrt(0.5), 1e-9);

    // No vertices and no box: false, nothing changes.
    boxed->mesh_bounds.reset();
    boxed->user_move_z = 5.0;
    EXPECT_FALSE(scene.drop_model_to_bed(*boxed));
    EXPECT_EQ(boxed->user_move_z, 5.0);

    // A drawing is never dropped; the kind counts in any letter case.
    SceneModelPtr drawing = test::drawing_record("d.dxf", {0, 0, 10, 10});
    drawing->user_move_z = 5.0;
    EXPECT_FALSE(scene.drop_model_to_bed(*drawing));
    EXPECT_EQ(drawing->user_move_z, 5.0);
    // The refusal also leaves the display bounds uncomputed, unlike a drop that succeeds.
    EXPECT_FALSE(drawing->display_bounds);
    SceneModelPtr upper = test::mesh_record("U.STL", {0, 0, 0, 10, 10, 10});
    upper->kind = "STL";
    upper->user_move_z = 5.0;
    EXPECT_TRUE(scene.drop_model_to_bed(*upper));
    EXPECT_NEAR(upper->user_move_z, 0.0, 1e-12);
}

// ---------------------------------------------------------------- automatic row

double slot_of(const SceneState& scene, const SceneModel& m) {
    // Gives the signed X distance from the bed centre to the middle of the model. The bounds are
    // read without a check, so the model must have been placed first.
    const XYBounds& b = *m.display_bounds;
    return (b.xmin + b.xmax) / 2.0 - scene.bed_center()[0];
}

TEST(SceneRow, NewModelsTakeSlotsOfOneRowThroughTheBedCentre) {
    RecordingScene scene;
    scene.models = {test::mesh_record("a.stl", {0, 0, 0, 40, 20, 10}),
                    test::drawing_record("b.dxf", {-10, -10, 30, 50}),
                    test::mesh_record("c.stl", {100, 100, -5, 120, 140, 10})};
    scene.center_all_models_on_bed_if_needed();
    // Three models on a 3000 wide bed stand 150 apart. The row is centred as a whole, so the
    // middle one is at 0. The models' own coordinates do not matter: c starts at X 100 and still
    // lands on its slot.
    const double want[] = {-150.0, 0.0, 150.0};
    for (std::size_t i = 0; i < 3; ++i) {
        const SceneModel& m = *scene.models[i];
        EXPECT_NEAR(slot_of(scene, m), want[i], 1e-9) << m.path;
        const XYBounds& b = *m.display_bounds;
        EXPECT_NEAR((b.ymin + b.ymax) / 2.0, 1250.0, 1e-9);
        // The mark is optional, and unset counts as not placed. It is what keeps a later call from
        // moving the model again.
        EXPECT_TRUE(m.auto_placed.value_or(false));
    }
    EXPECT_NEAR(scene.models[2]->user_move_z, 0.0, 1e-12);  // dropped: its base was the lowest point already
    EXPECT_NEAR(lowest_placed_z(scene, *scene.models[0]), 0.0, 1e-12);

    // A small bed keeps the 120 mm minimum spacing.
    RecordingScene small;
    small.table_size = {1200.0, 1000.0, 500.0};
    small.models = {test::mesh_record("a.stl", {0, 0, 0, 10, 10, 10}),
                    test::mesh_record("b.stl", {0, 0, 0, 10, 10, 10})};
    small.center_all_models_on_bed_if_needed();
    // Two models share the 120 spacing evenly, half on each side, so neither stands on the centre.
    EXPECT_NEAR(slot_of(small, *small.models[0]), -60.0, 1e-9);
    EXPECT_NEAR(slot_of(small, *small.models[1]), 60.0, 1e-9);
}

TEST(SceneRow, ModelsAddedOneByOneAndModelsWithoutBounds) {
    RecordingScene scene;
    // Every new model gets the slot of its index in a row of the current length, (i - (n - 1) / 2)
    // * 150, while the earlier ones stay. The second gets 0.5 * 150 = 75 and the fourth 1.5 * 150
    // = 225, so the row grows to the right and is no longer centred.
    for (int i = 0; i < 4; ++i) {
        scene.models.push_back(test::mesh_record("m" + std::to_string(i) + ".stl", {0, 0, 0, 30, 30, 30}));
        scene.center_all_models_on_bed_if_needed();
    }
    const double want[] = {0.0, 75.0, 150.0, 225.0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(slot_of(scene, *scene.models[i]), want[i], 1e-9);

    // A placed model keeps offset and Z move; only its bounds are refreshed.
    SceneModel& first = *scene.models[0];
    // A copy, because first refers to the record in the scene and would otherwise be compared with
    // itself.
    const Point2 offset = first.offset;
    first.user_move_z = 33.0;
    first.user_move_x = 10.0;
    scene.center_all_models_on_bed_if_needed();
    EXPECT_EQ(first.offset, offset);
    EXPECT_EQ(first.user_move_z, 33.0);
    // The model was on slot 0 and the user's move of 10 shows in the new bounds. The Z move of 33
    // stays because a placed model is not dropped again.
    EXPECT_NEAR(slot_of(scene, first), 10.0, 1e-9);

    // The middle of three has no bounds: it keeps its index but is neither placed nor marked.
    RecordingScene gap;
    SceneModelPtr middle = test::drawing_record("mid.dxf", {0, 0, 1, 1});
    middle->bounds.reset();
    gap.models = {test::mesh_record("a.stl", {0, 0, 0, 10, 10, 10}), middle,
                  test::mesh_record("c.stl", {0, 0, 0, 10, 10, 10})};
    gap.center_all_models_on_bed_if_needed();
    // The row is laid out for three, so the outer two are at -150 and 150. Counting just the
    // models with bounds would put them at -75 and 75.
    EXPECT_NEAR(slot_of(gap, *gap.models[0]), -150.0, 1e-9);
    EXPECT_NEAR(slot_of(gap, *gap.models[2]), 150.0, 1e-9);
    EXPECT_FALSE(middle->auto_placed.value_or(false));
    EXPECT_FALSE(middle->display_bounds);
    EXPECT_EQ(middle->offset, (Point2{0.0, 0.0}));
}

TEST(SceneRow, SpreadResyncsTheActiveModel) {
    RecordingScene scene;
    scene.models = {test::mesh_record("a.stl", {0, 0, 0, 10, 10, 10})};
    // The spread changes the record's offset, so the scene's single-model copy has to be renewed
    // for the active model, or it would still hold the old position.
    scene.active_model_path = "a.stl";
    scene.center_all_models_on_bed_if_needed();
    EXPECT_EQ(scene.model_offset, scene.models[0]->offset);
    // With a single model the union is that model's own bounds; the bed is not part of
    // display_bounds.
    EXPECT_EQ(scene.display_bounds, scene.models[0]->display_bounds);
    EXPECT_EQ(scene.repaints, 0);
}

}  // namespace
}  // namespace murvane::scene
