// Frame times of the toolpath preview: the first frame (which compiles every bead chunk) and
// later frames (replayed lists) for a G-code file of about 120 000 movements read through
// load_gcode, and for 1 000 000 movements applied directly; and a playback frame (lists plus one
// live chunk and the head marker). Run under tools/with_xvfb.sh for Mesa's software renderer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLContext>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <vector>

#include "bench/gui/circle_layers.h"
#include "bench/gui/sphere_models.h"
#include "app/main.h"
#include "scene/scene_3d.h"
#include "scene/scene_gl.h"
#include "scene/scene_rendering.h"

namespace {

namespace fs = std::filesystem;
using murvane::bench::circle_layers;
using murvane::gcode_reader::Segment;
using murvane::scene::Scene3D;
using murvane::bench::application;

// Writes only the end point of each segment, so a reader takes each start from the move before.
// Numbers use the stream's default six significant digits.
fs::path write_gcode(const std::vector<Segment>& segments) {
    const fs::path path = fs::temp_directory_path() / "murvane_bench_toolpath.gcode";
    std::ofstream out(path);
    out << "G21\nG90\n";
    bool pump = false;
    for (const Segment& s : segments) {
        // M3 or M5 is written only when the state changes. Travel, print, print, travel becomes
        // G0, M3, G1, G1, M5, G0; a leading travel needs no M5 because the state starts as off.
        if (s.printing != pump) out << (s.printing ? "M3\n" : "M5\n");
        pump = s.printing;
        out << (s.printing ? "G1" : "G0") << " X" << s.x2 << " Y" << s.y2 << " Z" << s.z2 << "\n";
    }
    return path;
}

// The order matters: the application must exist before the widget, and the surface format must be
// set before show, because the context is created from it.
std::unique_ptr<Scene3D> shown_scene(bool million) {
    application();
    auto scene = std::make_unique<Scene3D>();
    scene->set_surface_format(murvane::main::default_surface_format(false));
    scene->resize(800, 600);
    scene->show();
    // The context may only appear once events are handled. The wait ends after 50 rounds of up to
    // 20 ms, about a second at most, and the caller checks whether OpenGL is there.
    for (int i = 0; i < 50 && !(scene->context() && scene->context()->isValid()); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The picture is thrown away; asking for it forces a frame, so the widget's OpenGL set-up is
    // over before a toolpath is loaded.
    scene->grabFramebuffer();
    if (million) {
        scene->apply_gcode_preview("/bench/million.gcode", circle_layers(1000, 1000));
    } else {
        // Being static, the file is written once, while each call still loads it into a new scene.
        static const fs::path file = write_gcode(circle_layers(200, 600));
        scene->load_gcode(file.string());
    }
    scene->workspace_mode = "toolpath";
    scene->set_toolpath_model_overlay(false);
    return scene;
}

enum class Mode { first_frame, later_frames, playback };

void draw_toolpath(benchmark::State& state, bool million, Mode mode) {
    std::unique_ptr<Scene3D> scene = shown_scene(million);
    if (!murvane::scene_gl::GL_AVAILABLE()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // paintGL is called directly below, not through the widget's own repaint, so the context has
    // to be made current by hand.
    scene->makeCurrent();
    QOpenGLFunctions_2_1& f = murvane::scene_gl::gl();
    const auto count = static_cast<std::int64_t>(scene->gcode_segments.size());
    // Later frames and playback measure lists that already exist, so one untimed frame builds
    // them. The first-frame mode skips this because it clears the cache in each pass.
    if (mode != Mode::first_frame) {
        scene->rendering().paintGL();  // compile once
        f.glFinish();
    }
    std::int64_t limit = count / 2 + 300;  // inside a chunk: one chunk drawn live
    for (auto _ : state) {
        if (mode == Mode::first_frame) {
            state.PauseTiming();
            // Without this only the first pass would compile the chunks. The glFinish after it
            // keeps the clean-up from running into the timed part.
            scene->clear_gcode_bead_cache();
            f.glFinish();
            state.ResumeTiming();
        } else if (mode == Mode::playback) {
            // One 40 ms tick of playback: a few movements further.
            limit = limit + 7 < count ? limit + 7 : count / 2;
            // The limit moves on by 7 and returns to the middle before reaching the end. With 120
            // 000 movements it starts at 60 300, climbs to 119 996, then continues from 60 000.
            scene->set_gcode_simulation_limit(static_cast<double>(limit));
        }
        scene->rendering().paintGL();
        // OpenGL calls may only queue work; waiting here makes the time cover the finished
        // drawing.
        f.glFinish();
    }
    // An error recorded while drawing turns the run into a failure, so no frame time is reported
    // for it.
    if (!scene->render_error.empty()) state.SkipWithError(scene->render_error.c_str());
    state.counters["movements"] = static_cast<double>(count);
    state.counters["bead_lists"] = static_cast<double>(scene->gcode_bead_chunk_lists.size());
    scene->doneCurrent();
}

void BM_Toolpath120kFirstFrame(benchmark::State& s) { draw_toolpath(s, false, Mode::first_frame); }
void BM_Toolpath120kLaterFrames(benchmark::State& s) { draw_toolpath(s, false, Mode::later_frames); }
void BM_Toolpath120kPlayback(benchmark::State& s) { draw_toolpath(s, false, Mode::playback); }
void BM_Toolpath1MFirstFrame(benchmark::State& s) { draw_toolpath(s, true, Mode::first_frame); }
void BM_Toolpath1MLaterFrames(benchmark::State& s) { draw_toolpath(s, true, Mode::later_frames); }
void BM_Toolpath1MPlayback(benchmark::State& s) { draw_toolpath(s, true, Mode::playback); }

// Wall-clock time is used because a driver or software renderer may draw on other threads, which
// the main thread's CPU time would miss.
BENCHMARK(BM_Toolpath120kFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Toolpath120kLaterFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Toolpath120kPlayback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Toolpath1MFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Toolpath1MLaterFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Toolpath1MPlayback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
