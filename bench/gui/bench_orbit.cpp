// Frames per second while the view orbits, the way a drag draws them: each step is a mouse move
// with the left button held, sent to the shown 3D view, and the frame counts once the widget has
// composed it into its window (frameSwapped). Scenes: the 180 000-face sphere and a 1 000 000
// movement toolpath preview. Run under tools/with_xvfb.sh for Mesa's software renderer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QOpenGLContext>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "bench/gui/circle_layers.h"
#include "bench/gui/sphere_models.h"
#include "app/main.h"
#include "scene/scene_3d.h"
#include "scene/scene_gl.h"

namespace {

using murvane::bench::application;
using murvane::bench::sphere_preview;
using murvane::bench::circle_layers;
using murvane::gcode_reader::Segment;
using murvane::scene::Scene3D;

enum class Content { mesh, toolpath };

std::unique_ptr<Scene3D> shown_scene(Content content) {
    application();
    auto scene = std::make_unique<Scene3D>();
    scene->set_surface_format(murvane::main::default_surface_format(false));
    scene->resize(800, 600);
    if (content == Content::mesh) scene->add_prepared_mesh(sphere_preview(300, 301));
    scene->show();
    for (int i = 0; i < 50 && !(scene->context() && scene->context()->isValid()); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (content == Content::toolpath) {
        scene->apply_gcode_preview("/bench/million.gcode", circle_layers(1000, 1000));
        scene->workspace_mode = "toolpath";
        scene->set_toolpath_model_overlay(false);
    }
    scene->grabFramebuffer();  // first frame: context set-up and list compile
    return scene;
}

// Sends one drag step and waits until the frame it asked for is on screen.
void drag_step(Scene3D& scene, int& swapped, const QPointF& pos) {
    const int before = swapped;
    QMouseEvent move(QEvent::MouseMove, pos, scene.mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&scene, &move);
    while (swapped == before) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void orbit(benchmark::State& state, Content content) {
    std::unique_ptr<Scene3D> scene = shown_scene(content);
    if (!murvane::scene_gl::GL_AVAILABLE()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    int swapped = 0;
    QObject::connect(scene.get(), &QOpenGLWidget::frameSwapped, [&swapped] { ++swapped; });
    QPointF pos(300.0, 300.0);
    QMouseEvent press(QEvent::MouseButtonPress, pos, scene->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(scene.get(), &press);
    // A few steps first, so the moving frame's own lists are made before the timing.
    for (int i = 0; i < 3; ++i) {
        pos += QPointF(4.0, 1.0);
        drag_step(*scene, swapped, pos);
    }
    int step = 0;
    for (auto _ : state) {
        // Back and forth across the view, four pixels a step.
        pos += QPointF((step++ / 60) % 2 == 0 ? 4.0 : -4.0, 0.0);
        drag_step(*scene, swapped, pos);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, pos, scene->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(scene.get(), &release);
    if (!scene->render_error.empty()) state.SkipWithError(scene->render_error.c_str());
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Orbit180kMesh(benchmark::State& state) { orbit(state, Content::mesh); }
void BM_Orbit1MToolpath(benchmark::State& state) { orbit(state, Content::toolpath); }

BENCHMARK(BM_Orbit180kMesh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Orbit1MToolpath)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
