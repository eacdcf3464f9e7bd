// The toolpath preview on a real context (Xvfb, Mesa): a generated G-code file in the toolpath
// workspace, checked at a few pixels (beads, the pump-on mark of the analysis layer, the playback
// head marker, overlays gone during playback), a load of an unreadable file, and a display-list
// compile whose emitter fails.
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "gui_test_support.h"
#include "app/main.h"
#include "scene/scene_3d.h"
#include "scene/scene_gl.h"
#include "scene/scene_rendering.h"

namespace murvane::scene {
namespace {

namespace fs = std::filesystem;

constexpr int W = 800;
constexpr int H = 600;

QPoint pixel_of(const Scene3D& scene, double x, double y, double z) {
    const auto clip = transform(multiply(projection_matrix(W, H), camera_transform_matrix(scene)), {x, y, z, 1.0});
    const double nx = clip[0] / clip[3], ny = clip[1] / clip[3];
    return {static_cast<int>(std::lround((nx + 1.0) / 2.0 * W - 0.5)),
            static_cast<int>(std::lround((1.0 - (ny + 1.0) / 2.0) * H - 0.5))};
}

bool near(const QColor& got, const QColor& want, int tolerance = 2) {
    return std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
           std::abs(got.blue() - want.blue()) <= tolerance;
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

// Three layers (Z 20, 40, 60) of one 1000 mm square contour, pump on while it prints, then a
// travel move to the centre.
fs::path write_squares(const fs::path& path) {
    std::ofstream out(path);
    out << "G21\nG90\n";
    for (int z = 20; z <= 60; z += 20)
        out << "G0 X1000 Y750 Z" << z << "\nM3\nG1 X2000 Y750 F7500\nG1 X2000 Y1750\nG1 X1000 Y1750\n"
            << "G1 X1000 Y750\nM5\n";
    out << "G0 X1500 Y1250 Z60\n";  // one travel move across the inside
    return path;
}

struct ToolpathFixture {
    Scene3D scene;
    fs::path dir = gui_test::data_dir() / "toolpath_picture";

    ToolpathFixture() {
        scene.set_surface_format(main::default_surface_format(false));
        scene.resize(W, H);
        scene.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&scene));
        EXPECT_TRUE(scene_gl::GL_AVAILABLE());
        fs::create_directories(dir);
    }
    ~ToolpathFixture() { fs::remove_all(dir); }
    QImage frame() {
        QImage picture = scene.grabFramebuffer();
        EXPECT_EQ(scene.render_error, "");
        return picture;
    }
};

const QColor PUMP_MARK(26, 219, 82);
const QColor HEAD_MARK(255, 92, 31);

TEST(ToolpathPicture, BeadsPumpMarkPlaybackHeadAndUnreadableFile) {
    ToolpathFixture fx;
    Scene3D& scene = fx.scene;
    ASSERT_TRUE(scene.load_gcode(write_squares(fx.dir / "squares.gcode").string()));
    ASSERT_EQ(scene.gcode_layers, (std::vector<double>{20, 40, 60}));
    scene.workspace_mode = "toolpath";
    scene.set_toolpath_model_overlay(true);
    // Closer than the fit to bed and toolpath, so layers lie apart on screen.
    scene.zoom = 3.5;
    scene.camera_target = {1500.0, 1250.0, 40.0};

    // The front edge of the top layer, mid-way: the bead's top, then the pump-on line over it.
    const QPoint bead_top = pixel_of(scene, 1500, 750, 70);
    const QPoint pump_line = pixel_of(scene, 1500, 750, 60 + 0.87);
    scene.set_gcode_detail_visibility(false, false, false);
    const QImage beads = fx.frame();
    keep(beads, "toolpath_beads.png");
    const QColor bead = beads.pixelColor(bead_top);
    EXPECT_GT(bead.blue(), bead.red() + 60) << bead.name().toStdString();
    EXPECT_GT(bead.blue(), 150);
    EXPECT_FALSE(colour_near(beads, pump_line, PUMP_MARK));
    const std::size_t compiled = scene.gcode_bead_chunk_lists.size();
    EXPECT_EQ(compiled, 1u);  // fewer movements than one chunk
    fx.frame();
    EXPECT_EQ(scene.gcode_bead_chunk_lists.size(), compiled);

    scene.set_gcode_detail_visibility(true, true, true);
    const QImage marked = fx.frame();
    keep(marked, "toolpath_analysis_overlays.png");
    EXPECT_TRUE(colour_near(marked, pump_line, PUMP_MARK));
    // The mark is the analysis layer's: none on the layer below.
    EXPECT_FALSE(colour_near(marked, pixel_of(scene, 1500, 750, 40 + 0.87), PUMP_MARK, 1));

    // Travel lines on top, in the theme's colour; a theme switch compiles nothing new.
    scene.set_gcode_visibility(true, true);
    const QPoint travel_mid = pixel_of(scene, 1250, 1000, 60 + 1.15);
    const QImage light = fx.frame();
    keep(light, "toolpath_travel_light.png");
    const QColor light_travel = light.pixelColor(travel_mid);
    EXPECT_LT(light_travel.red() + light_travel.green() + light_travel.blue(), 300);
    const std::size_t travel_lists = scene.gcode_travel_chunk_lists.size();
    EXPECT_EQ(travel_lists, 1u);
    scene.dark = true;
    const QImage dark = fx.frame();
    keep(dark, "toolpath_travel_dark.png");
    const QColor dark_travel = dark.pixelColor(travel_mid);
    EXPECT_GT(dark_travel.red() + dark_travel.green() + dark_travel.blue(), 600);
    EXPECT_EQ(scene.gcode_travel_chunk_lists.size(), travel_lists);
    EXPECT_EQ(scene.gcode_bead_chunk_lists.size(), compiled);
    scene.dark = false;
    scene.set_gcode_visibility(true, false);

    // An analysis layer beyond the layers (left by a failed install) draws no overlay.
    scene.analysis_gcode_layer = 9;
    EXPECT_FALSE(colour_near(fx.frame(), pump_line, PUMP_MARK));
    scene.set_gcode_analysis_layer(2);

    // Playback of everything: the head marker on the last movement's end, no overlay.
    const auto count = static_cast<std::int64_t>(scene.gcode_segments.size());
    scene.recover_rendering(true);
    scene.set_gcode_simulation_limit(static_cast<double>(count));
    const QImage whole = fx.frame();
    keep(whole, "toolpath_playback_end.png");
    const auto& last = scene.gcode_segments.back();
    EXPECT_TRUE(colour_near(whole, pixel_of(scene, last.x2, last.y2, last.z2 + 0.6), HEAD_MARK));
    EXPECT_FALSE(colour_near(whole, pump_line, PUMP_MARK));

    // Part-way: the head sits at the end of the last shown move, the rest is not drawn.
    std::int64_t limit = 0;
    for (std::int64_t i = 0; i < count; ++i)
        if (scene.gcode_segments[i].printing && scene.gcode_segments[i].z2 == 40.0 &&
            scene.gcode_segments[i].x2 == 2000.0 && scene.gcode_segments[i].y2 == 1750.0)
            limit = i + 1;
    ASSERT_GT(limit, 0);
    scene.set_gcode_simulation_limit(static_cast<double>(limit));
    const QImage part = fx.frame();
    keep(part, "toolpath_playback_part.png");
    EXPECT_TRUE(colour_near(part, pixel_of(scene, 2000, 1750, 40.6), HEAD_MARK));
    const QColor gone = part.pixelColor(bead_top);
    EXPECT_FALSE(gone.blue() > gone.red() + 60) << "top layer drawn during playback";

    // Back to the static view: overlays return.
    scene.set_gcode_simulation_limit(std::nullopt);
    EXPECT_TRUE(colour_near(fx.frame(), pump_line, PUMP_MARK));

    // An unreadable file: the old toolpath stays on screen with the load error as status.
    const auto before = scene.gcode_segments;
    EXPECT_FALSE(scene.load_gcode((fx.dir / "no_such_dir" / "gone.gcode").string()));
    EXPECT_EQ(scene.model_message.rfind("G-code viewport load error: ", 0), 0u) << scene.model_message;
    EXPECT_EQ(scene.gcode_segments, before);
    const QImage kept = fx.frame();
    keep(kept, "toolpath_after_load_error.png");
    EXPECT_TRUE(colour_near(kept, pump_line, PUMP_MARK));
    EXPECT_FALSE(scene.toolpath_render_faulted);
}

TEST(ToolpathPicture, FailingEmitterLeavesNoListOpen) {
    ToolpathFixture fx;
    fx.frame();
    fx.scene.makeCurrent();
    QOpenGLFunctions_2_1& f = scene_gl::gl();
    scene_gl::drain_errors(f);
    ContextToolpathGl gl(f);
    std::map<TravelChunkKey, unsigned int> lists;
    GLint compiling = 0;
    EXPECT_THROW(draw_list_chunks(
                     gl, lists, 10, 10, 1024,
                     [](std::int64_t a, std::int64_t b) { return TravelChunkKey{std::nullopt, a, b, 10}; },
                     [&](std::int64_t, std::int64_t) {
                         f.glGetIntegerv(GL_LIST_INDEX, &compiling);
                         ToolpathBatch batch(gl, GL_LINES);
                         gl.vertex(0, 0, 0);
                         throw std::runtime_error("emitter failed");
                     }),
                 std::runtime_error);
    EXPECT_GT(compiling, 0);
    EXPECT_TRUE(lists.empty());
    GLint open_list = -1;
    f.glGetIntegerv(GL_LIST_INDEX, &open_list);
    EXPECT_EQ(open_list, 0);  // the list was ended
    EXPECT_FALSE(f.glIsList(static_cast<GLuint>(compiling)));  // and deleted
    EXPECT_EQ(f.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    fx.scene.doneCurrent();
    fx.frame();  // later frames draw as before
}

// A large all-layer preview while the view is dragged: the moving frames draw lines, and once the
// drag ends the picture at rest is the one from before, pixel for pixel.
TEST(ToolpathPicture, DragDrawsLinesAndTheRestingPictureComesBack) {
    ToolpathFixture fx;
    Scene3D& scene = fx.scene;
    // 40 layers of a 1000-move circle: above the size from which moving frames draw lines.
    std::vector<gcode_reader::Segment> segments;
    for (int layer = 1; layer <= 40; ++layer)
        for (int i = 0; i < 1000; ++i) {
            const double a = 2.0 * M_PI * i / 1000, b = 2.0 * M_PI * (i + 1) / 1000;
            segments.push_back({1500 + 600 * std::cos(a), 1250 + 600 * std::sin(a), 20.0 * layer,
                                1500 + 600 * std::cos(b), 1250 + 600 * std::sin(b), 20.0 * layer, true});
        }
    ASSERT_GE(static_cast<std::int64_t>(segments.size()), MOTION_LINES_MIN_SEGMENTS);
    scene.apply_gcode_preview("/t/circles.gcode", std::move(segments));
    scene.workspace_mode = "toolpath";
    scene.set_toolpath_model_overlay(false);
    const QImage rest = fx.frame();
    keep(rest, "toolpath_at_rest.png");
    const auto camera = std::tuple{scene.rot_x, scene.rot_z, scene.zoom, scene.pan_x, scene.pan_y};

    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, scene.mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&scene, &event);
    };
    send(QEvent::MouseButtonPress, {300, 300}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {340, 310}, Qt::NoButton, Qt::LeftButton);
    ASSERT_GT(scene.interaction_lod_until, 0.0);
    const QImage moving = fx.frame();
    keep(moving, "toolpath_moving.png");
    EXPECT_TRUE(scene.render_interaction_lod);
    EXPECT_TRUE(scene.gcode_bead_chunk_lists.count(bead_chunk_key(scene, 0, 512, MOTION_LINE_SIDES)));
    send(QEvent::MouseMove, {300, 300}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {300, 300}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(scene.interaction_lod_until, 0.0);

    // The same camera as at the start (the drag's sums need not come back to the bit).
    std::tie(scene.rot_x, scene.rot_z, scene.zoom, scene.pan_x, scene.pan_y) = camera;
    const QImage after = fx.frame();
    EXPECT_FALSE(scene.render_interaction_lod);
    EXPECT_TRUE(after == rest);
    // And the moving frame was a different picture of the same scene.
    scene.interaction_lod_until = monotonic_seconds() + 600.0;
    EXPECT_FALSE(fx.frame() == rest);
    scene.interaction_lod_until = 0.0;
    EXPECT_TRUE(fx.frame() == rest);
}

}  // namespace
}  // namespace murvane::scene
