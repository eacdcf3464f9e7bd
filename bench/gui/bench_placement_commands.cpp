// The rectangular arrangement of 100 models and a copy of one drawing to 100 on a window.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "units/placement_controller.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "tests/desktop/window_parts.h"

namespace {

using namespace murvane;
namespace fs = std::filesystem;

// Blocks whose bounds follow the applied state: a quarter turn swaps width and depth.
class BlockScene : public main::FallbackScene {
public:
    // The start box stays as it was set and holds the unturned footprint, while state takes each
    // placement written by apply_model_state. Displayed bounds are derived from both, so turns and
    // moves do not accumulate in the box.
    struct Block {
        scene::XYBounds start;
        scene::ModelPlacementState state;
    };
    std::map<std::string, Block> blocks;

    // at() throws std::out_of_range for an unknown path, so every path in a request needs its
    // entry in blocks beforehand.
    std::optional<scene::ModelPlacementState> model_state(const std::string& path) override {
        return blocks.at(path).state;
    }
    void apply_model_state(const std::string& path, const scene::ModelPlacementState& state) override {
        blocks.at(path).state = state;
    }
    std::optional<scene::XYBounds> display_bounds(const std::string& path) override {
        const Block& b = blocks.at(path);
        double w = b.start.xmax - b.start.xmin;
        double h = b.start.ymax - b.start.ymin;
        // Rounds to the nearest quarter turn: 90 gives 1 and swaps, 180 gives 2 and does not. The
        // test is "!= 0" because -90 gives -1, and -1 % 2 is -1 in C++.
        if (std::lround(b.state.rotate_z / 90.0) % 2 != 0) std::swap(w, h);
        // The block turns about its own centre. A 100 x 80 block starting at the origin has its
        // centre at (50, 40); after a quarter turn without a move it spans x 10 to 90 and y -10 to
        // 90.
        const double cx = (b.start.xmin + b.start.xmax) / 2 + b.state.move_x;
        const double cy = (b.start.ymin + b.start.ymax) / 2 + b.state.move_y;
        return scene::XYBounds{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
    }
};

void BM_FallbackHundredModels(benchmark::State& state) {
    const bool auto_rotate = state.range(0) != 0;
    for (auto _ : state) {
        // Each pass gets a new scene, since placements written back in one pass would otherwise be
        // the starting point of the next. Building it is kept out of the timing.
        state.PauseTiming();
        BlockScene scene;
        main::FallbackRequest request;
        for (int i = 0; i < 100; ++i) {
            const std::string path = "m" + std::to_string(i) + ".stl";
            scene::ModelPlacementState s;
            s.path = path;
            // The sizes are varied but the same in each pass: widths stay within 100 to 499 and
            // depths within 80 to 379. Block 11 gets 100 + 407 % 400 = 107 by 80 + 583 % 300 =
            // 363.
            scene.blocks[path] = {{0, 0, 100.0 + (i * 37) % 400, 80.0 + (i * 53) % 300}, s};
            request.paths.push_back(path);
        }
        request.distance = 50;
        request.mode = "side";
        request.auto_rotate = auto_rotate;
        request.bed = {0, 12000, 0, 8000};
        state.ResumeTiming();
        benchmark::DoNotOptimize(main::run_rectangular_fallback(scene, request));
    }
}
BENCHMARK(BM_FallbackHundredModels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CopyDrawingToHundred(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("murvane_bench_copy_" + std::to_string(::getpid()));
    for (auto _ : state) {
        state.PauseTiming();
        // The folder doubles as the window's user data root below, so it is emptied to keep one
        // pass from finding what the last one left.
        fs::remove_all(root);
        fs::create_directories(root);
        const fs::path source = root / "wall.dxf";
        {
            // The inner block closes the stream, so the drawing is complete on disk before the
            // window reads it.
            std::ofstream out(source, std::ios::binary);
            // One closed LWPOLYLINE with four corners: a rectangle of 300 x 60.
            out << "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n8\n0\n90\n4\n70\n1\n"
                   "10\n0\n20\n0\n10\n300\n20\n0\n10\n300\n20\n60\n10\n0\n20\n60\n0\nENDSEC\n0\nEOF\n";
        }
        auto window = std::make_unique<main::MainWindow>();
        window->folders.user_data_root = root;
        gui_test::parts(*window).central.viewport->table_size = {12000, 8000, 3000};
        gui_test::parts(*window).left.project_files->add_file(QString::fromStdString(source.string()), false);
        gui_test::parts(*window).central.viewport->add_model_file(source.string(), true);
        // The copy works on the selection, so the drawing has to be in the viewport and selected
        // before the timer starts.
        gui_test::parts(*window).central.viewport->select_models({source.string()});
        state.ResumeTiming();
        window->placement_controller().copy_selected_model(100);
        // Tearing down the filled window is not part of the copy. The timer must run again
        // afterwards, because the next pass begins by pausing it.
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    fs::remove_all(root);
}
BENCHMARK(BM_CopyDrawingToHundred)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // No window is shown; its data folder is a private one.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path data = fs::temp_directory_path() / ("murvane_bench_data_" + std::to_string(::getpid()));
    // Set before the application and any window exist, so that they start with this folder; the 1
    // replaces an inherited value.
    setenv("MURVANE_USER_DATA_DIR", data.c_str(), 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(data);
    return 0;
}
