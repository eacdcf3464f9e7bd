// The project document without a window (revision, unsaved rule, change signals), then on a real
// window: the views, undo and New project go through it.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "units/history_controller.h"
#include "units/import_controller.h"
#include "units/project_controller.h"
#include "document/project_document.h"
#include "gui_test_support.h"
#include "import_fixture.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "core/json_io.h"
#include "core/project_settings.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "units/transform_sync.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::DocumentFile;
using main::DocumentModel;
using main::ProjectDocument;
using json_io::Json;
namespace fs = std::filesystem;

namespace {

DocumentModel placed(const std::string& path, double move_x) {
    scene::SceneModel model;
    model.path = path;
    model.kind = "stl";
    model.user_move_x = move_x;
    return main::document_model_of(model);
}

}  // namespace

TEST(ProjectDocument, OnlyRealChangesCountAndSignal) {
    ProjectDocument doc;
    QSignalSpy files(&doc, &ProjectDocument::files_changed);
    QSignalSpy models(&doc, &ProjectDocument::models_changed);
    QSignalSpy profiles(&doc, &ProjectDocument::profiles_changed);
    QSignalSpy settings(&doc, &ProjectDocument::settings_changed);
    project_settings::ProjectSettings other;
    other.layers = doc.settings().layers + 1;
    struct Case {
        const char* name;
        std::function<bool()> edit;
        QSignalSpy& spy;
    } cases[] = {
        {"files", [&] { return doc.set_files({{"a.stl", true}, {"b.stl", false}}); }, files},
        {"file order", [&] { return doc.set_files({{"b.stl", false}, {"a.stl", true}}); }, files},
        {"file visibility", [&] { return doc.set_files({{"b.stl", true}, {"a.stl", true}}); }, files},
        {"models", [&] { return doc.set_models({placed("a.stl", 0), placed("b.stl", 0)}); }, models},
        {"one model", [&] { return doc.set_model(placed("b.stl", 40)); }, models},
        {"profile", [&] { return doc.set_profile("printer", "Gantry"); }, profiles},
        {"settings", [&] { return doc.set_settings(other); }, settings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = doc.revision();
        const auto signals_before = c.spy.count();
        EXPECT_TRUE(c.edit());
        EXPECT_EQ(doc.revision(), before + 1);
        EXPECT_EQ(c.spy.count(), signals_before + 1);
        // The same value again is no change.
        EXPECT_FALSE(c.edit());
        EXPECT_EQ(doc.revision(), before + 1);
        EXPECT_EQ(c.spy.count(), signals_before + 1);
    }
    // A model the document does not hold is not added by a record edit.
    const auto before = doc.revision();
    EXPECT_FALSE(doc.set_model(placed("c.stl", 1)));
    EXPECT_EQ(doc.revision(), before);
    EXPECT_EQ(doc.models().size(), 2u);
}

TEST(ProjectDocument, ModifiedMeansChangedSinceSavedOrOpened) {
    ProjectDocument doc;
    // Never saved: whatever it holds is unsaved.
    EXPECT_TRUE(doc.is_modified());
    doc.set_files({{"a.stl", true}});
    doc.set_models({placed("a.stl", 0)});
    doc.mark_saved("/work/p.ostv");
    EXPECT_FALSE(doc.is_modified());
    EXPECT_EQ(doc.file_path(), fs::path("/work/p.ostv"));
    EXPECT_EQ(doc.saved_revision(), doc.revision());

    // Attaching another file is no edit.
    doc.set_file_path(fs::path("/work/q.ostv"));
    EXPECT_FALSE(doc.is_modified());
    // An edit, and the edit taken back: back at what was saved is clean again, unless the
    // history stands elsewhere than at its clean point.
    EXPECT_TRUE(doc.set_model(placed("a.stl", 35)));
    EXPECT_TRUE(doc.is_modified());
    EXPECT_TRUE(doc.set_model(placed("a.stl", 0)));
    EXPECT_FALSE(doc.is_modified());
    doc.set_history_clean(false);
    EXPECT_TRUE(doc.is_modified());
    doc.set_history_clean(true);
    EXPECT_FALSE(doc.is_modified());
    // Each part of the record counts.
    EXPECT_TRUE(doc.set_files({{"a.stl", false}}));
    EXPECT_TRUE(doc.is_modified());
    EXPECT_TRUE(doc.set_files({{"a.stl", true}}));
    EXPECT_TRUE(doc.set_profile("printer", "P"));
    EXPECT_TRUE(doc.is_modified());
    doc.mark_saved("/work/q.ostv");
    EXPECT_FALSE(doc.is_modified());
    project_settings::ProjectSettings settings = doc.settings();
    settings.layers += 1;
    EXPECT_TRUE(doc.set_settings(settings));
    EXPECT_TRUE(doc.is_modified());
    doc.set_history_clean(false);
    doc.mark_saved("/work/q.ostv");
    EXPECT_FALSE(doc.is_modified());
    // A recovered snapshot is in no project file.
    doc.forget_saved_revision();
    EXPECT_TRUE(doc.is_modified());
}

TEST(ProjectDocument, PlacementSignalsNameChangedModelsAndResetKeepsChoices) {
    ProjectDocument doc;
    doc.set_models({placed("a.stl", 0), placed("b.stl", 0)});
    QSignalSpy placement(&doc, &ProjectDocument::placement_changed);
    // b moved, a left, c came.
    doc.set_models({placed("b.stl", 5), placed("c.stl", 0)});
    QStringList named;
    for (const QList<QVariant>& args : placement) named << args[0].toString();
    EXPECT_EQ(named, (QStringList{"b.stl", "c.stl", "a.stl"}));

    // What a save does not keep is no change: the bed offset, whether it was placed, the view's
    // own visibility.
    scene::SceneModel moved_by_bed;
    moved_by_bed.path = "b.stl";
    moved_by_bed.kind = "stl";
    moved_by_bed.user_move_x = 5;
    moved_by_bed.offset = {120, 80};
    moved_by_bed.auto_placed = false;
    moved_by_bed.visible = false;
    EXPECT_FALSE(doc.set_model(main::document_model_of(moved_by_bed)));

    doc.set_files({{"b.stl", true}, {"c.stl", true}});
    doc.set_profile("material", "Mix A");
    project_settings::ProjectSettings settings;
    settings.layers = 7;
    doc.set_settings(settings);
    doc.mark_saved("/work/p.ostv");
    std::vector<std::string> order;
    QObject::connect(&doc, &ProjectDocument::cleared, [&] { order.push_back("cleared"); });
    QObject::connect(&doc, &ProjectDocument::files_changed, [&] { order.push_back("files"); });
    QObject::connect(&doc, &ProjectDocument::models_changed, [&] { order.push_back("models"); });
    doc.reset();
    EXPECT_EQ(order, (std::vector<std::string>{"cleared", "files", "models"}));
    EXPECT_TRUE(doc.files().empty());
    EXPECT_TRUE(doc.models().empty());
    EXPECT_FALSE(doc.file_path().has_value());
    EXPECT_FALSE(doc.saved_revision().has_value());
    EXPECT_EQ(doc.profile("material"), "Mix A");
    EXPECT_EQ(doc.settings().layers, 7);
}

// The window's views report to the document; undo changes it like an edit; New project empties
// it and the views follow.
TEST(ProjectDocument, WindowViewsUndoAndNewProjectGoThroughIt) {
    const fs::path dir = gui_test::data_dir() / "document";
    fs::remove_all(dir);
    fs::create_directories(dir);
    import_test::write_box_stl(dir / "box.stl", 240, 160, 80);
    main::MainWindow w;
    ProjectDocument& doc = w.document();
    import_test::use_built_worker(w);
    const fs::path file = dir / "box.stl";
    import_test::add_through_dialog(w, {import_test::q(file)});
    ASSERT_EQ(doc.file_count(), 1);
    const QString path = doc.files()[0].path;
    EXPECT_EQ(doc.file_paths(), gui_test::parts(w).left.project_files->files);
    ASSERT_EQ(doc.models().size(), 1u);
    EXPECT_EQ(doc.models()[0].path, path.toStdString());

    // The eye button and a move in the transform form land in the document.
    gui_test::parts(w).left.project_files->set_file_visible(path, false, true);
    EXPECT_FALSE(doc.files()[0].visible);
    gui_test::parts(w).left.project_files->set_file_visible(path, true, true);
    gui_test::parts(w).central.viewport->select_model(path.toStdString());
    gui_test::parts(w).right.placement->move_x->setValue(35);
    w.transforms().update_model_transform_from_placement();
    EXPECT_DOUBLE_EQ(doc.models()[0].placement.move_x, 35);

    // Undoing the add takes the file and its model out of the document; redo brings them back.
    const auto before_undo = doc.revision();
    main::HistoryController& history = w.history_controller();
    history.commit_pending_history();
    ASSERT_FALSE(history.undo_stack().empty());
    while (!history.undo_stack().empty()) history.undo_last_action();
    EXPECT_EQ(doc.file_count(), 0);
    EXPECT_TRUE(doc.models().empty());
    EXPECT_GT(doc.revision(), before_undo);
    history.redo_last_action();
    EXPECT_EQ(doc.file_paths(), QStringList{path});
    EXPECT_EQ(doc.models().size(), 1u);

    // The profile bar and the document follow each other; a name the bar does not list leaves
    // the bar's choice in both.
    QComboBox* printer = gui_test::parts(w).toolbars.profile_bar->controls.value("printer");
    ASSERT_NE(printer, nullptr);
    ASSERT_GT(printer->count(), 0);
    const QString last = printer->itemText(printer->count() - 1);
    doc.set_profile("printer", last);
    EXPECT_EQ(printer->currentText(), last);
    doc.set_profile("printer", "no such printer");
    EXPECT_EQ(printer->currentText(), last);
    EXPECT_EQ(doc.profile("printer"), last);
    printer->setCurrentIndex(0);
    EXPECT_EQ(doc.profile("printer"), printer->itemText(0));

    doc.set_file_path(dir / "p.ostv");
    ASSERT_TRUE(w.project().new_project(false));
    EXPECT_EQ(doc.file_count(), 0);
    EXPECT_TRUE(doc.models().empty());
    EXPECT_FALSE(doc.file_path().has_value());
    EXPECT_TRUE(gui_test::parts(w).left.project_files->files.isEmpty());
    EXPECT_TRUE(gui_test::parts(w).central.viewport->models.empty());
}

// Edits by every route reach the document as they happen, so a save right after them writes
// exactly what the document holds and takes nothing more from the widgets.
TEST(ProjectDocument, SaveRightAfterEditsWritesWhatTheDocumentHolds) {
    const fs::path dir = gui_test::data_dir() / "document_save";
    fs::remove_all(dir);
    fs::create_directories(dir);
    import_test::write_box_stl(dir / "box.stl", 40, 30, 20);
    main::MainWindow w;
    ProjectDocument& doc = w.document();
    import_test::use_built_worker(w);
    const fs::path file = dir / "box.stl";
    import_test::add_through_dialog(w, {import_test::q(file)});
    ASSERT_EQ(doc.file_count(), 1);
    const QString path = doc.files()[0].path;
    main::HistoryController& history = w.history_controller();

    // File list (hidden, shown again, the showing undone), a move in the form, profile bar, settings field.
    gui_test::parts(w).left.project_files->set_file_visible(path, false, true);
    gui_test::parts(w).left.project_files->set_file_visible(path, true, true);
    history.undo_last_action();
    gui_test::parts(w).central.viewport->select_model(path.toStdString());
    gui_test::parts(w).right.placement->move_x->setValue(35);
    w.transforms().update_model_transform_from_placement();
    QComboBox* printer = gui_test::parts(w).toolbars.profile_bar->controls.value("printer");
    ASSERT_NE(printer, nullptr);
    ASSERT_GT(printer->count(), 1);
    printer->setCurrentIndex(printer->count() - 1);
    auto* field = qobject_cast<QDoubleSpinBox*>(gui_test::parts(w).left.settings->widgets.value("speed"));
    ASSERT_NE(field, nullptr);
    const auto before_field = doc.revision();
    field->setValue(field->value() == field->maximum() ? field->minimum() : field->maximum());
    EXPECT_GT(doc.revision(), before_field);

    ASSERT_EQ(doc.models().size(), 1u);
    EXPECT_FALSE(doc.files()[0].visible);
    EXPECT_DOUBLE_EQ(doc.models()[0].placement.move_x, 35);
    EXPECT_EQ(doc.profile("printer"), printer->currentText());
    const Json settings = project_settings::settings_tree(doc.settings(), gui_test::parts(w).left.settings->captions());
    const auto revision = doc.revision();

    doc.set_file_path(dir / "routes.ostv");
    ASSERT_TRUE(w.project().save_project());
    EXPECT_EQ(doc.revision(), revision);
    EXPECT_FALSE(doc.is_modified());
    const Json written = json_io::load_file(dir / "routes.ostv");
    ASSERT_EQ(written["files"].size(), 1u);
    EXPECT_EQ(written["files"][0]["visible"], false);
    EXPECT_EQ(written["files"][0]["move_x"], 35.0);
    for (const auto& [category, name] : doc.profiles())
        EXPECT_EQ(written["profiles"][category.toStdString()], name.toStdString()) << category.toStdString();
    EXPECT_EQ(written["settings"], settings);
}

// The list shows the document's rows whoever set them, and emptying the document empties every
// unit that kept something of the project (history, imports, list, scene), with no call of their own.
TEST(ProjectDocument, ListFollowsTheRowsAndClearedEmptiesTheUnits) {
    const fs::path dir = gui_test::data_dir() / "document_rows";
    fs::remove_all(dir);
    fs::create_directories(dir);
    import_test::write_box_stl(dir / "box.stl", 120, 80, 40);
    main::MainWindow w;
    ProjectDocument& doc = w.document();
    import_test::use_built_worker(w);
    const fs::path file = dir / "box.stl";
    import_test::add_through_dialog(w, {import_test::q(file)});
    ASSERT_EQ(doc.file_count(), 1);
    const QString box = doc.files()[0].path;
    const QString other = import_test::q(dir / "other.stl");
    ui::ProjectFilesDock& list = *gui_test::parts(w).left.project_files;

    const auto shown = [&list] {
        std::vector<main::DocumentFile> rows;
        for (const QString& path : list.files) rows.push_back({path, list.row_widgets.value(path).visible});
        return rows;
    };
    struct Edit {
        const char* what;
        std::function<void()> act;
    } edits[] = {
        {"a row added", [&] { doc.add_file(other, 0, false); }},
        {"reordered", [&] { doc.reorder_files({box, other}); }},
        {"shown and hidden", [&] {
             doc.set_file_visible(other, true);
             doc.set_file_visible(box, false);
         }},
        {"a row removed", [&] { doc.remove_file(other); }},
        {"all rows at once", [&] { doc.set_files({{other, false}, {box, true}}); }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        edit.act();
        EXPECT_EQ(shown(), doc.files());
    }
    // The list's own eye button goes to the document, and its undo comes back through it.
    doc.remove_file(other);
    const ui::ProjectFileRow row = list.row_widgets.value(box);
    ASSERT_NE(row.eye, nullptr);
    const bool was_visible = doc.file(box)->visible;
    row.eye->click();
    EXPECT_NE(doc.file(box)->visible, was_visible);
    EXPECT_EQ(shown(), doc.files());
    w.history_controller().undo_last_action();
    EXPECT_EQ(doc.file(box)->visible, was_visible);
    EXPECT_EQ(shown(), doc.files());

    ASSERT_FALSE(w.history_controller().undo_stack().empty());
    ASSERT_FALSE(w.import().imports.import_source_map.empty());
    doc.reset();
    EXPECT_TRUE(w.history_controller().undo_stack().empty());
    EXPECT_TRUE(w.import().imports.import_source_map.empty());
    EXPECT_FALSE(w.import().current_dxf().has_value());
    EXPECT_TRUE(list.files.isEmpty());
    EXPECT_TRUE(gui_test::parts(w).central.viewport->models.empty());
}
