// The viewport's frame on a real context (Xvfb, Mesa): pass order, fault guards and records, the
// matrices it loads, the clip planes, and pictures of the default view in both themes.
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "app/main.h"
#include "scene/scene_3d.h"
#include "scene/scene_gl.h"
#include "scene/scene_rendering.h"

namespace murvane::scene {
namespace {

namespace fs = std::filesystem;

// A shown 800 × 600 scene that records the passes of each frame; a pass named in `fail_at`
// throws `failure` (or makes an invalid GL call when `gl_fault` is set).
struct FrameFixture {
    Scene3D scene;
    // Names from the latest frame, in call order. A failing pass is listed too, because its name
    // is stored before the failure is raised.
    std::vector<std::string> passes;
    std::string fail_at;
    bool gl_fault = false;

    // The surface format has to be set before the widget is shown, since the context is created
    // from it. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
    // constructor. The closing frame lets each test start from a scene that has already drawn.
    FrameFixture() {
        scene.set_surface_format(main::default_surface_format(false));
        scene.resize(800, 600);
        scene.frame_pass_probe = [this](const char* name) {
            passes.emplace_back(name);
            if (fail_at != name) return;
            // A pass may leave a GL error behind when it fails otherwise: it stays the pass's own.
            scene_gl::gl().glEnable(0x1234);
            // With gl_fault set the probe returns normally, so the invalid enum is the sole sign
            // of trouble and the frame's own error check has to find it.
            if (!gl_fault) throw errors::ValueError("pass failed");
        };
        scene.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&scene));
        EXPECT_TRUE(scene_gl::GL_AVAILABLE());
        frame();
    }
    // One frame, drawn now.
    QImage frame() {
        // Window events may have painted since the last call, so their names are dropped first.
        // The grab then renders synchronously, and the list is complete when it returns.
        passes.clear();
        return scene.grabFramebuffer();
    }
};

// Where a world point lands in a w × h picture (rows from the top).
QPoint pixel_of(const Scene3D& scene, double x, double y, double z, int w, int h) {
    // Uses the scene's own camera and projection functions, so expected positions follow the view.
    // The point must lie in front of the camera, as the next step divides by the fourth clip
    // component.
    const auto clip = transform(multiply(projection_matrix(w, h), camera_transform_matrix(scene)), {x, y, z, 1.0});
    const double nx = clip[0] / clip[3], ny = clip[1] / clip[3];
    // Pixel centres sit at half steps, hence the 0.5: a point in the middle of an 800-wide picture
    // gives 400 - 0.5 = 399.5, rounded to column 400. Y is flipped because image rows run
    // downwards.
    return {static_cast<int>(std::lround((nx + 1.0) / 2.0 * w - 0.5)),
            static_cast<int>(std::lround((1.0 - (ny + 1.0) / 2.0) * h - 0.5))};
}

// True when a pixel within `radius` of `at` has `want` to ±2 per channel.
bool colour_near(const QImage& picture, QPoint at, QColor want, int radius = 2) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p = at + QPoint(dx, dy);
            // Positions outside the picture are skipped, so a target that lies wholly off screen
            // gives false.
            if (!picture.rect().contains(p)) continue;
            const QColor got = picture.pixelColor(p);
            if (std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2 &&
                std::abs(got.blue() - want.blue()) <= 2)
                return true;
        }
    return false;
}

const std::vector<std::string> BASE_PASSES{"draw_bed", "draw_grid", "draw_axes", "draw_origin_marker"};

// The head is taken by value, so BASE_PASSES stays unchanged and calls can be nested.
std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(SceneFrame, PassOrderPerWorkspaceMode) {
    FrameFixture fx;
    // The overlay sits 186 pixels left of the right edge: 800 - 186 = 614.
    EXPECT_EQ(fx.scene.nav_cube_overlay->pos(), QPoint(614, 18));
    const std::vector<std::string> models{"draw_dxf_model", "draw_mesh_models", "draw_island_sequence_preview"};
    fx.frame();
    EXPECT_EQ(fx.passes, with(with(BASE_PASSES, models), {"draw_face_to_bed_highlight", "draw_transform_gizmo"}));

    fx.scene.workspace_mode = "analysis";
    fx.frame();
    EXPECT_EQ(fx.passes, with(with(BASE_PASSES, models), {"draw_face_to_bed_highlight", "draw_transform_gizmo"}));
    // The map needs both the analysis mode and this flag. It is drawn after the models and before
    // the highlight.
    fx.scene.overhang_map_enabled = true;
    fx.frame();
    EXPECT_EQ(fx.passes, with(with(BASE_PASSES, models),
                              {"draw_overhang_map", "draw_face_to_bed_highlight", "draw_transform_gizmo"}));

    // The overhang flag is still on, yet its pass must not appear in this mode. The toolpath takes
    // the gizmo's place at the end.
    fx.scene.workspace_mode = "toolpath";
    fx.frame();
    EXPECT_EQ(fx.passes, with(with(BASE_PASSES, models), {"draw_face_to_bed_highlight", "draw_gcode_toolpath"}));

    // Hiding the source model also drops the face highlight, which has nothing to lie on without
    // it.
    fx.scene.show_source_model = false;
    fx.frame();
    EXPECT_EQ(fx.passes, with(BASE_PASSES, {"draw_gcode_toolpath"}));
    EXPECT_EQ(fx.scene.render_error, "");
    EXPECT_EQ(fx.scene.render_error_count, 0);
}

// The passes up to the highlight share one guard, so a fault in one skips those after it. The
// toolpath has a guard of its own and is still drawn.
TEST(SceneFrame, BaseFaultSkipsTheRestOfTheBaseBlockForOneFrame) {
    FrameFixture fx;
    fx.scene.workspace_mode = "toolpath";
    fx.fail_at = "draw_mesh_models";
    // The failing pass is tried again in each frame and the counter grows by one each time, so a
    // base fault does not latch.
    for (int i = 1; i <= 3; ++i) {
        fx.frame();
        EXPECT_EQ(fx.passes, with(BASE_PASSES, {"draw_dxf_model", "draw_mesh_models", "draw_gcode_toolpath"}));
        EXPECT_EQ(fx.scene.render_error_count, i);
    }
    EXPECT_EQ(fx.scene.render_error, "OpenGL base-frame error: ValueError: pass failed");
    EXPECT_FALSE(fx.scene.toolpath_render_faulted);

    // A GL error of a pass's own calls fails that pass.
    fx.fail_at = "draw_grid";
    fx.gl_fault = true;
    fx.frame();
    // The grid fails as the second pass, so the axes, the marker and all model passes are skipped.
    EXPECT_EQ(fx.passes, (std::vector<std::string>{"draw_bed", "draw_grid", "draw_gcode_toolpath"}));
    EXPECT_EQ(fx.scene.render_error, "OpenGL base-frame error: GLError: GL_INVALID_ENUM (1280) in draw_grid");
    EXPECT_EQ(fx.scene.render_error_count, 4);

    fx.fail_at.clear();
    fx.frame();
    // A good frame resets the counter but keeps the message, so the last error can still be read
    // after recovery.
    EXPECT_EQ(fx.scene.render_error_count, 0);
    EXPECT_EQ(fx.scene.render_error, "OpenGL base-frame error: GLError: GL_INVALID_ENUM (1280) in draw_grid");
}

TEST(SceneFrame, OverhangFaultKeepsHighlightAndGizmo) {
    FrameFixture fx;
    fx.scene.workspace_mode = "analysis";
    fx.scene.overhang_map_enabled = true;
    fx.fail_at = "draw_overhang_map";
    fx.frame();
    ASSERT_GE(fx.passes.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(fx.passes.end() - 3, fx.passes.end()),
              (std::vector<std::string>{"draw_overhang_map", "draw_face_to_bed_highlight", "draw_transform_gizmo"}));
    // Overhang faults have their own message and leave the general error and its counter alone.
    EXPECT_EQ(fx.scene.overhang_render_error, "Overhang map error: ValueError: pass failed");
    EXPECT_EQ(fx.scene.render_error, "");
    EXPECT_EQ(fx.scene.render_error_count, 0);

    fx.fail_at.clear();
    fx.frame();
    // Unlike the general message, this one is cleared by the next good frame.
    EXPECT_EQ(fx.scene.overhang_render_error, "");
}

TEST(SceneFrame, ToolpathFaultLatchesUntilRecovered) {
    FrameFixture fx;
    fx.scene.workspace_mode = "toolpath";
    fx.scene.render_error_count = 0;
    fx.fail_at = "draw_gcode_toolpath";
    fx.frame();
    EXPECT_TRUE(fx.scene.toolpath_render_faulted);
    EXPECT_EQ(fx.scene.render_error, "OpenGL toolpath error: ValueError: pass failed");
    // The fault is written to the general message but not counted, as the counter belongs to the
    // base passes.
    EXPECT_EQ(fx.scene.render_error_count, 0);

    // The attribute groups were popped: the next frame starts with an empty stack.
    GLint depth = -1;
    // The new probe never throws, so when the toolpath pass stays away in the next frames, the
    // latch is the reason and not another failure.
    fx.scene.frame_pass_probe = [&](const char* name) {
        fx.passes.emplace_back(name);
        if (std::string(name) == "draw_bed") scene_gl::gl().glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
    };
    fx.frame();
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(fx.passes.back(), "draw_face_to_bed_highlight");
    fx.frame();
    EXPECT_EQ(fx.passes.back(), "draw_face_to_bed_highlight");

    // Recovery clears both the message and the latch; without this call the toolpath would stay
    // skipped however many good frames followed.
    fx.scene.recover_rendering(true);
    EXPECT_EQ(fx.scene.render_error, "");
    fx.frame();
    EXPECT_EQ(fx.passes.back(), "draw_gcode_toolpath");
    EXPECT_FALSE(fx.scene.toolpath_render_faulted);
}

TEST(SceneFrame, InvalidContextIsRecordedAndClearedByTheNextGoodFrame) {
    FrameFixture settled;  // the layer is settled by a first context
    Scene3D scene;
    int passes = 0;
    scene.frame_pass_probe = [&](const char*) { ++passes; };
    scene.rendering().paintGL();  // never shown: no context yet
    EXPECT_TRUE(scene.render_faulted);
    EXPECT_EQ(scene.render_error, "OpenGL context became invalid");
    EXPECT_EQ(passes, 0);

    scene.resize(800, 600);
    scene.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene));
    scene.grabFramebuffer();
    // The first good frame clears the flag while the message stays, as with base faults.
    EXPECT_FALSE(scene.render_faulted);
    EXPECT_EQ(scene.render_error, "OpenGL context became invalid");
    EXPECT_GT(passes, 0);
}

TEST(SceneFrame, WithoutTheLayerNothingDrawsAndNothingIsRecorded) {
    FrameFixture fx;
    {
        // The override lasts until the end of the block. Clip planes are reported as missing
        // although their own flag is true, because they depend on the base layer.
        const scene_gl::ScopedAvailability hidden({.base = false, .clip_planes = true});
        EXPECT_FALSE(scene_gl::GL_AVAILABLE());
        EXPECT_FALSE(scene_gl::GL_CLIP_PLANES_AVAILABLE());
        EXPECT_EQ(scene_gl::clip_plane_ids(), nullptr);
        fx.frame();
        EXPECT_TRUE(fx.passes.empty());
        EXPECT_FALSE(fx.scene.render_faulted);
        EXPECT_EQ(fx.scene.render_error, "");
        // A resize still keeps the overlay in its corner.
        fx.scene.rendering().resizeGL(500, 0);
        // The same 186-pixel margin gives 500 - 186 = 314. The height of 0 passed above must be
        // accepted as well.
        EXPECT_EQ(fx.scene.nav_cube_overlay->pos(), QPoint(314, 18));
    }
    {
        const scene_gl::ScopedAvailability no_planes({.base = true, .clip_planes = false});
        EXPECT_TRUE(scene_gl::GL_AVAILABLE());
        EXPECT_FALSE(scene_gl::GL_CLIP_PLANES_AVAILABLE());
        EXPECT_EQ(scene_gl::clip_plane_ids(), nullptr);
        // Starts with a dummy entry, so an empty list afterwards proves that the probe ran and
        // received no planes.
        std::vector<GLenum> planes{1};
        fx.scene.frame_pass_probe = [&](const char* name) {
            if (std::string(name) == "draw_mesh_models")
                planes = fx.scene.rendering().configure_workspace_clip_planes();
        };
        fx.frame();
        EXPECT_TRUE(planes.empty());
    }
    EXPECT_TRUE(scene_gl::GL_CLIP_PLANES_AVAILABLE());
}

// The loaded matrices can be read just while a frame is being drawn, so the probe copies them out
// and they are compared afterwards. View values differ from zero so that a dropped rotation or pan
// shows.
TEST(SceneFrame, MatricesAndClipPlanesAsLoaded) {
    FrameFixture fx;
    fx.scene.rot_x = -30.0;
    fx.scene.rot_z = 120.0;
    fx.scene.zoom = 1.7;
    fx.scene.pan_x = 0.3;
    fx.scene.origin_mode = "center";
    // Puts the deadline ten minutes ahead, so the frame surely falls within the interaction period
    // and uses the reduced detail.
    fx.scene.interaction_lod_until = monotonic_seconds() + 600.0;
    std::array<double, 16> modelview{}, projection{};
    std::vector<GLenum> planes;
    std::array<GLboolean, 6> enabled_after{};
    bool lod_seen = false;
    fx.scene.frame_pass_probe = [&](const char* name) {
        QOpenGLFunctions_2_1& f = scene_gl::gl();
        const std::string pass = name;
        if (pass == "draw_bed") {
            f.glGetDoublev(GL_MODELVIEW_MATRIX, modelview.data());
            f.glGetDoublev(GL_PROJECTION_MATRIX, projection.data());
        }
        if (pass == "draw_mesh_models") {
            lod_seen = fx.scene.render_interaction_lod;
            // All six planes are switched on first to show that configuring them also switches
            // them off. Callers have to enable the returned ids themselves.
            for (GLenum id = GL_CLIP_PLANE0; id <= GL_CLIP_PLANE5; ++id) f.glEnable(id);
            planes = fx.scene.rendering().configure_workspace_clip_planes();
            for (int i = 0; i < 6; ++i) enabled_after[i] = f.glIsEnabled(GL_CLIP_PLANE0 + i);
            SceneRendering::set_clip_planes_enabled(planes, true);
            SceneRendering::set_clip_planes_enabled(planes, false);
        }
    };
    fx.frame();
    const Matrix4 camera = camera_transform_matrix(fx.scene);
    const Matrix4 perspective = projection_matrix(800, 600);
    for (int i = 0; i < 16; ++i) {
        // The tolerance grows with the value, since drivers may hold matrices in single precision:
        // an entry of 3000 may differ by about 0.003. Comparing by index also fixes the matrix
        // type to OpenGL's column-major layout.
        EXPECT_NEAR(modelview[i], camera[i], 1e-6 * (1.0 + std::abs(camera[i]))) << i;
        EXPECT_NEAR(projection[i], perspective[i], 1e-6 * (1.0 + std::abs(perspective[i]))) << i;
    }
    EXPECT_EQ(planes, (std::vector<GLenum>{GL_CLIP_PLANE0, GL_CLIP_PLANE1, GL_CLIP_PLANE2, GL_CLIP_PLANE3,
                                           GL_CLIP_PLANE4, GL_CLIP_PLANE5}));
    for (GLboolean on : enabled_after) EXPECT_FALSE(on);
    EXPECT_TRUE(lod_seen);
    EXPECT_TRUE(fx.scene.render_interaction_lod);
    EXPECT_EQ(fx.scene.render_error, "");

    fx.scene.interaction_lod_until = 0.0;
    fx.frame();
    EXPECT_FALSE(fx.scene.render_interaction_lod);
}

// The centred bed spans -1500 to 1500 in X and -1250 to 1250 in Y. The quad, moved by 500, covers
// -2000 to 2000 both ways, so the points sampled outside the bed lie on it and stay free of
// magenta just because of clipping.
TEST(SceneFrame, ClipPlanesKeepThePrinterVolumeInWorldSpace) {
    FrameFixture fx;
    fx.scene.origin_mode = "center";
    fx.scene.rot_x = 0.0;  // straight down on the bed
    fx.scene.rot_z = 0.0;
    fx.scene.camera_target = {0.0, 0.0, 0.0};
    fx.scene.frame_pass_probe = [&](const char* name) {
        if (std::string(name) != "draw_mesh_models") return;
        QOpenGLFunctions_2_1& f = scene_gl::gl();
        // OpenGL fixes a plane in eye space with the modelview matrix current at this moment, so
        // this has to come before the model transform. Set after it, the left plane would move to
        // -1000 and cut off the sample at -1400.
        const std::vector<GLenum> planes = fx.scene.rendering().configure_workspace_clip_planes();
        SceneRendering::set_clip_planes_enabled(planes, true);
        {
            // Placed under a model transform: the box must not move with it.
            scene_gl::MatrixGuard placed(f);
            f.glTranslatef(500.0f, 0.0f, 0.0f);
            f.glColor3f(1.0f, 0.0f, 1.0f);
            // Declared after the matrix guard, so it is destroyed first: the primitive has to end
            // before the matrix is popped, which OpenGL does not allow inside one.
            scene_gl::PrimitiveBatch quad(f, GL_QUADS);
            f.glVertex3f(-2500.0f, -2000.0f, 10.0f);
            f.glVertex3f(1500.0f, -2000.0f, 10.0f);
            f.glVertex3f(1500.0f, 2000.0f, 10.0f);
            f.glVertex3f(-2500.0f, 2000.0f, 10.0f);
        }
        SceneRendering::set_clip_planes_enabled(planes, false);
    };
    const QImage picture = fx.frame();
    EXPECT_EQ(fx.scene.render_error, "");
    const auto at = [&](double x, double y) { return picture.pixelColor(pixel_of(fx.scene, x, y, 10.0, 800, 600)); };
    EXPECT_EQ(at(0.0, 0.0), QColor(255, 0, 255));
    EXPECT_EQ(at(-1400.0, 1150.0), QColor(255, 0, 255));
    EXPECT_NE(at(-1600.0, 0.0), QColor(255, 0, 255));  // left of the bed
    EXPECT_NE(at(0.0, 1350.0), QColor(255, 0, 255));   // behind it
    EXPECT_NE(at(0.0, -1350.0), QColor(255, 0, 255));  // in front of it
}

TEST(SceneFrame, NewContextDropsDisplayLists) {
    FrameFixture fx;
    // The ids are made up; the test looks at the maps alone. List ids belong to the context that
    // made them, so keeping them in a new one could draw something unrelated or nothing.
    fx.scene.mesh_display_lists[{"lit_geometry_v3", "a.stl", {8, 12}}] = 1;
    fx.scene.overhang_display_lists[{"overhang_map_v3", "a.stl", {8}}] = 2;
    fx.scene.gcode_bead_chunk_lists[BeadChunkKey{.start = 0, .end = 512}] = 3;
    QWidget host;
    host.resize(900, 700);
    // Moving the widget into another window gives it a new context. Qt also hides a widget when
    // its parent changes, hence the second show.
    fx.scene.setParent(&host);
    host.show();
    fx.scene.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    fx.frame();
    EXPECT_TRUE(fx.scene.mesh_display_lists.empty());
    EXPECT_TRUE(fx.scene.overhang_display_lists.empty());
    EXPECT_TRUE(fx.scene.gcode_bead_chunk_lists.empty());
    EXPECT_EQ(fx.scene.render_error, "");
    // The scene is a member of the fixture, not a heap object, so it must leave the host before
    // the host is destroyed and deletes its children.
    fx.scene.setParent(nullptr);
}

TEST(SceneFramePicture, DefaultViewInBothThemes) {
    struct Case {
        bool dark;
        QColor background, bed;
        const char* file;
    } cases[] = {{false, QColor(220, 220, 220), QColor(117, 195, 255), "scene_default_light.png"},
                 {true, QColor(14, 14, 15), QColor(66, 170, 255), "scene_default_dark.png"}};
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);
    for (const Case& c : cases) {
        FrameFixture fx;
        // The fixture has already drawn a frame by now, so the theme has to be read anew in each
        // frame for the dark case to pass.
        fx.scene.dark = c.dark;
        const QImage picture = fx.frame();
        ASSERT_EQ(picture.size(), QSize(800, 600));
        EXPECT_TRUE(picture.save(QString::fromStdString((dir / c.file).string())));
        EXPECT_EQ(fx.scene.render_error, "");
        // A corner pixel clear of the bed, so it shows the plain background.
        const QColor background = picture.pixelColor(4, 4);
        EXPECT_NEAR(background.red(), c.background.red(), 2) << c.file;
        EXPECT_NEAR(background.green(), c.background.green(), 2) << c.file;
        EXPECT_NEAR(background.blue(), c.background.blue(), 2) << c.file;
        // The back and right edges of the bed, away from grid crossings and axes.
        EXPECT_TRUE(colour_near(picture, pixel_of(fx.scene, 1375.0, 2500.0, 0.0, 800, 600), c.bed)) << c.file;
        EXPECT_TRUE(colour_near(picture, pixel_of(fx.scene, 3000.0, 1125.0, 0.0, 800, 600), c.bed)) << c.file;
        // The point lies on the X axis, 3 above the bed, and its red is the same in both themes.
        EXPECT_TRUE(colour_near(picture, pixel_of(fx.scene, 225.0, 0.0, 3.0, 800, 600), QColor(230, 31, 31))) << c.file;
    }
}

}  // namespace
}  // namespace murvane::scene
