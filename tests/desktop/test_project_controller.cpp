// New, save, save as and open of projects on a window.
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "units/import_controller.h"
#include "units/profile_transfer.h"
#include "units/task_runner.h"
#include "units/history_controller.h"
#include "units/project_controller.h"
#include "document/project_document.h"
#include "core/json_io.h"
#include "core/profile_manager.h"
#include "core/project_format.h"
#include "gui_test_support.h"
#include "import_fixture.h"
#include "units/diagnostics.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "units/project_serializer.h"
#include "tests/mesh_fixture.h"
#include "ui/dialogs.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using json_io::Json;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they lie on disk, so two reads compare exactly. A path that
// cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Gives each case a directory of its own under the test data directory. It is emptied when the
// fixture is built, not when it goes, so results stay on disk after a run, and two cases must not
// share a name: the later one would wipe the files of the earlier.
struct ProjectFixture {
    fs::path dir;
    explicit ProjectFixture(const std::string& name) : dir(gui_test::data_dir() / name) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Writes a box from the origin with its depth half its width and its height fixed at 20: the
    // default gives 100 x 50 x 20, and a size of 60 gives 60 x 30 x 20. Calling it again with the
    // same name writes to the same path.
    fs::path box(const std::string& name, double size = 100) const {
        const fs::path path = dir / name;
        test_fixture::write_box_stl(path.string(), {0, 0, 0}, {size, size / 2, 20});
        return path;
    }
    // Enters a file straight into the window's document, with no import command and no worker. The
    // row comes first, then the model record, then the active model in the viewport; all three are
    // keyed by the same path text, so a differently spelled path would not match.
    static void add(main::MainWindow& w, const fs::path& path) {
        const QString q = QString::fromStdString(path.string());
        w.document().add_file(q);
        w.document().update_models({main::document_model_at(path.string())});
        gui_test::parts(w).central.viewport->set_active_model(path.string());
    }
    // A saved project of two boxes: b.stl scaled 2 and hidden. Its window is gone on return, and
    // so is the look it left: the case's own window is built as in a fresh process.
    fs::path saved_project() const {
        const fs::path target = dir / "plan.ostv";
        {
            main::MainWindow w;
            add(w, box("a.stl"));
            add(w, box("b.stl", 60));
            // A copy of the record, since edits count only when they go through set_model. The
            // uniform scale and the three axis factors are separate stored values, so all four are
            // set to 2 to agree with each other.
            main::DocumentModel b = *w.document().model((dir / "b.stl").string());
            b.scale = b.placement.scale_x = 2.0;
            b.placement.scale_y = 2.0;
            b.placement.scale_z = 2.0;
            b.placement.mirror_y = true;
            w.document().set_model(b);
            w.document().set_file_visible(QString::fromStdString((dir / "b.stl").string()), false);
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
            // function has to return a path.
            EXPECT_TRUE(w.serializer().write_project_to(target, true));
        }
        gui_test::fresh_application_look();
        return target;
    }
    // Derives a variant of a saved project by editing its JSON tree; the source file stays as it
    // was. The variant is written to the same directory, so relative model paths in it still lead
    // to the same boxes.
    fs::path with_document(const fs::path& source, const std::string& name, const std::function<void(Json&)>& edit) const {
        Json document = json_io::load_file(source);
        edit(document);
        const fs::path target = dir / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is returned.
        std::ofstream(target, std::ios::binary) << json_io::dumps_pretty(document);
        return target;
    }
};

// Opens the profile manager from the window, does `work` in it once it is shown and closes it.
void in_profile_manager(main::MainWindow& w, const std::function<void(ui::ProfileManagerDialog&)>& work) {
    // The timer has to be running before open_profiles is called, because the work is done from
    // inside that call, by the event loop that serves the dialog. The lambda captures the local
    // timer and the arguments by reference, which holds only while this function has not returned.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<ui::ProfileManagerDialog*>(widget);
            // The list of top-level widgets also holds hidden ones and other windows, so a dialog
            // that is not on screen yet is passed over and the next tick looks again.
            if (!dialog || !dialog->isVisible()) continue;
            // Stopped before the work starts: if the work runs an event loop of its own, another
            // tick would find the dialog still visible and do the work a second time.
            poll.stop();
            work(*dialog);
            dialog->reject();
            // Leaves the loop at once, since closing the dialog may make the remaining pointers in
            // the list stale.
            return;
        }
    });
    poll.start();
    w.profiles().open_profiles();
}

// Selects one profile by category and exact name. The category goes first because the item list is
// searched for the name afterwards; the row number is the position of the key in CATEGORY_KEYS, so
// the dialog must list its categories in that order. Exactly one match is demanded, which catches
// a missing name as well as a duplicate.
void pick(ui::ProfileManagerDialog& dialog, const char* category, const QString& name) {
    dialog.categories->setCurrentRow(static_cast<int>(ui::ProfileManagerDialog::CATEGORY_KEYS.indexOf(category)));
    const auto found = dialog.items->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    dialog.items->setCurrentItem(found.front());
}

}  // namespace

// The profile manager renames, then deletes the printer profile the bar has selected. The bar
// keeps the renamed one and falls to what it lists after the delete; each time the document
// names the profile in force, holds what the docks show, counts as unsaved, and a save writes it.
TEST(ProjectControl, RenamedAndDeletedSelectedProfileReachTheDocumentAndTheFile) {
    ProjectFixture fx("project_profile_rename");
    main::MainWindow w;
    ProjectFixture::add(w, fx.box("a.stl"));
    auto& manager = *w.services.manager;
    QComboBox* printer = gui_test::parts(w).toolbars.profile_bar->controls.value("printer");
    // The profile is saved in the manager directly, past the interface, so the bar learns of it
    // only through the refresh on the next line. A combo box that is not editable ignores
    // setCurrentText for a name it does not list, hence the check that the choice took.
    manager.save("printer", "Стенд", {{"workspace_x_mm", 7100}});
    w.profiles().refresh_profile_controls();
    printer->setCurrentText(QStringLiteral("Стенд"));
    ASSERT_EQ(printer->currentText(), "Стенд");
    const fs::path file = fx.dir / "plan.ostv";
    // Saving here sets a clean baseline: any unsaved change seen later comes from the rename or
    // the delete and not from this preparation.
    w.project().set_project_file_path(file);
    ASSERT_TRUE(w.project().save_project());
    ASSERT_FALSE(w.project().has_unsaved_changes());

    // The order inside matters: the unsaved state is checked before the save, and the save then
    // makes the project clean again, so the next call proves its own step. The profile name is
    // read back from the file, not from memory.
    const auto in_force = [&](const QString& expected, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(printer->currentText(), expected);
        EXPECT_EQ(w.document().profile("printer"), expected);
        EXPECT_TRUE(w.document().settings() == w.serializer().current_settings());
        EXPECT_TRUE(w.project().has_unsaved_changes());
        ASSERT_TRUE(w.project().save_project());
        EXPECT_EQ(json_io::load_file(file)["profiles"]["printer"], expected.toStdString());
    };

    in_profile_manager(w, [](ui::ProfileManagerDialog& dialog) {
        // Replaces the name prompt with a fixed answer, so the rename runs without a second dialog
        // waiting for input.
        dialog.name_prompt = [](QWidget*, const QString&, const QString&) { return QStringLiteral("Стенд 2"); };
        pick(dialog, "printer", QStringLiteral("Стенд"));
        dialog.rename_profile();
    });
    in_force(QStringLiteral("Стенд 2"), "rename");
    // The workspace width still shows the 7100 stored in the profile, so the rename carried the
    // values along with the name.
    EXPECT_DOUBLE_EQ(gui_test::parts(w).left.settings->workspace_x->value(), 7100.0);

    in_profile_manager(w, [](ui::ProfileManagerDialog& dialog) {
        // Answers the dialog's message boxes with Yes, which lets the delete go through without a
        // user.
        dialog.message_box = [](QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                QMessageBox::StandardButtons) { return QMessageBox::Yes; };
        pick(dialog, "printer", QStringLiteral("Стенд 2"));
        dialog.delete_profile();
    });
    // With an empty list itemText(0) would be an empty string and the comparison after the delete
    // would say little, so at least one remaining profile is required first.
    ASSERT_GE(printer->count(), 1);
    in_force(printer->itemText(0), "delete");
}

// Fills the parts that a new project must empty (file, print order, undo step, project path) and
// changes one setting that it must keep. Both sides are needed: without the filling, the checks
// for emptiness would pass on a window where nothing was cleared.
TEST(ProjectControl, NewProjectEmptiesTheWindowButKeepsProfilesAndSettings) {
    ProjectFixture fx("project_new");
    main::MainWindow w;
    w.set_language("en");
    ProjectFixture::add(w, fx.box("a.stl"));
    gui_test::parts(w).right.placement->set_print_order({QString::fromStdString((fx.dir / "a.stl").string())});
    // A step is put on the stack by hand, because ProjectFixture::add enters the file without the
    // import command and the case needs something there to see removed.
    w.history_controller().history.undo_stack.push_back(std::make_shared<main::HistoryAction>(main::HistoryAction{main::VisibilityStep{}}));
    w.project().set_project_file_path(fx.dir / "old.ostv");
    gui_test::parts(w).left.settings->workspace_x->setValue(4321);
    const QString printer = gui_test::parts(w).toolbars.profile_bar->controls.value("printer")->currentText();

    // While a task runs nothing is cleared.
    w.runner().simulate_busy(QStringLiteral("slice"));
    // The answer is arranged before the call, since the box opens inside it and would otherwise
    // wait for a click. The same holds for every box and file dialog answered in these cases.
    gui_test::answer_next_box(QMessageBox::Ok);
    EXPECT_FALSE(w.project().new_project());
    EXPECT_EQ(gui_test::parts(w).left.project_files->files.size(), 1);
    w.runner().end_simulated_busy();

    // The model was never saved: the closing question comes first.
    gui_test::answer_next_box(QMessageBox::Discard);
    EXPECT_TRUE(w.project().new_project());
    EXPECT_TRUE(gui_test::parts(w).left.project_files->files.isEmpty());
    EXPECT_TRUE(gui_test::parts(w).central.viewport->models.empty());
    EXPECT_TRUE(gui_test::parts(w).right.placement->print_order().isEmpty());
    EXPECT_TRUE(w.history_controller().history.undo_stack.empty());
    EXPECT_FALSE(w.project().project_file_path().has_value());
    EXPECT_EQ(w.statusBar()->currentMessage(), "New project");
    EXPECT_EQ(gui_test::parts(w).left.settings->workspace_x->value(), 4321);
    EXPECT_EQ(gui_test::parts(w).toolbars.profile_bar->controls.value("printer")->currentText(), printer);
}

TEST(ProjectControl, SaveAsNamesAndFailures) {
    ProjectFixture fx("project_save");
    main::MainWindow w;
    // The extension is added unless the name already ends in it, whatever the case of its letters:
    // PLAN2.OSTV stays as it is. Another extension is kept and not replaced, so plan.json becomes
    // plan.json.ostv.
    const struct {
        const char* chosen;
        const char* written;
    } names[] = {{"plan", "plan.ostv"}, {"PLAN2.OSTV", "PLAN2.OSTV"}, {"plan.json", "plan.json.ostv"}};
    for (const auto& row : names) {
        gui_test::answer_next_file_dialog(QString::fromStdString((fx.dir / row.chosen).string()));
        EXPECT_TRUE(w.project().save_project_as()) << row.chosen;
        EXPECT_TRUE(fs::exists(fx.dir / row.written)) << row.written;
        // The project takes the name really written, not the one chosen. After the last row it is
        // plan.json.ostv, and the rest of the case depends on that.
        EXPECT_EQ(w.project().project_file_path(), fx.dir / row.written);
    }
    // Save writes to the named file without a dialog.
    fs::remove(fx.dir / "plan.json.ostv");
    EXPECT_TRUE(w.project().save_project());
    EXPECT_TRUE(fs::exists(fx.dir / "plan.json.ostv"));

    // A cancelled dialog writes nothing; a failed write keeps the previous file.
    gui_test::answer_next_file_dialog(QString());
    EXPECT_FALSE(w.project().save_project_as());
    // An ordinary file stands where the target path needs a directory, so the write fails whatever
    // rights the test runs with.
    std::ofstream(fx.dir / "blocker") << "x";
    gui_test::answer_next_file_dialog(QString::fromStdString((fx.dir / "blocker" / "p.ostv").string()));
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    EXPECT_FALSE(w.project().save_project_as());
    EXPECT_TRUE(box.seen);
    // Neither the cancelled dialog nor the failed write changes the project's name, so a later
    // plain save still goes to the last good file.
    EXPECT_EQ(w.project().project_file_path(), fx.dir / "plan.json.ostv");
}

TEST(ProjectControl, OpenRestoresFilesStatesAndTheActiveFile) {
    ProjectFixture fx("project_open");
    const fs::path project = fx.saved_project();
    main::MainWindow w;
    import_test::use_built_worker(w);
    w.set_language("en");
    // The display meshes come from the add command's task, with its progress.
    QSignalSpy started(&w.runner(), &main::TaskRunner::task_started);
    QSignalSpy progress(&w.runner(), &main::TaskRunner::progress);
    EXPECT_TRUE(w.project().open_project(QString::fromStdString(project.string())));
    // One task covers both models; a task for each file would make the count 2.
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toString(), "import_models");
    EXPECT_GT(progress.count(), 0);
    EXPECT_FALSE(w.runner().busy());
    for (const char* name : {"a.stl", "b.stl"}) {
        const scene::SceneModel* model = gui_test::parts(w).central.viewport->find_model((fx.dir / name).string());
        ASSERT_NE(model, nullptr) << name;
        // A box has 6 sides of 2 triangles each, hence 12 faces. The preview count is the same, so
        // the display mesh of so small a model is not thinned.
        EXPECT_EQ(model->faces.size(), 12u) << name;
        EXPECT_EQ(model->preview_faces, 12) << name;
    }
    EXPECT_EQ(gui_test::parts(w).central.viewport->active_model_path, (fx.dir / "a.stl").string());
    const QString a = QString::fromStdString((fx.dir / "a.stl").string());
    const QString b = QString::fromStdString((fx.dir / "b.stl").string());
    EXPECT_EQ(gui_test::parts(w).left.project_files->files, (QStringList{a, b}));
    EXPECT_EQ(gui_test::parts(w).right.placement->print_order(), (QStringList{a, b}));
    const auto state = gui_test::parts(w).central.viewport->model_state(b.toStdString());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->scale_x, 2.0);
    EXPECT_TRUE(state->mirror_y);
    // Visibility is optional in the state. An unset value is read as visible here, so the check
    // passes only when the model was explicitly hidden.
    EXPECT_FALSE(state->visible.value_or(true));
    EXPECT_FALSE(gui_test::parts(w).left.project_files->row_widgets.value(b).visible);
    EXPECT_EQ(w.project().project_file_path(), project);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Project loaded: " + QString::fromStdString(project.string()));
    // Restoring the files is not an undoable step: undo right after an open must not take the
    // project apart.
    EXPECT_TRUE(w.history_controller().history.undo_stack.empty());
}

// A cancel of the display-mesh task ends the open: the window stays empty and unnamed, and
// nothing of the file counts as saved work.
TEST(ProjectControl, OpenCancelledWhileItsPreviewsAreBuiltLeavesAnEmptyUnnamedProject) {
    ProjectFixture fx("project_open_cancelled");
    const fs::path project = fx.saved_project();
    main::MainWindow w;
    import_test::use_built_worker(w);
    w.set_language("en");
    // Queued when the task is announced, so it lands while the task runs.
    QObject::connect(&w.runner(), &main::TaskRunner::task_started, &w, [&w] {
        QTimer::singleShot(0, &w, [&w] { EXPECT_TRUE(w.runner().cancel()); });
    });
    EXPECT_FALSE(w.project().open_project(QString::fromStdString(project.string())));
    EXPECT_FALSE(w.runner().busy());
    EXPECT_TRUE(gui_test::parts(w).left.project_files->files.isEmpty());
    EXPECT_TRUE(gui_test::parts(w).central.viewport->models.empty());
    EXPECT_EQ(w.document().file_count(), 0);
    EXPECT_FALSE(w.project().project_file_path().has_value());
    // An empty project without a name has nothing to lose, so it is not reported as unsaved even
    // though no save ever took place.
    EXPECT_FALSE(w.project().has_unsaved_changes());
}

TEST(ProjectControl, OpenRefusalsAndFailuresKeepTheCurrentProject) {
    ProjectFixture fx("project_open_fail");
    const fs::path project = fx.saved_project();
    // The added record is a copy of the one for a.stl with only its name and path changed. No
    // plan.DXF exists on disk, yet the expected box speaks of the model type, so the type is
    // judged before missing files are asked about, and by an extension in capitals.
    const fs::path mixed = fx.with_document(project, "mixed.ostv", [](Json& d) {
        Json record = d["files"][0];
        record["file_name"] = "plan.DXF";
        record["path"] = "plan.DXF";
        d["files"].push_back(record);
    });
    // Placements the scene cannot hold are refused before the window changes, naming model and key.
    const auto placement = [&](const char* name, const char* key, Json value) {
        // Index 1 is b.stl, which is why the expected messages name that model.
        return fx.with_document(project, name, [&](Json& d) { d["files"][1][key] = value; });
    };
    const fs::path bad_scale = placement("bad_scale.ostv", "scale_x", "abc");
    // Standard JSON has no notation for this value, yet the expected message says "not a number",
    // so it has to survive both the writing of the variant and the reading of it. The infinite
    // turn below relies on the same.
    const fs::path nan_move = placement("nan_move.ostv", "move_x", std::nan(""));
    const fs::path infinite_turn = placement("infinite_turn.ostv", "rotate_z", -HUGE_VAL);
    // Finite and a proper number, but far above the limit of 1000 for a scale; the move below
    // likewise exceeds its limit of 1000000. These rows test the range, not the kind of value.
    const fs::path huge_scale = placement("huge_scale.ostv", "scale_y", 1e300);
    const fs::path huge_move = placement("huge_move.ostv", "move_y", 1e300);
    // A settings group of the wrong kind fails only after the window was emptied.
    const fs::path bad_settings = fx.with_document(project, "bad_settings.ostv", [](Json& d) { d["settings"]["placement"] = "abc"; });
    // The text breaks off inside an open array, so it fails as JSON before any field is looked at.
    const fs::path damaged = fx.dir / "damaged.ostv";
    std::ofstream(damaged) << "{\"files\": [";
    // The system's words for a file that cannot be read, in the interface's language.
    const fs::path folder = fx.dir / "folder.ostv";
    fs::create_directory(folder);
    const fs::path not_utf8 = fx.dir / "latin1.ostv";
    // The byte E9 begins a three-byte sequence in UTF-8, but a quote follows it, so the text is
    // invalid. There are 24 characters before it, which makes it byte 25 counted from one, the
    // number expected in the message.
    std::ofstream(not_utf8, std::ios::binary) << "{\"version\": 2, \"name\": \"\xe9\"}";

    main::MainWindow w;
    import_test::use_built_worker(w);
    w.set_language("en");
    const fs::path keep = fx.dir / "current.ostv";
    ProjectFixture::add(w, fx.box("current.stl"));
    // Saved: opening another project asks nothing first.
    ASSERT_TRUE(w.serializer().write_project_to(keep, true));
    const QString impossible = QStringLiteral("The project was not opened: model b.stl has ");
    {
        // In Russian as well. The language is a setting of the project: saved again, nothing is asked.
        w.set_language("ru");
        ASSERT_TRUE(w.serializer().write_project_to(keep, true));
        gui_test::BoxAnswer box;
        gui_test::answer_next_box(QMessageBox::Ok, &box);
        EXPECT_FALSE(w.project().open_project(QString::fromStdString(nan_move.string())));
        EXPECT_EQ(box.text.toStdString(), "Проект не открыт: у модели b.stl значение move_x = не число невозможно (допустимо "
                                          "-1000000…1000000). Исправьте файл проекта или откройте другой.");
        w.set_language("en");
        ASSERT_TRUE(w.serializer().write_project_to(keep, true));
    }

    // The row with the bad settings must stay last: it leaves the window empty and unnamed, while
    // the other rows expect current.ostv and its one model to be still open. A new refusal belongs
    // above it.
    const struct {
        fs::path file;
        const char* title;
        QString text;  // the start of the box's text; empty: not checked
        bool cleared;  // the window was emptied before the failure
    } rows[] = {{mixed, "Incompatible model type", {}, false},
                {damaged, "Open project", {}, false},
                {folder, "Open project",
                 QStringLiteral("The project could not be read: '%1' is a folder, not a file")
                     .arg(QString::fromStdString(folder.string())),
                 false},
                {not_utf8, "Open project",
                 "The project was not opened: the file is damaged or is not a project (byte 25 is not UTF-8 text).", false},
                {bad_scale, "Open project", impossible + "scale_x = 'abc', which is impossible (allowed 0.001…1000).", false},
                {nan_move, "Open project", impossible + "move_x = not a number, which is impossible (allowed -1000000…1000000).", false},
                {infinite_turn, "Open project", impossible + "rotate_z = minus infinity, which is impossible", false},
                {huge_scale, "Open project", impossible + "scale_y = 1e+300, which is impossible", false},
                {huge_move, "Open project", impossible + "move_y = 1e+300, which is impossible", false},
                {bad_settings, "Open project", {}, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.filename().string());
        const std::string before = read_all(row.file);
        gui_test::BoxAnswer box;
        // Each row gets a fresh answer and a fresh record, so the title and text checked below
        // come from this row's box alone.
        gui_test::answer_next_box(QMessageBox::Ok, &box);
        EXPECT_FALSE(w.project().open_project(QString::fromStdString(row.file.string())));
        EXPECT_EQ(box.title.toStdString(), row.title);
        // Only the start is compared, which lets some rows leave out the allowed range. Every
        // string starts with an empty one, so rows without a text pass here and are told apart by
        // their titles.
        EXPECT_TRUE(box.text.startsWith(row.text)) << box.text.toStdString();
        // A refused or failed open must leave the file on disk byte for byte as it was.
        EXPECT_EQ(read_all(row.file), before);
        if (row.cleared) {
            // Half restored: unnamed, so Ctrl+S cannot overwrite the file with fewer models.
            EXPECT_FALSE(w.project().project_file_path().has_value());
        } else {
            EXPECT_EQ(w.project().project_file_path(), keep);
            EXPECT_EQ(gui_test::parts(w).left.project_files->files.size(), 1);
            EXPECT_EQ(gui_test::parts(w).central.viewport->models.size(), 1u);
            // Staying clean also serves the next row: with unsaved changes the open would first
            // ask about them, and the prepared answer would go to that question.
            EXPECT_FALSE(w.document().is_modified());
        }
    }
    // Refusals of the file are told to the operator; only the settings failure is one of the program.
    EXPECT_EQ(w.services.diagnostics->events("PROJECT_OPEN_FAILED").size(), 1u);

}

TEST(ProjectControl, MissingFilesAskOnceAndAreListed) {
    ProjectFixture fx("project_missing");
    const fs::path project = fx.saved_project();
    const fs::path many = fx.with_document(project, "many.ostv", [](Json& d) {
        // Thirteen records are one more than the question lists by name, so the shortened ending
        // has exactly one file to count. They follow a.stl and b.stl and take indices 2 to 14,
        // which makes index 5 the missing gone3.stl.
        for (int i = 0; i < 13; ++i) {
            Json record = d["files"][0];
            record["file_name"] = "gone" + std::to_string(i) + ".stl";
            record["path"] = "gone" + std::to_string(i) + ".stl";
            d["files"].push_back(record);
        }
        d["active_file_index"] = 5;  // a skipped record: the first listed file becomes active
    });
    main::MainWindow w;
    import_test::use_built_worker(w);
    w.set_language("en");
    gui_test::BoxAnswer question;
    // Two boxes appear in turn. The answer to the second is arranged only when the first is being
    // answered, so the No cannot be mistaken for the reply to the later notice.
    gui_test::answer_next_box(QMessageBox::No, &question, [] { gui_test::answer_next_box(QMessageBox::Ok); });
    EXPECT_TRUE(w.project().open_project(QString::fromStdString(many.string())));
    EXPECT_EQ(question.title, "Missing project files");
    // Twelve names are shown and 13 - 12 = 1 is summed up in the last line. The diagnostics below
    // still hold one event for each of the 13.
    EXPECT_EQ(question.text.count("• gone"), 12);
    EXPECT_TRUE(question.text.contains("\n… and 1 more"));
    EXPECT_EQ(gui_test::parts(w).left.project_files->files.size(), 2);
    EXPECT_EQ(w.services.diagnostics->events("PROJECT_MODEL_MISSING").size(), 13u);
    EXPECT_EQ(gui_test::parts(w).left.project_files->list_widget->currentRow(), 0);
}

TEST(ProjectControl, ActiveIndexAndScaleOnlyRecords) {
    ProjectFixture fx("project_active");
    const fs::path project = fx.saved_project();
    const struct {
        Json index;
        int row;
    } rows[] = {{1, 1}, {0, 0}, {-1, 0}, {99, 0}, {true, 0}, {nullptr, 0}};  // true passes validation, yet is no index
    // One window opens every document in turn: an open starts from an emptied window, so each
    // row finds what a fresh window offers; the first row leaves the second row selected.
    main::MainWindow w;
    import_test::use_built_worker(w);
    int n = 0;
    for (const auto& row : rows) {
        const fs::path doc = fx.with_document(project, "active" + std::to_string(n++) + ".ostv", [&](Json& d) {
            d["active_file_index"] = row.index;
            Json& b = d["files"][1];
            // Without the three axis factors the record has only the uniform scale, which then has
            // to serve for every axis: 2.0 gives 2.0 on x and on z.
            b.erase("scale_x");
            b.erase("scale_y");
            b.erase("scale_z");
            b["scale"] = 2.0;
        });
        // No box is expected. The answer is there so that an unexpected one is recorded with its
        // text and closed, and does not hang the run.
        gui_test::BoxAnswer box;
        gui_test::answer_next_box(QMessageBox::Ok, &box);
        EXPECT_TRUE(w.project().open_project(QString::fromStdString(doc.string())));
        EXPECT_FALSE(box.seen) << box.text.toStdString();
        // The unused answer has to be taken back, or it would remain for the next row and reply to
        // a box it was not meant for.
        gui_test::withdraw_answers();
        EXPECT_EQ(gui_test::parts(w).left.project_files->list_widget->currentRow(), row.row) << row.index.dump();
        const auto state = gui_test::parts(w).central.viewport->model_state((fx.dir / "b.stl").string());
        ASSERT_TRUE(state);
        EXPECT_EQ(state->scale_x, 2.0);
        EXPECT_EQ(state->scale_z, 2.0);
    }
}

// The record opened is the document's as stored, the uniform factor apart from the axis ones
// included; a removal undone brings it back whole, back to the state opened, and a save then
// writes what was opened.
TEST(ProjectControl, UndoneRemovalBringsTheStoredRecordBackWhole) {
    ProjectFixture fx("project_undo_removal");
    // The uniform factor becomes 3 while the axis factors stay 2. With unequal values, a restore
    // that worked out one from the other would show up as a difference.
    const fs::path project = fx.with_document(fx.saved_project(), "uniform.ostv", [](Json& d) { d["files"][1]["scale"] = 3.0; });
    const Json stored = json_io::load_file(project)["files"][1];
    main::MainWindow w;
    import_test::use_built_worker(w);
    ASSERT_TRUE(w.project().open_project(QString::fromStdString(project.string())));
    main::ProjectDocument& doc = w.document();
    main::Viewport* view = gui_test::parts(w).central.viewport;
    const std::string b = (fx.dir / "b.stl").string();
    // Looks up the record and the scene model anew each time, because a removal and its undo may
    // leave earlier pointers invalid. Comparing the model converted back with the record shows
    // that the viewport and the document agree on the whole stored record, not just on the fields
    // named here.
    const auto check_b = [&](const char* when) {
        SCOPED_TRACE(when);
        const main::DocumentModel* record = doc.model(b);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->scale, 3.0);
        EXPECT_EQ(record->placement.scale_x, 2.0);
        EXPECT_TRUE(record->placement.mirror_y);
        const scene::SceneModel* shown = view->find_model(b);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(main::document_model_of(*shown), *record);
        EXPECT_FALSE(shown->is_visible());
    };
    check_b("opened");
    EXPECT_FALSE(w.project().has_unsaved_changes());

    gui_test::parts(w).left.project_files->remove_file_path(QString::fromStdString(b), true);
    EXPECT_EQ(doc.model(b), nullptr);
    EXPECT_FALSE(view->has_model(b));
    EXPECT_TRUE(w.project().has_unsaved_changes());
    w.history_controller().undo_last_action();
    check_b("removal undone");
    // Undo leads back to the state that was opened, and that counts as clean again; the redo below
    // makes the project unsaved once more. The second round shows that the step can be repeated
    // without losing anything.
    EXPECT_FALSE(w.project().has_unsaved_changes());
    w.history_controller().redo_last_action();
    EXPECT_EQ(doc.model(b), nullptr);
    EXPECT_FALSE(view->has_model(b));
    EXPECT_TRUE(w.project().has_unsaved_changes());
    w.history_controller().undo_last_action();
    check_b("undone again");

    const fs::path again = fx.dir / "again.ostv";
    ASSERT_TRUE(w.serializer().write_project_to(again, true));
    // Compares the whole JSON record, and at index 1, so the file must also be back in its old
    // place in the list. The new file lies in the same directory as the opened one, which keeps
    // relative paths equal.
    EXPECT_EQ(json_io::load_file(again)["files"][1], stored);
}

TEST(ProjectControl, MovedFilesRecoveryReferenceConvertedAndFailedRecords) {
    ProjectFixture fx("project_moved");
    const fs::path project = fx.saved_project();
    import_test::write_box_3mf(fx.dir / "part.3mf");
    // A package without a model part: the conversion refuses it with its own message.
    zip_archive::write_archive(fx.dir / "broken.3mf", {{"readme.txt", "no model here", 0}});
    // The snapshot lies elsewhere and names the project file: paths resolve against the project.
    const fs::path snapshots = fx.dir / "snapshots";
    fs::create_directories(snapshots);
    Json document = json_io::load_file(project);
    // Both records are built relative to the project file and not to the snapshot, so they can be
    // found only if the open follows original_project_path.
    for (const char* name : {"part.3mf", "broken.3mf"})
        document["files"].push_back(project_format::build_file_record(fx.dir / name, project));
    document["_recovery"] = Json{{"original_project_path", project.string()}};
    const fs::path snapshot = snapshots / "recovery.ostv";
    std::ofstream(snapshot, std::ios::binary) << json_io::dumps_pretty(document);
    // b.stl moved away since the save, out of reach of the search near the project.
    const fs::path elsewhere = fs::temp_directory_path() / ("murvane_moved_models_" + std::to_string(::getpid()));
    // The directory lies outside the fixture's own, so the fixture does not empty it: leftovers
    // are removed here and the directory itself at the end of the case.
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    // A rename works only within one file system, so the test data and the temporary directory
    // have to share one.
    fs::rename(fx.dir / "b.stl", elsewhere / "b.stl");

    main::MainWindow w;
    import_test::use_built_worker(w);
    w.set_language("en");
    gui_test::BoxAnswer question, notice;
    // The sequence is question, folder dialog, notice. Yes to the question leads to the dialog,
    // which is given the directory holding b.stl, and the notice is answered by the reply arranged
    // when the question is seen.
    gui_test::answer_next_box(QMessageBox::Yes, &question, [&notice] { gui_test::answer_next_box(QMessageBox::Ok, &notice); });
    gui_test::answer_next_file_dialog(QString::fromStdString(elsewhere.string()));
    EXPECT_TRUE(w.project().open_project(QString::fromStdString(snapshot.string())));
    EXPECT_EQ(question.title, "Missing project files");
    EXPECT_TRUE(question.text.contains("• b.stl"));

    const QString moved = QString::fromStdString((elsewhere / "b.stl").string());
    ASSERT_EQ(gui_test::parts(w).left.project_files->files.size(), 3);  // a.stl, b.stl from its new place, the converted 3MF
    // The moved file keeps its place between a.stl and the converted part; only its path is new.
    // The broken package gets no row, which leaves three of the four records.
    EXPECT_EQ(gui_test::parts(w).left.project_files->files[1], moved);
    const QString converted = gui_test::parts(w).left.project_files->files[2];
    EXPECT_TRUE(converted.endsWith(".stl"));
    // The list holds the path of the converted STL, and this map leads from it back to the 3MF it
    // came from. The row label therefore shows part.3mf and not the name of the converted file.
    ASSERT_TRUE(w.import().imports.import_source_map.contains(converted));
    EXPECT_EQ(w.import().imports.import_source_map.find(converted)->second, QString::fromStdString((fx.dir / "part.3mf").string()));
    EXPECT_EQ(gui_test::parts(w).left.project_files->row_widgets.value(converted).label->text(), "part.3mf");
    EXPECT_EQ(w.services.diagnostics->events("PROJECT_MODEL_RELOCATED").size(), 1u);
    EXPECT_EQ(w.services.diagnostics->events("PROJECT_MODEL_CONVERSION_FAILED").size(), 1u);
    // The status line names the file that was opened: the snapshot.
    EXPECT_EQ(w.statusBar()->currentMessage(), "Project loaded: " + QString::fromStdString(snapshot.string()));
    // The notice: the failed conversion first, then the moved files.
    EXPECT_EQ(notice.title, "Open project");
    // The conversion's own message is expected in Russian although the window is set to English,
    // while the heading for moved files is in English.
    const int failed_at = static_cast<int>(notice.text.indexOf("broken.3mf: 3MF не содержит файла 3D-модели (.model)."));
    const int moved_at = static_cast<int>(notice.text.indexOf("Moved files found automatically:\n• b.stl → " + moved));
    // indexOf gives -1 for text that is not found, so a first position of at least 0 and a second
    // one greater than it prove that both parts are present and in this order.
    EXPECT_GE(failed_at, 0) << notice.text.toStdString();
    EXPECT_GT(moved_at, failed_at) << notice.text.toStdString();
    fs::remove_all(elsewhere);
}
