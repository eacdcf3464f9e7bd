/*
 * Runs a real main window's project serializer in both directions. One test applies a small
 * settings document and reads the result from the dock's size fields; the other fills the document
 * with files and model records and checks what gets collected for saving. Both create the private
 * data folder before the window and let the window settle before they touch it.
 */
#include <QApplication>

#include <gtest/gtest.h>

#include <fstream>

#include "document/project_document.h"
#include "core/json_io.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "recovery_test_support.h"
#include "units/project_serializer.h"
#include "ui/project_files_dock.h"
#include "ui/settings_dock.h"
#include "tests/desktop/window_parts.h"

namespace {

namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::main::MainWindow;

// Sets the path and the x move alone; the other fields keep their defaults.
std::shared_ptr<murvane::scene::SceneModel> scene_record(const std::string& path, double move_x) {
    auto record = std::make_shared<murvane::scene::SceneModel>();
    record->path = path;
    record->user_move_x = move_x;
    return record;
}

}  // namespace

TEST(ProjectSerializerDecisions, StoredZeroSizesCountAsPresent) {
    session_test::PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    murvane::ui::SettingsDock& s = *gui_test::parts(w).left.settings;
    // If a stored 0 were taken for a missing value, these sizes would survive and the checks below
    // would fail.
    s.set_workspace_values(3000, 2500, 1000);
    w.serializer().apply_project_settings(Json{{"machine", {{"workspace_x", 0}, {"workspace_y", 0}, {"workspace_z", 0}}}});
    EXPECT_EQ(s.workspace_x->value(), s.workspace_x->minimum());
    EXPECT_EQ(s.workspace_y->value(), s.workspace_y->minimum());
    EXPECT_EQ(s.workspace_z->value(), s.workspace_z->minimum());
}

TEST(ProjectSerializerDecisions, EachFileTakesTheFirstModelRecordOfExactlyItsPath) {
    session_test::PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    const fs::path models = dir.scratch("models");
    for (const char* name : {"wall.stl", "Case.stl"}) std::ofstream(models / name) << "solid x\nendsolid x\n";
    const std::string wall = (models / "wall.stl").string();
    const std::string case_path = (models / "Case.stl").string();
    // Each file goes into both the document and the dock. The wall comes first, so it is entry 0
    // of the collected files and the case is entry 1.
    w.document().add_file(QString::fromStdString(wall));
    gui_test::parts(w).left.project_files->add_file(QString::fromStdString(wall));
    w.document().add_file(QString::fromStdString(case_path));
    gui_test::parts(w).left.project_files->add_file(QString::fromStdString(case_path));
    // Two records of one path: the first in the document's order counts. Another letter case: no match.
    w.document().set_models({murvane::main::document_model_of(*scene_record(wall, 11.0)),
                             murvane::main::document_model_of(*scene_record(wall, 22.0)),
                             murvane::main::document_model_of(*scene_record((models / "case.stl").string(), 33.0))});
    const Json document = w.serializer().collect_project_data(std::nullopt);
    ASSERT_EQ(document["files"].size(), 2u);
    EXPECT_EQ(document["files"][0]["move_x"], 11.0);
    // A match that ignored letter case would give 33.0 here.
    EXPECT_EQ(document["files"][1]["move_x"], 0.0);
    w.document().set_models({});
    w.document().set_files({});
}
