// One project save from a built window: a project of 20 listed model files (1 MB each, so the
// sampled fingerprints read their head and tail), each with a scene record, the settings tree,
// the 520 x 300 preview of the 3D view and the write through "<name>.tmp" and one rename.
// Arg 1 shows the window first, so the preview is a frame of the view as the operator sees it;
// arg 0 saves from a window never shown (the view still renders its frame off screen).
#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "window/main_window.h"
#include "scene/viewport.h"
#include "units/project_serializer.h"
#include "ui/project_files_dock.h"
#include "tests/desktop/window_parts.h"

namespace fs = std::filesystem;

namespace {

void BM_SaveTwentyFileProject(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("murvane_bench_save_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "models");
    setenv("MURVANE_USER_DATA_DIR", (root / "user").c_str(), 1);
    const std::string body(1 << 20, 'x');
    {
        murvane::main::MainWindow window;
        window.resize(1600, 900);
        if (state.range(0) == 1) {
            window.show();
            QApplication::processEvents();
        }
        for (int i = 0; i < 20; ++i) {
            const fs::path model = root / "models" / ("part_" + std::to_string(i) + ".stl");
            std::ofstream(model, std::ios::binary) << body;
            gui_test::parts(window).left.project_files->add_file(QString::fromStdString(model.string()));
            auto record = std::make_shared<murvane::scene::SceneModel>();
            record->path = model.string();
            record->user_move_x = 100.0 * i;
            gui_test::parts(window).central.viewport->models.push_back(record);
        }
        const fs::path target = root / "projects" / "plan.ostv";
        std::size_t bytes = 0;
        for (auto _ : state) {
            if (!window.serializer().write_project_to(target, true)) state.SkipWithError("save failed");
            state.PauseTiming();
            bytes = fs::file_size(target);
            QApplication::processEvents();
            state.ResumeTiming();
        }
        state.counters["project_kB"] = static_cast<double>(bytes) / 1024.0;
        window.hide();
    }
    fs::remove_all(root);
}

BENCHMARK(BM_SaveTwentyFileProject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
