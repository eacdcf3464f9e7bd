// The toolpath shown after a slice, on a real window with the built worker: removing or clearing
// a model it was sliced from clears the toolpath preview and its statistics (nothing stale is
// shown or offered for export); removing a model added after the slice keeps it.
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTest>

#include <gtest/gtest.h>

#include "units/task_runner.h"
#include "box_watch.h"
#include "units/import_controller.h"
#include "units/slice_controller.h"
#include "gui_test_support.h"
#include "import_fixture.h"
#include "units/diagnostics.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::MainWindow;
using import_test::q;
namespace fs = std::filesystem;

namespace {

// Gives each test a real window, an empty model directory and the ZU1 postprocessor selected. The
// tests add models, call slice() and then compare toolpath_shown() before and after models are
// removed.
class StaleToolpath : public ::testing::Test {
protected:
    StaleToolpath() : dir(gui_test::data_dir() / "stale_toolpath") {
        // The tests share this directory, so models left by an earlier one are deleted first.
        fs::remove_all(dir);
        fs::create_directories(dir);
        import_test::use_built_worker(w);
        auto* combo = gui_test::parts(w).toolbars.profile_bar->controls.value(QStringLiteral("postprocessor"));
        // Keeps the combo box from announcing the added entry and the new selection. The block
        // lasts until the constructor ends.
        const QSignalBlocker block(combo);
        // findText() returns -1 for a missing entry. The entry has to exist before
        // setCurrentText(), which on a non-editable combo box selects only what is already listed.
        if (combo->findText(QStringLiteral("ZU1")) < 0) combo->addItem(QStringLiteral("ZU1"));
        combo->setCurrentText(QStringLiteral("ZU1"));
        w.resize(1600, 950);
        w.show();
    }
    QString add(const std::string& name, float x) {
        import_test::write_box_stl(dir / name, x, 500, 200);
        import_test::add_through_dialog(w, {q(dir / name)});
        // Returns the path as the list spells it, so that it can be handed back to
        // remove_file_path(). This relies on the import having finished and on new files going to
        // the end.
        return gui_test::parts(w).left.project_files->files.back();
    }
    // Slices and waits until the toolpath is shown.
    void slice() {
        // Counted before the click, so a load event left by an earlier slice cannot end the wait.
        // The wait needs one more event and an idle runner, and gives up after 240000 ms, four
        // minutes.
        const std::size_t before = w.services.diagnostics->events("PREVIEW_LOAD_FINISHED").size();
        gui_test::parts(w).toolbars.profile_bar->slice_button->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w.services.diagnostics->events("PREVIEW_LOAD_FINISHED").size() > before && !w.runner().busy(); },
            240000));
        // Without these checks a later "nothing is shown" would also pass when the slice had shown
        // nothing in the first place.
        ASSERT_FALSE(gui_test::parts(w).central.viewport->gcode_segments.empty());
        ASSERT_FALSE(gui_test::parts(w).right.placement->scene_total_stats->text().isEmpty());
        ASSERT_TRUE(w.slice().last_gcode_path().has_value());
    }
    // One remaining trace out of five is enough for true. A false result therefore proves that
    // segments, analysis, statistics, simulation range and G-code path are all gone, while a true
    // result does not say which one is left.
    bool toolpath_shown() {
        return !gui_test::parts(w).central.viewport->gcode_segments.empty() || gui_test::parts(w).central.viewport->gcode_analysis.has_value() ||
               !gui_test::parts(w).right.placement->scene_total_stats->text().isEmpty() ||
               gui_test::parts(w).right.placement->simulation_slider->maximum() > 0 || w.slice().last_gcode_path().has_value();
    }
    void picture(const char* name) {
        gui_test::parts(w).toolbars.workspace_bar->set_current_index(2);
        // Lets the page switch be processed before the window is grabbed.
        QCoreApplication::processEvents();
        const fs::path shots = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
        fs::create_directories(shots);
        w.grab().save(q(shots / name));
    }

    MainWindow w;
    fs::path dir;
    // Declared last, so it exists before the constructor body uses the window and is destroyed
    // before the window is.
    gui_test::BoxWatch boxes{QMessageBox::Ok};
};

}  // namespace

TEST_F(StaleToolpath, RemovingASlicedModelClearsTheToolpathAndItsStatistics) {
    const QString first = add("first.stl", 600);
    const QString second = add("second.stl", 700);
    slice();
    picture("stale_toolpath_before_removal.png");

    // Added after the slice: the toolpath did not come from it.
    const QString later = add("later.stl", 800);
    ASSERT_TRUE(gui_test::parts(w).left.project_files->remove_file_path(later, true));
    EXPECT_TRUE(toolpath_shown());
    // toolpath_shown() would be true with the statistics alone, so the segments are checked
    // separately.
    EXPECT_FALSE(gui_test::parts(w).central.viewport->gcode_segments.empty());

    // Sliced: the toolpath goes, and Save G-code has nothing to offer.
    ASSERT_TRUE(gui_test::parts(w).left.project_files->remove_file_path(second, true));
    EXPECT_FALSE(toolpath_shown());
    EXPECT_EQ(gui_test::parts(w).right.placement->layer_slider->maximum(), 1);
    picture("stale_toolpath_after_removal.png");
    EXPECT_EQ(gui_test::parts(w).left.project_files->files, QStringList{first});
}

TEST_F(StaleToolpath, ClearingTheListClearsTheToolpath) {
    add("only.stl", 650);
    slice();
    gui_test::parts(w).left.project_files->clear_files(true);
    EXPECT_FALSE(toolpath_shown());
    picture("stale_toolpath_after_clear.png");
}
