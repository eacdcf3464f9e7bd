// Frames per second of the 3D view with one 180 000-face preview mesh on the bed: lit from its
// display list, in safe mode (bounded immediate mode) and in safe mode while the view moves
// (point cloud). Run under tools/with_xvfb.sh for Mesa's software renderer.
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

std::unique_ptr<Scene3D> shown_scene(bool safe) {
    application();
    auto scene = std::make_unique<Scene3D>();
    scene->safe_render_mode = safe;
    scene->set_surface_format(murvane::main::default_surface_format(false));
    scene->resize(800, 600);
    scene->add_prepared_mesh(sphere_preview(300, 301));
    scene->show();
    for (int i = 0; i < 50 && !(scene->context() && scene->context()->isValid()); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    scene->grabFramebuffer();  // first frame: context set-up and list compile
    return scene;
}

void draw_frames(benchmark::State& state, bool safe, bool moving) {
    std::unique_ptr<Scene3D> scene = shown_scene(safe);
    if (!murvane::scene_gl::GL_AVAILABLE()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    scene->makeCurrent();
    QOpenGLFunctions_2_1& f = murvane::scene_gl::gl();
    for (auto _ : state) {
        if (moving) scene->interaction_lod_until = murvane::scene::monotonic_seconds() + 600.0;
        scene->rendering().paintGL();
        f.glFinish();
    }
    if (!scene->render_error.empty()) state.SkipWithError(scene->render_error.c_str());
    state.counters["faces"] = static_cast<double>(scene->models.front()->faces.size());
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    scene->doneCurrent();
}

void BM_Frame180kLit(benchmark::State& state) { draw_frames(state, false, false); }
void BM_Frame180kSafe(benchmark::State& state) { draw_frames(state, true, false); }
void BM_Frame180kSafeMoving(benchmark::State& state) { draw_frames(state, true, true); }

BENCHMARK(BM_Frame180kLit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame180kSafe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame180kSafeMoving)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
