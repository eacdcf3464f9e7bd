// Importing a 1.2 M-face STL through the add command of a real window: format preparation, the
// display mesh built by the worker program, then the row, the scene model and the undo step.
// Timed from the command to the row and the model; Arg 0 builds the display mesh afresh (empty
// preview cache), Arg 1 takes it from the cache. The mesh is written once by make_twist_mesh.py
// (or given as MURVANE_BENCH_STL); the worker is the built MurvaneWorker beside the bench folder.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "units/import_controller.h"
#include "units/task_runner.h"
#include "engine/slicer_adapter.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "bench/gui/bench_window_support.h"
#include "tests/desktop/window_parts.h"

namespace {

namespace fs = std::filesystem;
using murvane::main::MainWindow;

using bench_window::build_root;

fs::path bench_root() {
    static const fs::path root = bench_window::bench_root("murvane_bench_import");
    return root;
}

fs::path twist_mesh() {
    if (const char* given = std::getenv("MURVANE_BENCH_STL")) return given;
    return bench_window::twist_mesh(bench_root() / "twist_1208720.stl", 580, 520);
}

void BM_ImportLargeStl(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    const fs::path stl = twist_mesh();
    const QString path = QString::fromStdString(fs::canonical(stl).string());
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<MainWindow>();
        w->services.slicer->use_program_folder(build_root());
        if (!warm) {
            fs::remove_all(w->folders.mesh_preview_cache_dir);
            fs::create_directories(w->folders.mesh_preview_cache_dir);
        }
        w->import().seams.pick_files = [&](QWidget*, const QString&, const QString&) { return QStringList{path}; };
        QApplication::processEvents();
        state.ResumeTiming();

        w->import().add_files_to_project();
        const std::string key = path.toStdString();
        QElapsedTimer clock;
        clock.start();
        while (!(gui_test::parts(*w).left.project_files->files.contains(path) && gui_test::parts(*w).central.viewport->has_model(key))) {
            if (!w->runner().busy() && clock.elapsed() > 1000) {
                state.SkipWithError("the import ended without a model");
                break;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }

        state.PauseTiming();
        state.counters["preview_faces"] = static_cast<double>(gui_test::parts(*w).central.viewport->models.empty()
                                                                  ? 0
                                                                  : gui_test::parts(*w).central.viewport->models.front()->preview_faces.value_or(0));
        while (w->runner().busy() || w->runner().running()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportLargeStl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The window is never shown: the scene takes the display mesh without a GL context.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bench_root();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
