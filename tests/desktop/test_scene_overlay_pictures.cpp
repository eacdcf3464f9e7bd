// The overlays on a real context (Xvfb, Mesa): the gizmo of each tool, the overhang map seen from
// above and below, the island labels and the face-to-bed outline, checked at a few pixels; and
// the overhang lists a session of edits leaves behind.
#include <QCoreApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main.h"
#include "scene/scene_3d.h"
#include "scene/scene_gl.h"
#include "scene/scene_rendering.h"
#include "scene_fixture.h"

namespace murvane::scene {
namespace {

namespace fs = std::filesystem;

constexpr int W = 800;
constexpr int H = 600;

// A shown 800 × 600 scene in the light theme.
struct OverlayFixture {
    Scene3D scene;
    OverlayFixture() {
        scene.set_surface_format(main::default_surface_format(false));
        scene.resize(W, H);
        scene.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&scene));
        EXPECT_TRUE(scene_gl::GL_AVAILABLE());
    }
    SceneModel& add_box(const std::string& path, const Box3& box) {
        SceneModelPtr record = test::mesh_record(path, box);
        scene.models.push_back(record);
        record->display_bounds = scene.model_display_bounds(*record);
        return *record;
    }
    QImage frame(const char* name) {
        QImage picture = scene.grabFramebuffer();
        EXPECT_EQ(scene.render_error, "");
        EXPECT_EQ(scene.overhang_render_error, "");
        const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
        fs::create_directories(dir);
        EXPECT_TRUE(picture.save(QString::fromStdString((dir / name).string())));
        return picture;
    }
    QPoint pixel_of(const Point3& p) const {
        const auto clip = transform(multiply(projection_matrix(W, H), camera_transform_matrix(scene)),
                                    {p[0], p[1], p[2], 1.0});
        const double nx = clip[0] / clip[3], ny = clip[1] / clip[3];
        return {static_cast<int>(std::lround((nx + 1.0) / 2.0 * W - 0.5)),
                static_cast<int>(std::lround((1.0 - (ny + 1.0) / 2.0) * H - 0.5))};
    }
    int live_lists(const std::vector<GLuint>& names) {
        scene.makeCurrent();
        int live = 0;
        for (GLuint name : names) live += scene_gl::gl().glIsList(name) ? 1 : 0;
        scene.doneCurrent();
        return live;
    }
};

enum class Hue { red, green, blue };

bool has_hue(const QColor& c, Hue hue) {
    const int r = c.red(), g = c.green(), b = c.blue();
    switch (hue) {
        case Hue::red: return r > g + 60 && r > b + 60;
        case Hue::green: return g > r + 40 && g > b + 40;
        case Hue::blue: return b > r + 60 && b > g + 30;
    }
    return false;
}

// Whether a pixel within `radius` of `at` has the hue.
bool hue_near(const QImage& picture, QPoint at, Hue hue, int radius = 1) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p = at + QPoint(dx, dy);
            if (picture.rect().contains(p) && has_hue(picture.pixelColor(p), hue)) return true;
        }
    return false;
}

bool colour_near(const QImage& picture, QPoint at, QColor want, int radius = 1) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p = at + QPoint(dx, dy);
            if (!picture.rect().contains(p)) continue;
            const QColor c = picture.pixelColor(p);
            if (std::abs(c.red() - want.red()) <= 2 && std::abs(c.green() - want.green()) <= 2 &&
                std::abs(c.blue() - want.blue()) <= 2)
                return true;
        }
    return false;
}

TEST(OverlayPicture, GizmoOfEachTool) {
    OverlayFixture fx;
    fx.add_box("/m/box.stl", {1450, 1200, 0, 1550, 1300, 100});
    fx.scene.selected_model_paths = {"/m/box.stl"};
    fx.scene.transform_tool = "move";
    const Point3 c = *fx.scene.rendering().active_model_gizmo_center();
    EXPECT_EQ(c, (Point3{1500, 1250, 65}));
    const double L = fx.scene.rendering().gizmo_dimensions().length;
    EXPECT_DOUBLE_EQ(L, 150 * 3.75);

    const QImage move = fx.frame("gizmo_move.png");
    EXPECT_TRUE(hue_near(move, fx.pixel_of({c[0] + 0.6 * L, c[1], c[2]}), Hue::red));
    EXPECT_TRUE(hue_near(move, fx.pixel_of({c[0], c[1] + 0.6 * L, c[2]}), Hue::green));
    EXPECT_TRUE(hue_near(move, fx.pixel_of({c[0], c[1], c[2] + 0.6 * L}), Hue::blue));
    EXPECT_TRUE(hue_near(move, fx.pixel_of({c[0] + L - 0.1 * L, c[1], c[2]}), Hue::red));  // inside the head

    // Seen from the front, zoomed in: the X arm runs 65 mm above the base, not at half height.
    fx.scene.set_standard_view("front");
    fx.scene.zoom = 4.0;
    fx.scene.camera_target = {1500, 1250, 120};
    const QImage front = fx.frame("gizmo_move_front.png");
    const double L4 = fx.scene.rendering().gizmo_dimensions().length;
    EXPECT_TRUE(hue_near(front, fx.pixel_of({c[0] + 0.6 * L4, c[1], 65}), Hue::red, 0));
    EXPECT_FALSE(hue_near(front, fx.pixel_of({c[0] + 0.6 * L4, c[1], 45}), Hue::red, 0));
    EXPECT_FALSE(hue_near(front, fx.pixel_of({c[0] + 0.6 * L4, c[1], 85}), Hue::red, 0));
    EXPECT_TRUE(hue_near(front, fx.pixel_of({c[0], c[1], 65 + 0.6 * L4}), Hue::blue, 0));

    fx.scene.set_standard_view("iso");
    fx.scene.zoom = 1.0;
    fx.scene.camera_target = {1500, 1250, 0};
    fx.scene.transform_tool = "rotate";
    const QImage rotate = fx.frame("gizmo_rotate.png");
    const double r = 0.8 * L, q = r * std::sqrt(0.5);
    EXPECT_TRUE(hue_near(rotate, fx.pixel_of({c[0], c[1] + q, c[2] + q}), Hue::red));
    EXPECT_TRUE(hue_near(rotate, fx.pixel_of({c[0] + q, c[1], c[2] + q}), Hue::green));
    EXPECT_TRUE(hue_near(rotate, fx.pixel_of({c[0] + q, c[1] + q, c[2]}), Hue::blue));
    EXPECT_FALSE(hue_near(rotate, fx.pixel_of({c[0] + 0.6 * L, c[1], c[2]}), Hue::red));  // no arrows

    fx.scene.transform_tool = "scale";
    const QImage scale = fx.frame("gizmo_scale.png");
    EXPECT_TRUE(hue_near(scale, fx.pixel_of({c[0] + L, c[1], c[2]}), Hue::red));
    EXPECT_TRUE(hue_near(scale, fx.pixel_of({c[0], c[1] + L, c[2]}), Hue::green));

    // Nothing in the toolpath workspace, nor with the select tool.
    fx.scene.transform_tool = "move";
    fx.scene.workspace_mode = "toolpath";
    const QImage toolpath = fx.frame("gizmo_toolpath_workspace.png");
    EXPECT_FALSE(hue_near(toolpath, fx.pixel_of({c[0] + 0.6 * L, c[1], c[2]}), Hue::red, 3));
    EXPECT_FALSE(hue_near(toolpath, fx.pixel_of({c[0], c[1] + 0.6 * L, c[2]}), Hue::green, 3));
    fx.scene.workspace_mode = "prepare";
    fx.scene.transform_tool = "select";
    EXPECT_FALSE(hue_near(fx.frame("gizmo_select.png"), fx.pixel_of({c[0] + 0.6 * L, c[1], c[2]}), Hue::red, 3));
}

TEST(OverlayPicture, OverhangMapAboveAndBelowAndItsLists) {
    OverlayFixture fx;
    SceneModel& box = fx.add_box("/m/box.stl", {1250, 1000, 0, 1750, 1500, 500});
    fx.scene.workspace_mode = "analysis";
    fx.scene.overhang_map_enabled = true;
    // Off the grid lines, which lie in the bottom face.
    const Point3 top{1530, 1280, 500}, bottom{1530, 1280, 0};

    const auto check = [&](const char* tag) {
        fx.scene.set_standard_view("bottom");
        const QImage below = fx.frame((std::string("overhang_bottom") + tag + ".png").c_str());
        // The face on the bed is printed on the bed: no overhang.
        EXPECT_TRUE(hue_near(below, fx.pixel_of(bottom), Hue::green, 0)) << tag;
        fx.scene.set_standard_view("top");
        const QImage above = fx.frame((std::string("overhang_top") + tag + ".png").c_str());
        EXPECT_TRUE(hue_near(above, fx.pixel_of(top), Hue::green, 0)) << tag;
    };
    check("");
    // Mirrored in Z and lifted back onto the bed: still green underneath and on top.
    box.mirror_z = true;
    box.user_move_z = 500;
    check("_mirrored_z");
    // Mirrored in X alone: the same.
    box.mirror_z = false;
    box.user_move_z = 0;
    box.mirror_x = true;
    check("_mirrored_x");

    // A session of edits keeps one overhang list per model; moving compiles nothing.
    ASSERT_EQ(fx.scene.overhang_display_lists.size(), 1u);
    std::vector<GLuint> seen{fx.scene.overhang_display_lists.begin()->second};
    const GLuint before_move = seen.back();
    box.user_move_x = 300;
    fx.frame("overhang_moved.png");
    EXPECT_EQ(fx.scene.overhang_display_lists.begin()->second, before_move);
    for (double turn : {10.0, 20.0, 30.0}) {
        box.user_rotation_deg = turn;
        fx.frame("overhang_turned.png");
        ASSERT_EQ(fx.scene.overhang_display_lists.size(), 1u);
        seen.push_back(fx.scene.overhang_display_lists.begin()->second);
    }
    fx.scene.overhang_maximum_angle_deg = 30;
    fx.frame("overhang_angle.png");
    ASSERT_EQ(fx.scene.overhang_display_lists.size(), 1u);
    seen.push_back(fx.scene.overhang_display_lists.begin()->second);
    EXPECT_EQ(fx.live_lists(seen), 1);
    EXPECT_EQ(fx.scene.overhang_display_lists.begin()->first, overhang_map_key(box, 30));

    // A second model gets its own; the lit lists are not touched.
    fx.add_box("/m/other.stl", {200, 200, 0, 400, 400, 200});
    fx.frame("overhang_two.png");
    EXPECT_EQ(fx.scene.overhang_display_lists.size(), 2u);
    // The model pass leaves the meshes to the map while it is shown: no lit lists are made.
    EXPECT_EQ(fx.scene.mesh_display_lists.size(), 0u);
}

TEST(OverlayPicture, OverhangMapBedFacesAndSidesAreOneColour) {
    OverlayFixture fx;
    // A T: a stem on the bed under a wider cap. The cap's underside hangs over air, the stem's
    // bottom rests on the bed.
    SceneModel& tee = fx.add_box("/m/tee.stl", {1400, 1150, 0, 1600, 1350, 250});
    std::vector<Point3> cap_vertices;
    std::vector<MeshFace> cap_faces;
    test::box_mesh({1250, 1000, 250, 1750, 1500, 500}, cap_vertices, cap_faces);
    const auto base = static_cast<std::int64_t>(tee.vertices.size());
    for (const MeshFace& face : cap_faces) tee.faces.push_back({face[0] + base, face[1] + base, face[2] + base});
    tee.vertices.insert(tee.vertices.end(), cap_vertices.begin(), cap_vertices.end());
    tee.mesh_bounds = Box3{1250, 1000, 0, 1750, 1500, 500};
    tee.bounds = tee.mesh_bounds->xy();
    tee.display_bounds = fx.scene.model_display_bounds(tee);
    fx.scene.workspace_mode = "analysis";
    fx.scene.overhang_map_enabled = true;
    for (const bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "mirrored in X" : "as read");
        tee.mirror_x = mirrored;
        fx.scene.set_standard_view("bottom");
        const QImage below = fx.frame(mirrored ? "overhang_tee_mirrored.png" : "overhang_tee.png");
        EXPECT_TRUE(hue_near(below, fx.pixel_of({1500, 1250, 0}), Hue::green, 0));
        EXPECT_FALSE(hue_near(below, fx.pixel_of({1500, 1250, 0}), Hue::red, 2));
        EXPECT_TRUE(hue_near(below, fx.pixel_of({1300, 1050, 250}), Hue::red, 0));
    }
    tee.mirror_x = false;
    // The map covers the lit model whole: no pixel of the model's own orange shows through
    // anywhere, also where the model is turned (its placement reaches the two passes by
    // different matrix products) or leaves the work area (the lit model then draws a second,
    // clipped pass pulled towards the viewer). A plain box: the map's own colours meet at no edge.
    tee.visible = false;
    SceneModel& box = fx.add_box("/m/box.stl", {1250, 1000, 0, 1750, 1500, 600});
    const auto lit_orange = [](const QColor& c) { return c.red() > c.green() + 40 && c.green() > c.blue() + 30; };
    struct Variant {
        const char* name;
        double turn_deg;
        double work_height;
    };
    const double height = fx.scene.table_size[2];
    for (const Variant& v : {Variant{"plain", 0.0, height}, Variant{"turned", 33.0, height}, Variant{"outside", 0.0, 400.0}}) {
        box.user_rotation_deg = v.turn_deg;
        fx.scene.table_size[2] = v.work_height;
        for (const char* view : {"front", "iso", "right"}) {
            SCOPED_TRACE(std::string(v.name) + " " + view);
            fx.scene.set_standard_view(view);
            const QImage picture = fx.frame((std::string("overhang_side_") + v.name + "_" + view + ".png").c_str());
            int orange = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) orange += lit_orange(picture.pixelColor(x, y)) ? 1 : 0;
            EXPECT_EQ(orange, 0);
        }
    }
    fx.scene.table_size[2] = height;
}

TEST(OverlayPicture, IslandLabelsAndFaceToBedOutline) {
    OverlayFixture fx;
    fx.scene.set_standard_view("top");
    fx.scene.zoom = 6.0;
    fx.scene.camera_target = {1500, 1400, 0};
    SceneIsland first, second;
    first.paths = {{{1000, 1000}, {1400, 1000}, {1400, 1400}, {1000, 1400}, {1000, 1000}}};
    first.center = {1200, 1200};
    first.id = 1;
    second.paths = {{{1600, 1000}, {2000, 1000}, {2000, 1400}, {1600, 1400}, {1600, 1000}}};
    second.center = {1800, 1200};
    second.id = 2;
    fx.scene.island_sequence_components = {first, second};
    fx.scene.island_sequence_height = 200.0;
    const double size = island_label_size(island_preview_frame(fx.scene));
    const double h = size / 2, z = 202.2;

    // Box for the face-to-bed outline, beside the islands.
    fx.add_box("/m/box.stl", {1000, 1600, 0, 1300, 1800, 100});
    fx.scene.face_to_bed_selection = true;
    fx.scene.face_to_bed_hover = FaceToBedHover{"/m/box.stl", 2, {4, 5, 6}};

    const QImage picture = fx.frame("islands_and_face_to_bed.png");
    // "1": segment b at the right edge of the one cell; "2": its middle stroke g.
    EXPECT_TRUE(colour_near(picture, fx.pixel_of({1200 + h, 1200 + h / 2, z}), QColor(26, 158, 255)));
    EXPECT_TRUE(colour_near(picture, fx.pixel_of({1800, 1200, z}), QColor(250, 89, 51)));
    EXPECT_FALSE(colour_near(picture, fx.pixel_of({1200, 1200, z}), QColor(26, 158, 255)));
    // The outline along the edges from (1000, 1600) to (1300, 1600) to (1300, 1800) on the box's top.
    EXPECT_TRUE(colour_near(picture, fx.pixel_of({1150, 1600, 100}), QColor(5, 82, 158), 2));
    EXPECT_TRUE(colour_near(picture, fx.pixel_of({1300, 1700, 100}), QColor(5, 82, 158), 2));

    // Mode ended with a hover left behind, cut cleared: none of it.
    fx.scene.face_to_bed_selection = false;
    fx.scene.island_sequence_height.reset();
    const QImage cleared = fx.frame("islands_cleared.png");
    EXPECT_FALSE(colour_near(cleared, fx.pixel_of({1150, 1600, 100}), QColor(5, 82, 158), 2));
    EXPECT_FALSE(colour_near(cleared, fx.pixel_of({1800, 1200, z}), QColor(250, 89, 51)));
}

// Each overlay leaves the state the frame gave it.
TEST(OverlayPicture, PassesRestoreTheFrameState) {
    OverlayFixture fx;
    fx.add_box("/m/box.stl", {1000, 1000, 0, 1100, 1100, 100});
    fx.scene.selected_model_paths = {"/m/box.stl"};
    fx.scene.transform_tool = "rotate";
    fx.scene.overhang_map_enabled = true;
    fx.scene.workspace_mode = "analysis";
    fx.scene.island_sequence_height = 50.0;
    fx.scene.face_to_bed_selection = true;
    fx.scene.face_to_bed_hover = FaceToBedHover{"/m/box.stl", 0, {0, 2, 1}};
    fx.scene.makeCurrent();
    QOpenGLFunctions_2_1& f = scene_gl::gl();
    SceneRendering& r = fx.scene.rendering();
    const auto check = [&](const char* pass) {
        EXPECT_FALSE(f.glIsEnabled(GL_POLYGON_OFFSET_FILL)) << pass;
        EXPECT_FALSE(f.glIsEnabled(GL_BLEND)) << pass;
        EXPECT_FALSE(f.glIsEnabled(GL_LIGHTING)) << pass;
        GLint depth_func = 0;
        f.glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
        EXPECT_EQ(depth_func, GL_LESS) << pass;
        GLboolean depth_mask = GL_FALSE;
        f.glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
        EXPECT_TRUE(depth_mask) << pass;
        GLfloat width = 0.0f;
        f.glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_EQ(width, 1.0f) << pass;
        EXPECT_EQ(f.glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << pass;
    };
    r.reset_frame_gl_state();
    r.draw_island_sequence_preview();
    check("island preview");
    r.draw_overhang_map();
    check("overhang map");
    r.draw_face_to_bed_highlight();
    check("face to bed");
    fx.scene.workspace_mode = "prepare";
    r.draw_transform_gizmo();
    check("gizmo");
    fx.scene.doneCurrent();
}

}  // namespace
}  // namespace murvane::scene
