// The live G-code editor and the playback on large programs: the search counter and one live
// apply (work file, preview load, check, line index) on a 200 000-line program, and one playback
// tick (position, viewport limit, slider, editor mark) at 120 000 movements. Run under
// tools/with_xvfb.sh: the window is shown so that the editor dock is visible.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include <cstdlib>
#include <filesystem>

#include "units/gcode_editor_ui.h"
#include "window/main_window.h"
#include "units/playback.h"
#include "scene/viewport.h"
#include "ui/line_number_edit.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace {

namespace fs = std::filesystem;
using murvane::main::MainWindow;

// A zigzag of 4 000 moves per 20 mm layer, inside the default work area.
QString program(int lines) {
    QString text;
    text.reserve(lines * 30);
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("G1 X%1.250 Y%2.500 Z%3 F1800\n").arg(1000 + i % 500).arg(800 + (i % 2) * 5).arg(20 * (i / 4000 + 1));
    return text;
}

MainWindow& window() {
    static MainWindow* w = [] {
        auto* made = new MainWindow;
        made->resize(1400, 900);
        made->show();
        gui_test::parts(*made).toolbars.workspace_bar->set_current_index(2);
        QApplication::processEvents();
        return made;
    }();
    return *w;
}

void BM_SearchCount(benchmark::State& state) {
    MainWindow& w = window();
    gui_test::parts(w).editor.gcode_editor_loading = true;
    gui_test::parts(w).editor.gcode_editor->setPlainText(program(200000));
    gui_test::parts(w).editor.gcode_editor_loading = false;
    gui_test::parts(w).editor.gcode_case_sensitive->setChecked(state.range(0) != 0);
    {
        const QSignalBlocker quiet(gui_test::parts(w).editor.gcode_search);
        gui_test::parts(w).editor.gcode_search->setText(QStringLiteral("x1"));
    }
    for (auto _ : state) w.gcode_editor_ui().update_gcode_search_count();
    state.SetLabel(state.range(0) ? "case-sensitive" : "full case folding");
    state.counters["lines"] = 200000;
}

void BM_LiveApply(benchmark::State& state) {
    MainWindow& w = window();
    gui_test::parts(w).editor.gcode_editor_loading = true;
    gui_test::parts(w).editor.gcode_editor->setPlainText(program(200000));
    gui_test::parts(w).editor.gcode_editor_loading = false;
    for (auto _ : state) w.gcode_editor_ui().apply_live_gcode_editor();
    state.SetLabel(gui_test::parts(w).editor.gcode_editor_status->text().left(60).toStdString());
    state.counters["segments"] = static_cast<double>(gui_test::parts(w).central.viewport->gcode_segments.size());
}

void BM_PlaybackTick(benchmark::State& state) {
    MainWindow& w = window();
    gui_test::parts(w).editor.gcode_editor_loading = true;
    gui_test::parts(w).editor.gcode_editor->setPlainText(program(120000));
    gui_test::parts(w).editor.gcode_editor_loading = false;
    gui_test::parts(w).central.viewport->gcode_segments.assign(120000, {});
    w.simulation().rebuild_simulation_gcode_line_index();
    w.simulation().start_simulation();
    w.simulation().pause_simulation();
    for (auto _ : state) {
        if (w.simulation().playback.simulation_position >= 120000) w.simulation().rewind();
        w.simulation().simulation_tick();
    }
    state.counters["segments"] = 120000;
}

BENCHMARK(BM_SearchCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LiveApply)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlaybackTick)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    const fs::path data = fs::temp_directory_path() / "murvane_bench_gcode_editor";
    fs::create_directories(data);
    setenv("MURVANE_USER_DATA_DIR", data.c_str(), 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::quick_exit(0);  // the window stays up to the end; its teardown is not measured
}
