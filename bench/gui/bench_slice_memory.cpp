// Resident memory of the desktop program over repeated slices of one large vase: a real window
// whose bridge runs the built worker slices the same model ten times, each slice followed by its
// toolpath preview, and the resident set size is printed after each. What one slice keeps (the
// preview, its chunks, the G-code text, the analysis) must be given back when the next replaces
// it, so the figures stay level after the first. Not timed.
//
//   tools/with_xvfb.sh build/bench/bench_slice_memory [SLICES]
//
// The vase is the twisted wavy tube of make_twist_mesh.py, 4 M S + 4 M faces, 1500 mm tall;
// MURVANE_BENCH_VASE_MS sets "M S" (default "580 520", 1 208 720 faces), MURVANE_BENCH_STL a ready
// file instead, MURVANE_BENCH_LAYER_MM the layer height (default the form's 20 mm). Exit code 1
// when the last figure is more than 15 % above the first.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "engine/slicer_adapter.h"
#include "scene/viewport.h"
#include "ui/toolbars.h"
#include "ui/settings_dock.h"
#include <QDoubleSpinBox>
#include "units/diagnostics.h"
#include "units/import_controller.h"
#include "units/slice_controller.h"
#include "units/task_runner.h"
#include "window/main_window.h"
#include "bench/gui/bench_window_support.h"
#include "tests/desktop/window_parts.h"

namespace {

namespace fs = std::filesystem;
using murvane::main::MainWindow;

using bench_window::build_root;

fs::path bench_root() {
    static const fs::path root = bench_window::bench_root("murvane_bench_slice_memory");
    return root;
}

fs::path vase() {
    if (const char* given = std::getenv("MURVANE_BENCH_STL")) return given;
    const char* ms = std::getenv("MURVANE_BENCH_VASE_MS");
    std::istringstream in(ms ? ms : "580 520");
    int m = 0, s = 0;
    if (!(in >> m >> s) || m < 3 || s < 1) throw std::runtime_error("MURVANE_BENCH_VASE_MS wants \"M S\"");
    return bench_window::twist_mesh(bench_root() / ("vase_" + std::to_string(m) + "_" + std::to_string(s) + ".stl"), m, s);
}

double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::size_t finished_slices(MainWindow& w) {
    std::size_t n = 0;
    for (const auto& r : w.services.diagnostics->records())
        if (r.kind == "event" && (r.name == "TASK_FINISHED" || r.name == "TASK_FAILED") &&
            r.fields.value("task", "") == "slice")
            ++n;
    return n;
}

// Runs the loop until `done` or the deadline; false on the deadline.
template <class F>
bool run_until(F done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bench_root();
    QApplication app(argc, argv);
    const int slices = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const fs::path stl = fs::canonical(vase());

    // Every box the slice opens (the check result) is answered at once.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) box->accept();
    });
    answer.start();

    auto w = std::make_unique<MainWindow>();
    w->services.slicer->use_program_folder(build_root());
    w->resize(1600, 950);
    w->show();
    auto* view = gui_test::parts(*w).central.viewport;
    // Added as the operator adds it: format preparation, the display mesh from the worker.
    const QString path = QString::fromStdString(stl.string());
    w->import().seams.pick_files = [&](QWidget*, const QString&, const QString&) { return QStringList{path}; };
    w->import().add_files_to_project();
    if (!run_until([&] { return view->has_model(stl.string()) && !w->runner().busy(); }, 600000)) {
        std::fprintf(stderr, "could not load %s: %s\n", stl.c_str(), view->model_message.c_str());
        return 2;
    }
    if (const char* layer = std::getenv("MURVANE_BENCH_LAYER_MM"))
        gui_test::parts(*w).left.settings->mesh_layer_height->setValue(std::atof(layer));
    std::printf("model %s, %zu faces\n", stl.filename().c_str(), view->models.front()->faces.size());
    std::printf("before the first slice: %.0f MB resident\n", resident_mb());
    std::fflush(stdout);

    double first = 0.0, last = 0.0;
    for (int i = 1; i <= slices; ++i) {
        QElapsedTimer clock;
        clock.start();
        const std::size_t before = finished_slices(*w);
        gui_test::parts(*w).toolbars.profile_bar->slice_button->click();
        if (!run_until([&] { return finished_slices(*w) > before; }, 900000)) {
            std::fprintf(stderr, "slice %d did not finish\n", i);
            return 2;
        }
        // The preview task follows the slice after a short timer: wait for both to end.
        run_until([&] { return !w->runner().busy() && !w->findChild<QTimer*>(QString::fromLatin1(murvane::main::PREVIEW_AFTER_SLICE_TIMER)); },
                  900000);
        run_until([&] { return !w->runner().busy(); }, 900000);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        last = resident_mb();
        if (i == 1) first = last;
        std::printf("after slice %2d: %.0f MB resident (%+.1f %% of the first), %.1f s, %s\n", i, last,
                    (last / first - 1.0) * 100.0, clock.elapsed() / 1000.0,
                    w->statusBar()->currentMessage().toStdString().c_str());
        std::fflush(stdout);
    }
    w.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return last > first * 1.15 ? 1 : 0;
}
