// The model passes on a real context (Xvfb, Mesa): pictures of lit and safe-mode boxes and of a
// drawing checked at a few pixels, the display lists of records that leave the scene, and a
// compile that fails halfway.
#include <QCoreApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "app/main.h"
#include "scene/scene_3d.h"
#include "scene/scene_gl.h"
#include "scene/scene_rendering.h"
#include "scene_fixture.h"

namespace murvane::scene {
namespace {

namespace fs = std::filesystem;

// A shown 800 × 600 scene in the light theme, built with or without safe mode, default camera.
struct PassFixture {
    std::unique_ptr<Scene3D> owned;
    Scene3D& scene;

    static Scene3D* make(bool safe) {
        const char* before = std::getenv("SLICER_SAFE_MODE");
        const std::string saved = before ? before : "";
        if (safe) setenv("SLICER_SAFE_MODE", "1", 1);
        else unsetenv("SLICER_SAFE_MODE");
        auto* scene = new Scene3D;
        if (before) setenv("SLICER_SAFE_MODE", saved.c_str(), 1);
        else unsetenv("SLICER_SAFE_MODE");
        return scene;
    }
    // widget_samples: the widget itself gets the multisampled format and resolves it.
    explicit PassFixture(bool safe = false, bool widget_samples = false) : owned(make(safe)), scene(*owned) {
        EXPECT_EQ(scene.safe_render_mode, safe);
        if (widget_samples) scene.setFormat(main::default_surface_format(false));
        else scene.set_surface_format(main::default_surface_format(false));
        scene.resize(800, 600);
        scene.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&scene));
        EXPECT_TRUE(scene_gl::GL_AVAILABLE());
    }
    SceneModel& add(SceneModelPtr record) {
        scene.models.push_back(record);
        return *record;
    }
    QImage frame() {
        QImage picture = scene.grabFramebuffer();
        EXPECT_EQ(scene.render_error, "");
        return picture;
    }
    // Names of lists that exist in the scene's context.
    int live_lists(const std::vector<GLuint>& names) {
        scene.makeCurrent();
        int live = 0;
        for (GLuint name : names) live += scene_gl::gl().glIsList(name) ? 1 : 0;
        scene.doneCurrent();
        return live;
    }
    std::vector<GLuint> list_names() const {
        std::vector<GLuint> names;
        for (const auto& [key, name] : scene.mesh_display_lists) names.push_back(name);
        return names;
    }
};

QPoint pixel_of(const Scene3D& scene, double x, double y, double z) {
    const auto clip =
        transform(multiply(projection_matrix(800, 600), camera_transform_matrix(scene)), {x, y, z, 1.0});
    const double nx = clip[0] / clip[3], ny = clip[1] / clip[3];
    return {static_cast<int>(std::lround((nx + 1.0) / 2.0 * 800 - 0.5)),
            static_cast<int>(std::lround((1.0 - (ny + 1.0) / 2.0) * 600 - 0.5))};
}

QColor colour_at(const QImage& picture, const Scene3D& scene, double x, double y, double z) {
    const QPoint p = pixel_of(scene, x, y, z);
    EXPECT_TRUE(picture.rect().contains(p)) << p.x() << "," << p.y();
    return picture.pixelColor(p);
}

::testing::AssertionResult near(const QColor& got, const QColor& want, int tolerance = 2) {
    if (std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
        std::abs(got.blue() - want.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.red() << ", " << got.green() << ", " << got.blue()
                                         << "), want (" << want.red() << ", " << want.green() << ", "
                                         << want.blue() << ")";
}

// True when a pixel within `radius` of `at` has `want` to ±2 per channel.
bool colour_near(const QImage& picture, QPoint at, QColor want, int radius = 2) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p = at + QPoint(dx, dy);
            if (picture.rect().contains(p) && near(picture.pixelColor(p), want)) return true;
        }
    return false;
}

void keep(const QImage& picture, const char* name) {
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);
    EXPECT_TRUE(picture.save(QString::fromStdString((dir / name).string())));
}

// Inside the bed, straddling its right edge (x = 3000), and wholly beyond it.
const Box3 INSIDE{1000, 1000, 0, 1500, 1500, 500};
const Box3 STRADDLING{2750, 1000, 0, 3250, 1500, 500};
const Box3 BEYOND{3200, 500, 0, 3700, 1000, 500};

TEST(SceneModelPicture, SafeModeFlatColours) {
    PassFixture fx(true);
    fx.add(test::mesh_record("/m/plain.stl", INSIDE));
    fx.add(test::mesh_record("/m/chosen.stl", {1800, 1000, 0, 2300, 1500, 500}));
    fx.add(test::mesh_record("/m/beyond.stl", BEYOND));
    fx.scene.selected_model_paths = {"/m/chosen.stl"};
    const QImage picture = fx.frame();
    keep(picture, "model_safe_mode.png");
    EXPECT_TRUE(near(colour_at(picture, fx.scene, 1250, 1250, 500), QColor(156, 91, 48)));
    EXPECT_TRUE(near(colour_at(picture, fx.scene, 2050, 1250, 500), QColor(208, 134, 52)));
    EXPECT_TRUE(near(colour_at(picture, fx.scene, 3450, 750, 500), QColor(75, 44, 23)));
    // No display list for triangles in safe mode.
    EXPECT_TRUE(fx.scene.mesh_display_lists.empty());

    // Over the toolpath: 0.28 of the flat colour over the grey background.
    fx.scene.workspace_mode = "toolpath";
    EXPECT_TRUE(near(colour_at(fx.frame(), fx.scene, 1250, 1250, 500),
                     QColor(static_cast<int>(std::lround(0.28 * 156 + 0.72 * 220)),
                            static_cast<int>(std::lround(0.28 * 91 + 0.72 * 220)),
                            static_cast<int>(std::lround(0.28 * 48 + 0.72 * 220))),
                     3));
    fx.scene.workspace_mode = "prepare";

    // While the view moves, a mesh of more than 24 000 faces is its point cloud, unshaded; once
    // settled, its triangles again.
    fx.scene.models.clear();
    SceneModel& big = fx.add(test::mesh_record("/m/big.stl", INSIDE));
    big.faces.assign(24001, big.faces.front());  // the bottom triangle, many times
    big.surface_points = std::vector<Point3>(10, Point3{1250.0, 1250.0, 250.0});
    fx.scene.interaction_lod_until = monotonic_seconds() + 600.0;
    const QImage moving = fx.frame();
    keep(moving, "model_safe_point_cloud.png");
    EXPECT_TRUE(near(colour_at(moving, fx.scene, 1250, 1250, 250), QColor(184, 107, 56)));
    fx.scene.interaction_lod_until = 0.0;
    EXPECT_FALSE(near(colour_at(fx.frame(), fx.scene, 1250, 1250, 250), QColor(184, 107, 56)));
}

TEST(SceneModelPicture, LitBoxSelectionAndOutsideHalf) {
    PassFixture fx;
    SceneModel& box = fx.add(test::mesh_record("/m/box.stl", INSIDE));
    const QImage plain = fx.frame();
    fx.scene.selected_model_paths = {"/m/box.stl"};
    const QImage selected = fx.frame();
    keep(selected, "model_lit_selected.png");
    const QColor a = colour_at(plain, fx.scene, 1250, 1250, 500);
    const QColor b = colour_at(selected, fx.scene, 1250, 1250, 500);
    // An orange, lit top: red over green over blue, and brighter when selected.
    EXPECT_GT(a.red(), a.green());
    EXPECT_GT(a.green(), a.blue());
    EXPECT_GT(b.red() + b.green() + b.blue(), a.red() + a.green() + a.blue() + 30);
    EXPECT_EQ(fx.scene.mesh_display_lists.size(), 1u);  // selection draws from the same list

    // Moved half over the bed edge: the same face, about 0.48 as bright beyond the edge.
    fx.scene.selected_model_paths.clear();
    box.user_move_x = STRADDLING.xmin - INSIDE.xmin;
    const QImage straddling = fx.frame();
    keep(straddling, "model_lit_outside_half.png");
    const QColor in = colour_at(straddling, fx.scene, 2875, 1250, 500);
    const QColor out = colour_at(straddling, fx.scene, 3125, 1250, 500);
    EXPECT_TRUE(near(in, a, 3));
    EXPECT_NEAR(double(out.red()) / in.red(), 0.48, 0.03);
    EXPECT_NEAR(double(out.green()) / in.green(), 0.48, 0.04);
    EXPECT_EQ(fx.scene.mesh_display_lists.size(), 1u);  // moving does not recompile
    // The pass left no clip plane on and popped what it pushed.
    fx.scene.makeCurrent();
    GLint stack = -1;
    scene_gl::gl().glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &stack);
    EXPECT_EQ(stack, 0);
    for (GLenum id = GL_CLIP_PLANE0; id <= GL_CLIP_PLANE5; ++id) EXPECT_FALSE(scene_gl::gl().glIsEnabled(id));
    EXPECT_FALSE(scene_gl::gl().glIsEnabled(GL_LIGHTING));
    fx.scene.doneCurrent();

    // Without clip planes the whole model stays dark.
    {
        const scene_gl::ScopedAvailability no_planes({.base = true, .clip_planes = false});
        const QImage dark = fx.frame();
        EXPECT_TRUE(near(colour_at(dark, fx.scene, 2875, 1250, 500), out, 3));
    }
}

// A mirrored box is lit as the plain one: its outward faces, turned clockwise by the mirror,
// are still the faces lit from outside (not the darker inside that a cut model shows).
TEST(SceneModelPicture, MirroredModelsAreLitAsThePlainOne) {
    PassFixture fx;
    SceneModel& box = fx.add(test::mesh_record("/m/box.stl", INSIDE));
    const QColor plain = colour_at(fx.frame(), fx.scene, 1250, 1250, 500);
    struct Case {
        bool x, y, z;
    };
    for (const Case& c : {Case{true, false, false}, Case{false, true, false}, Case{false, false, true}, Case{true, true, true}}) {
        SCOPED_TRACE(std::string("mirror ") + (c.x ? "x" : "") + (c.y ? "y" : "") + (c.z ? "z" : ""));
        box.mirror_x = c.x;
        box.mirror_y = c.y;
        box.mirror_z = c.z;
        box.user_move_z = c.z ? 500.0 : 0.0;  // mirrored in Z it stands on the bed again
        EXPECT_TRUE(near(colour_at(fx.frame(), fx.scene, 1250, 1250, 500), plain, 3));
    }
}

// While the view moves a lit mesh is drawn whole with one sample a pixel: the same face colour,
// rougher edges; the settled frame is the resting picture again, to the pixel.
TEST(SceneModelPicture, LitMeshWhileMovingAndAtRest) {
    PassFixture fx;
    fx.add(test::mesh_record("/m/box.stl", INSIDE));
    const QImage rest = fx.frame();
    fx.scene.interaction_lod_until = monotonic_seconds() + 600.0;
    const QImage moving = fx.frame();
    keep(moving, "model_lit_moving.png");
    EXPECT_TRUE(near(colour_at(moving, fx.scene, 1250, 1250, 500), colour_at(rest, fx.scene, 1250, 1250, 500)));
    EXPECT_FALSE(moving == rest);
    fx.scene.makeCurrent();
    EXPECT_TRUE(scene_gl::gl().glIsEnabled(GL_MULTISAMPLE));  // given back with the pushed attributes
    fx.scene.doneCurrent();
    fx.scene.interaction_lod_until = 0.0;
    EXPECT_TRUE(fx.frame() == rest);
}

// The view samples a resting frame itself and resolves it into the widget's one-sample buffer:
// the picture is the widget's own multisampled one to the pixel, for lit, clipped and line
// passes. A moving frame has one sample a pixel.
TEST(SceneModelPicture, OwnSamplingEqualsTheWidgetsAtRest) {
    PassFixture own;
    PassFixture widget(false, true);
    for (PassFixture* fx : {&own, &widget}) {
        fx->add(test::mesh_record("/m/box.stl", INSIDE));
        fx->add(test::mesh_record("/m/half_out.stl", STRADDLING));
        fx->add(test::drawing_record("/d/square.dxf", {800, 2400, 1400, 2900}));
    }
    EXPECT_LE(own.scene.format().samples(), 0);
    EXPECT_EQ(own.scene.rest_samples(), 4);
    EXPECT_EQ(widget.scene.rest_samples(), 0);

    const QImage rest = own.frame();
    keep(rest, "model_own_sampling.png");
    EXPECT_TRUE(own.scene.multisample_target().made());
    EXPECT_FALSE(widget.scene.multisample_target().made());
    EXPECT_TRUE(rest == widget.frame());

    own.scene.interaction_lod_until = monotonic_seconds() + 600.0;
    const QImage moving = own.frame();
    EXPECT_FALSE(moving == rest);
    own.scene.interaction_lod_until = 0.0;
    EXPECT_TRUE(own.frame() == rest);
}

// While the view moves, a closed box seen from outside is drawn without its back faces: the
// moving frame equals that of the same box with one face doubled (not closed, drawn whole), also
// mirrored, where the placement turns the winding. Once the eye is inside the box, it is drawn whole.
TEST(SceneModelPicture, MovingClosedMeshSkipsHiddenBackFaces) {
    PassFixture closed;
    PassFixture whole;
    SceneModel& a = closed.add(test::mesh_record("/m/box.stl", INSIDE));
    SceneModel& b = whole.add(test::mesh_record("/m/box.stl", INSIDE));
    b.faces.push_back(b.faces.front());
    for (PassFixture* fx : {&closed, &whole}) fx->scene.interaction_lod_until = monotonic_seconds() + 600.0;
    const QImage moving = closed.frame();
    EXPECT_TRUE(moving == whole.frame());
    ASSERT_EQ(closed.scene.closed_outward_meshes.size(), 1u);
    EXPECT_TRUE(closed.scene.closed_outward_meshes.begin()->second.has_value());
    EXPECT_FALSE(whole.scene.closed_outward_meshes.begin()->second.has_value());
    closed.scene.makeCurrent();
    EXPECT_FALSE(scene_gl::gl().glIsEnabled(GL_CULL_FACE));
    closed.scene.doneCurrent();

    a.mirror_x = b.mirror_x = true;
    a.user_rotation_deg = b.user_rotation_deg = 30.0;
    const QImage mirrored = closed.frame();
    EXPECT_FALSE(mirrored == moving);
    EXPECT_TRUE(mirrored == whole.frame());

    // Zoomed in until the near plane cuts the box: its inside shows, as in the whole one.
    for (PassFixture* fx : {&closed, &whole}) {
        fx->scene.camera_target = {1250.0, 1250.0, 250.0};
        fx->scene.zoom = 30.0;
    }
    EXPECT_TRUE(closed.frame() == whole.frame());
}

TEST(SceneModelPicture, ToolpathOverlayIsTranslucent) {
    PassFixture fx;
    fx.add(test::mesh_record("/m/box.stl", INSIDE));
    const QColor opaque = colour_at(fx.frame(), fx.scene, 1250, 1250, 500);
    fx.scene.workspace_mode = "toolpath";
    const QImage picture = fx.frame();
    const QColor see_through = colour_at(picture, fx.scene, 1250, 1250, 500);
    // 0.28 of the model over 0.72 of the grey background.
    EXPECT_NEAR(see_through.red(), 0.28 * opaque.red() + 0.72 * 220, 4);
    EXPECT_NEAR(see_through.blue(), 0.28 * opaque.blue() + 0.72 * 220, 4);
    // The pass left depth writes on and blending off.
    fx.scene.makeCurrent();
    GLboolean depth_writes = GL_FALSE;
    scene_gl::gl().glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    EXPECT_EQ(depth_writes, GL_TRUE);
    EXPECT_FALSE(scene_gl::gl().glIsEnabled(GL_BLEND));
    fx.scene.doneCurrent();
}

TEST(SceneModelPicture, DrawingHalfOffTheBedAndOriginMarker) {
    PassFixture fx;
    fx.add(test::drawing_record("/d/square.dxf", {2800, 1000, 3400, 1500}));
    const QImage picture = fx.frame();
    keep(picture, "drawing_half_off_bed.png");
    const QColor normal(43, 120, 179);  // (0.17, 0.47, 0.7)
    const QColor dark(21, 58, 86);      // the same times 0.48
    EXPECT_TRUE(colour_near(picture, pixel_of(fx.scene, 2800, 1125, 0.5), normal));
    EXPECT_FALSE(colour_near(picture, pixel_of(fx.scene, 2800, 1125, 0.5), dark));
    EXPECT_TRUE(colour_near(picture, pixel_of(fx.scene, 3400, 1125, 0.5), dark));
    EXPECT_FALSE(colour_near(picture, pixel_of(fx.scene, 3400, 1125, 0.5), normal));
    // A segment takes its midpoint's colour: the bottom edge's midpoint (3100) is beyond the bed.
    EXPECT_TRUE(colour_near(picture, pixel_of(fx.scene, 2850, 1000, 0.5), dark));

    // Selected: the wider, brighter contour inside.
    fx.scene.selected_model_paths = {"/d/square.dxf"};
    EXPECT_TRUE(colour_near(fx.frame(), pixel_of(fx.scene, 2800, 1125, 0.5), QColor(46, 148, 235)));
    fx.scene.selected_model_paths.clear();

    // Over the toolpath: the overlay alpha on every segment.
    fx.scene.workspace_mode = "toolpath";
    const auto over_grey = [](const QColor& c) {
        return QColor(static_cast<int>(std::lround(0.28 * c.red() + 0.72 * 220)),
                      static_cast<int>(std::lround(0.28 * c.green() + 0.72 * 220)),
                      static_cast<int>(std::lround(0.28 * c.blue() + 0.72 * 220)));
    };
    const QImage translucent = fx.frame();
    EXPECT_TRUE(colour_near(translucent, pixel_of(fx.scene, 2800, 1125, 0.5), over_grey(normal)));
    EXPECT_TRUE(colour_near(translucent, pixel_of(fx.scene, 3400, 1125, 0.5), over_grey(dark)));
    fx.scene.workspace_mode = "prepare";

    // The origin circle sits at machine zero: the bed centre in centre mode.
    fx.scene.models.clear();
    fx.scene.origin_mode = "center";
    fx.scene.camera_target = {0.0, 0.0, 0.0};
    fx.scene.zoom = 4.0;
    const QImage centred = fx.frame();
    keep(centred, "origin_marker_center.png");
    const QColor marker(117, 195, 255);
    const double r = 30.0 / std::sqrt(2.0);
    EXPECT_TRUE(colour_near(centred, pixel_of(fx.scene, r, r, 5.0), marker));
    EXPECT_TRUE(colour_near(centred, pixel_of(fx.scene, -r, -r, 5.0), marker));
    EXPECT_FALSE(colour_near(centred, pixel_of(fx.scene, 0.0, 0.0, 5.0), marker, 1));
}

TEST(SceneModelLists, RemovedRecordsFreeTheirLists) {
    PassFixture fx;
    SceneModelPtr a = test::mesh_record("/m/a.stl", INSIDE);
    SceneModelPtr b = test::mesh_record("/m/b.stl", {1800, 1000, 0, 2300, 1500, 500});
    fx.add(a);
    fx.add(b);
    fx.frame();
    ASSERT_EQ(fx.scene.mesh_display_lists.size(), 2u);
    const std::vector<GLuint> both = fx.list_names();
    EXPECT_EQ(fx.live_lists(both), 2);
    const GLuint list_of_a = fx.scene.mesh_display_lists.at(lit_geometry_key(*a));

    // Hidden records, drawings and meshes without bounds compile nothing.
    SceneModelPtr hidden = test::mesh_record("/m/hidden.stl", INSIDE);
    hidden->visible = false;
    SceneModelPtr unbounded = test::mesh_record("/m/unbounded.stl", INSIDE);
    unbounded->mesh_bounds.reset();
    fx.add(hidden);
    fx.add(unbounded);
    fx.add(test::drawing_record("/d/a.dxf", {0, 0, 100, 100}));
    fx.frame();
    EXPECT_EQ(fx.scene.mesh_display_lists.size(), 2u);
    fx.scene.models.resize(2);

    // Taken out of the list, announced: its list goes at once, the other stays.
    fx.scene.models.erase(fx.scene.models.begin());
    fx.scene.models_removed();
    EXPECT_EQ(fx.scene.mesh_display_lists.size(), 1u);
    EXPECT_EQ(fx.live_lists({list_of_a}), 0);
    EXPECT_EQ(fx.live_lists(both), 1);

    // Re-read under the same path with the same counts but other geometry: a list of its own.
    SceneModelPtr reread = test::mesh_record("/m/b.stl", {1800, 1000, 0, 2400, 1600, 900});
    fx.scene.models = {reread};  // replaced without announcing it: the next frame frees the old one
    fx.frame();
    ASSERT_EQ(fx.scene.mesh_display_lists.size(), 1u);
    EXPECT_EQ(fx.scene.mesh_display_lists.begin()->first.model_serial, reread->serial);
    EXPECT_EQ(fx.live_lists(both), 0);

    // The point cloud of a big mesh while the view moves, freed with the scene.
    fx.scene.safe_render_mode = true;
    SceneModelPtr big = test::mesh_record("/m/big.stl", INSIDE);
    big->faces.assign(24001, big->faces.front());
    big->surface_points = std::vector<Point3>(140000, Point3{1200.0, 1200.0, 100.0});
    fx.add(big);
    fx.scene.interaction_lod_until = monotonic_seconds() + 600.0;
    fx.frame();
    const DisplayListKey cloud = point_proxy_key(*big, 3);
    ASSERT_TRUE(fx.scene.mesh_display_lists.contains(cloud));
    const std::vector<GLuint> all = fx.list_names();
    EXPECT_EQ(fx.live_lists(all), 2);
    fx.scene.clear_scene();
    EXPECT_TRUE(fx.scene.mesh_display_lists.empty());
    EXPECT_EQ(fx.live_lists(all), 0);
}

TEST(SceneModelLists, FailedCompileLeavesNothingOpen) {
    PassFixture fx;
    fx.scene.makeCurrent();
    QOpenGLFunctions_2_1& f = scene_gl::gl();
    scene_gl::drain_errors(f);
    GLint compiling = 0;
    EXPECT_THROW(compile_display_list(f, GL_TRIANGLES,
                                      [&] {
                                          f.glVertex3f(0.0f, 0.0f, 0.0f);
                                          f.glVertex3f(1.0f, 0.0f, 0.0f);
                                          throw errors::ValueError("bad vertex");
                                      }),
                 errors::ValueError);
    // No list is open, and a later call is executed, not compiled into anything.
    GLint open = -1;
    f.glGetIntegerv(GL_LIST_INDEX, &open);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(f.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    f.glLineWidth(3.0f);
    GLfloat width = 0.0f;
    f.glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 3.0f);
    f.glLineWidth(1.0f);

    // The abandoned name is free again: the next list may take it, and nothing else holds it.
    GLuint abandoned = 0;
    const GLuint kept = compile_display_list(f, GL_POINTS, [&] {
        f.glGetIntegerv(GL_LIST_INDEX, &compiling);
        f.glVertex3f(0.0f, 0.0f, 0.0f);
    });
    EXPECT_NE(kept, 0u);
    EXPECT_EQ(static_cast<GLuint>(compiling), kept);
    EXPECT_TRUE(f.glIsList(kept));
    try {
        compile_display_list(f, GL_POINTS, [&] {
            GLint index = 0;
            f.glGetIntegerv(GL_LIST_INDEX, &index);
            abandoned = static_cast<GLuint>(index);
            throw std::runtime_error("stop");
        });
    } catch (const std::runtime_error&) {
    }
    EXPECT_NE(abandoned, 0u);
    EXPECT_FALSE(f.glIsList(abandoned));
    EXPECT_EQ(f.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    f.glDeleteLists(kept, 1);
    fx.scene.doneCurrent();

    // A frame after all this draws normally.
    fx.add(test::mesh_record("/m/box.stl", INSIDE));
    fx.frame();
    EXPECT_EQ(fx.scene.mesh_display_lists.size(), 1u);
}

}  // namespace
}  // namespace murvane::scene
