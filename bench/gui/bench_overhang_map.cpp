// The overhang map of one 180 000-face preview mesh: the frame that compiles its list (the map
// after a turn of the model) and frames that only replay it. Run under tools/with_xvfb.sh for
// Mesa's software renderer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLContext>

#include <cmath>
#include <memory>
#include <numbers>

#include "bench/gui/sphere_models.h"
#include "core/mesh_preview_cache.h"
#include "app/main.h"
#include "scene/scene_3d.h"
#include "scene/scene_gl.h"
#include "scene/scene_mesh_io.h"

namespace {

using murvane::mesh_preview_cache::PreviewMesh;
using murvane::scene::Scene3D;
using murvane::bench::application;
using murvane::bench::sphere_preview;

std::unique_ptr<Scene3D> shown_scene() {
    application();
    auto scene = std::make_unique<Scene3D>();
    scene->workspace_mode = "analysis";
    scene->overhang_map_enabled = true;
    scene->set_surface_format(murvane::main::default_surface_format(false));
    scene->resize(800, 600);
    scene->add_prepared_mesh(sphere_preview(300, 301));
    scene->show();
    for (int i = 0; i < 50 && !(scene->context() && scene->context()->isValid()); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    scene->grabFramebuffer();  // first frame: context set-up and both lists compiled
    return scene;
}

void draw_frames(benchmark::State& state, bool turn_each_frame) {
    std::unique_ptr<Scene3D> scene = shown_scene();
    if (!murvane::scene_gl::GL_AVAILABLE()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    scene->makeCurrent();
    QOpenGLFunctions_2_1& f = murvane::scene_gl::gl();
    double turn = 0.0;
    for (auto _ : state) {
        if (turn_each_frame) scene->models.front()->user_rotation_deg = (turn += 1.0);
        scene->rendering().paintGL();
        f.glFinish();
    }
    if (!scene->render_error.empty()) state.SkipWithError(scene->render_error.c_str());
    if (!scene->overhang_render_error.empty()) state.SkipWithError(scene->overhang_render_error.c_str());
    state.counters["faces"] = static_cast<double>(scene->models.front()->faces.size());
    state.counters["lists"] = static_cast<double>(scene->overhang_display_lists.size());
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    scene->doneCurrent();
}

// Compile and draw: the frame after each turn of the model.
void BM_OverhangMap180kCompile(benchmark::State& state) { draw_frames(state, true); }
// Replay only.
void BM_OverhangMap180kFrame(benchmark::State& state) { draw_frames(state, false); }

BENCHMARK(BM_OverhangMap180kCompile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverhangMap180kFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
