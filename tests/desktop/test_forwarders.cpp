// The window's signal forwarders: journal fields, bound values, guards and slot order.
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "document/project_document.h"
#include "box_watch.h"
#include "gui_test_support.h"
#include "handler_trace.h"
#include "units/profile_transfer.h"
#include "units/import_controller.h"
#include "units/slice_controller.h"
#include "units/diagnostics.h"
#include "units/forwarders.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "tests/desktop/scene_fixture.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::MainWindow;
using main::Viewport;

namespace {

// One journal entry cut down to the two parts the tests compare, copied out so that it stays valid
// while the window goes on writing records.
struct Event {
    std::string name;
    json_io::Json fields;
};

// Copies the journal's "event" records in the order they were written and skips records of other
// kinds. rfind with position 0 can match only at the start of the name, so this is a prefix test:
// the default empty prefix takes every event, and a full name also takes any longer name that
// begins with it.
std::vector<Event> events(MainWindow& w, const std::string& prefix = "") {
    std::vector<Event> out;
    for (const auto& record : w.services.diagnostics->records())
        if (record.kind == "event" && record.name.rfind(prefix, 0) == 0) out.push_back({record.name, record.fields});
    return out;
}

// Keeps only the names, in journal order, so a test can compare a whole sequence of events with
// one expected list.
std::vector<std::string> names(MainWindow& w) {
    std::vector<std::string> out;
    for (const Event& e : events(w)) out.push_back(e.name);
    return out;
}

// Adds a box 100 wide in X, 200 in Y and 50 in Z, then makes it the active model. The Y size
// matters to the scale test below. Each call adds another record, so the newest is at the back of
// the view's model list.
void place_cube(MainWindow& w, const std::string& path) {
    Viewport* view = gui_test::parts(w).central.viewport;
    gui_test::add_scene_record(w, scene::test::mesh_record(path, {0, 0, 0, 100, 200, 50}));
    view->set_active_model(path);
}

}  // namespace

// Most requests go out as dock signals, so the window's connections are covered as well; the last
// two call the forwarders directly with values used here to check conversion, a missing axes list
// and a fractional count.
TEST(Forwarders, JournalFieldsOfPlacementRequests) {
    MainWindow w;
    ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    // Sent before any model is placed, which is why the first copy entry must carry a null source
    // while the later one names the active path.
    emit dock->copy_requested(3);
    emit dock->mirror_requested({});
    place_cube(w, "/m/a.stl");
    emit dock->mirror_requested({"x", "Z"});
    emit dock->placement_requested(500, "grid");
    // A missing axes list must be journalled as an empty array, the same as the empty list emitted
    // above, and not as null.
    w.forwarders().mirror_request(std::nullopt);
    // The count is cut, not rounded: 2.9 has to appear as 2.
    w.forwarders().copy_request(2.9);

    const auto copies = events(w, "COPY_REQUEST");
    // The size is asserted before indexing, so a missing entry ends the test instead of reading
    // past the end of the vector.
    ASSERT_EQ(copies.size(), 2u);
    // The type is checked apart from the value because JSON numbers compare by value, so 3.0 would
    // also equal 3.
    EXPECT_TRUE(copies[0].fields["count"].is_number_integer());
    EXPECT_EQ(copies[0].fields["count"], 3);
    EXPECT_TRUE(copies[0].fields["source"].is_null());
    EXPECT_EQ(copies[1].fields["count"], 2);
    EXPECT_EQ(copies[1].fields["source"], "/m/a.stl");

    const auto mirrors = events(w, "MIRROR_REQUEST");
    ASSERT_EQ(mirrors.size(), 3u);
    EXPECT_EQ(mirrors[0].fields["axes"], json_io::Json::array());
    EXPECT_EQ(mirrors[1].fields["axes"], json_io::Json::parse(R"(["x", "Z"])"));
    EXPECT_EQ(mirrors[1].fields["source"], "/m/a.stl");
    EXPECT_EQ(mirrors[2].fields["axes"], json_io::Json::array());

    const auto arrange = events(w, "AUTO_ARRANGE_REQUEST");
    ASSERT_EQ(arrange.size(), 1u);
    // The distance is passed as the whole number 500 but must still be stored as a floating-point
    // number.
    EXPECT_TRUE(arrange[0].fields["distance"].is_number_float());
    EXPECT_EQ(arrange[0].fields["mode"], "grid");
}

TEST(Forwarders, ViewportSlotOrder) {
    MainWindow w;
    Viewport* view = gui_test::parts(w).central.viewport;
    place_cube(w, "/m/a.stl");
    // The same path goes into the scene, the document and the project list, since the delete
    // action further down is expected to journal PROJECT_FILE_REMOVED for it.
    w.document().add_file(QStringLiteral("/m/a.stl"));
    gui_test::parts(w).left.project_files->add_file(QStringLiteral("/m/a.stl"));
    view->models.front()->user_move_x = 300.0;
    view->sync_single_attrs_from_active();

    // The handler of a selection shows its status before the journal line is written.
    const auto handled_first = [&w](const char* event, const std::function<void()>& emit_it) {
        // The trace must exist before the signal is emitted. If it counts n lines beforehand, the
        // first count it took during the handler must still be n, and the total afterwards must be
        // n + 1: status first, then exactly one journal line.
        gui_test::HandlerTrace trace(w, event);
        const std::size_t before = trace.lines();
        emit_it();
        return !trace.counts.empty() && trace.counts.front() == before && trace.lines() == before + 1;
    };
    EXPECT_TRUE(handled_first("VIEWPORT_MODEL_SELECTED", [&] { emit view->model_selected("/m/a.stl"); }));
    emit view->context_delete_selected();
    emit view->context_select_all();
    // A fresh model is needed because the first was deleted above; it becomes the active one that
    // the centre action moves from 300 back to 0.
    place_cube(w, "/m/c.stl");
    view->models.back()->user_move_x = 300.0;
    view->sync_single_attrs_from_active();
    emit view->context_center_model();
    EXPECT_TRUE(handled_first("VIEWPORT_SELECTION_CLEARED", [&] { emit view->selection_cleared(); }));
    EXPECT_TRUE(handled_first("PROJECT_FILE_SELECTED", [&] { emit gui_test::parts(w).left.project_files->file_selected(QStringLiteral("/m/c.stl")); }));
    // Delete and select-all: the line comes before the project list acts.
    const std::vector<std::string> expected = {"VIEWPORT_MODEL_SELECTED", "CONTEXT_MENU_ACTION",
                                               "PROJECT_FILE_REMOVED",    "CONTEXT_MENU_ACTION",
                                               "CONTEXT_MENU_ACTION",     "VIEWPORT_SELECTION_CLEARED",
                                               "PROJECT_FILE_SELECTED"};
    // Only the selection, menu and project file events are kept, so unrelated entries written
    // along the way cannot upset the comparison of order.
    std::vector<std::string> got;
    for (const std::string& name : names(w))
        if (name.rfind("VIEWPORT", 0) == 0 || name == "CONTEXT_MENU_ACTION" || name == "PROJECT_FILE_REMOVED" ||
            name == "PROJECT_FILE_SELECTED")
            got.push_back(name);
    EXPECT_EQ(got, expected);
    const auto actions = events(w, "CONTEXT_MENU_ACTION");
    EXPECT_EQ(actions[0].fields["action"], "delete_selected");
    // Index 2 is the centre action, because select-all wrote the entry between it and the delete.
    EXPECT_EQ(actions[2].fields["action"], "center_model");
    // Centred by the handler before its line was written; the form shows the cleared move.
    EXPECT_EQ(view->models.back()->user_move_x, 0.0);
    EXPECT_EQ(gui_test::parts(w).right.placement->move_x->value(), 0.0);
}

TEST(Forwarders, GuardsAndBoundAxes) {
    MainWindow w;
    Viewport* view = gui_test::parts(w).central.viewport;
    // No placement dock yet: nothing happens; with one, the diagnostic goes back to "no model".
    ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    dock->set_mesh_diagnostic(QStringLiteral("/m/a.stl"));
    const QString with_model = dock->mesh_diagnostic_title->text();
    // A second forwarder object on the same window and units, but without the dock. Its call must
    // leave the title alone, while the same call on the window's own object must change it.
    main::Forwarders before_the_dock(w, w.report(), w.slice(), [] {});
    before_the_dock.project_selection_cleared();
    EXPECT_EQ(dock->mesh_diagnostic_title->text(), with_model);
    w.forwarders().project_selection_cleared();
    EXPECT_NE(dock->mesh_diagnostic_title->text(), with_model);

    // Each size field is bound to its own axis; without an active model nothing changes.
    dock->size_y->setValue(400.0);
    // QDoubleSpinBox does not emit editingFinished from setValue, so the test sends the signal
    // that a user's finished edit would cause.
    emit dock->size_y->editingFinished();
    EXPECT_EQ(dock->scale_y->value(), 1.0);
    place_cube(w, "/m/a.stl");
    // With uniform scaling off, an edit of one axis must leave the others alone, so X is expected
    // to stay at 1.0.
    dock->uniform_scale->setChecked(false);
    dock->size_y->setValue(400.0);
    emit dock->size_y->editingFinished();
    // The mesh is 200 long in Y, so a requested size of 400 gives 400 / 200 = 2.0, both in the
    // form and in the model.
    EXPECT_DOUBLE_EQ(dock->scale_y->value(), 2.0);
    EXPECT_DOUBLE_EQ(dock->scale_x->value(), 1.0);
    EXPECT_DOUBLE_EQ(view->models.front()->user_scale_y, 2.0);
}

TEST(Forwarders, BedChangesDebounceIntoOneUpdate) {
    MainWindow w;
    Viewport* view = gui_test::parts(w).central.viewport;
    ui::SettingsDock* settings = gui_test::parts(w).left.settings;
    int updates = 0;
    QObject::connect(w.profiles().bed_update_timer, &QTimer::timeout, [&updates] { ++updates; });
    // Each value differs from the one before, because a spin box reports a change only when its
    // value really changes. Together with the origin change they must end in a single timeout, and
    // no update may be counted before the timer is fired.
    settings->workspace_x->setValue(4000);
    settings->workspace_x->setValue(4100);
    settings->workspace_x->setValue(4200);
    settings->zero_origin->setCurrentIndex(4);  // center
    EXPECT_EQ(updates, 0);
    ASSERT_TRUE(gui_test::fire(w.profiles().bed_update_timer));
    EXPECT_EQ(updates, 1);
    // The update reads the settings when the timer fires, so the last of the three widths, 4200,
    // is the one that reaches the view.
    EXPECT_EQ(view->table_size[0], 4200.0);
    EXPECT_EQ(view->origin_mode, "center");
}

// Only the exact text "en" selects English. Other case, a regional form, another language or an
// empty string all give "ru".
TEST(Forwarders, ViewportLanguageNormalisation) {
    MainWindow w;
    Viewport* view = gui_test::parts(w).central.viewport;
    const std::vector<std::pair<QString, std::string>> cases = {
        {"en", "en"}, {"EN", "ru"}, {"en_US", "ru"}, {"de", "ru"}, {"", "ru"}, {"ru", "ru"}};
    for (const auto& [lang, expected] : cases) {
        view->retranslate(lang);
        // The qualified name reads the member belonging to Scene3D, even if a derived class
        // declares one with the same name.
        EXPECT_EQ(view->scene::Scene3D::language, expected) << lang.toStdString();
    }
}

TEST(Forwarders, IslandSectionRequestFillsTheDockAndTheScene) {
    MainWindow w;
    Viewport* view = gui_test::parts(w).central.viewport;
    ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    emit dock->island_section_requested(100.0);  // no visible mesh: nothing cut
    EXPECT_FALSE(view->island_sequence_height);

    // Two separate blocks in one mesh, spanning 0 to 100 and 300 to 400 in X. Both are 300 high,
    // so a cut at 100 crosses both and must yield two components.
    auto model = scene::test::mesh_record("/m/blocks.stl", {0, 0, 0, 100, 100, 300});
    std::vector<scene::Point3> v2;
    std::vector<scene::MeshFace> f2;
    scene::test::box_mesh({300, 0, 0, 400, 100, 300}, v2, f2);
    for (const auto& v : v2) model->vertices.push_back(v);
    // The first box takes up vertices 0 to 7, so the second box's face indices move up by 8;
    // without this its faces would join the first box's corners.
    for (const auto& f : f2) model->faces.push_back({f[0] + 8, f[1] + 8, f[2] + 8});
    // The record's bounds were made for the first box alone, so they are widened by hand to X 400
    // before the flat bounds are derived from them.
    model->mesh_bounds = scene::Box3{0, 0, 0, 400, 100, 300};
    model->bounds = model->mesh_bounds->xy();
    model->auto_placed = true;
    view->models.push_back(model);
    emit dock->island_section_requested(100.0);
    ASSERT_EQ(view->island_sequence_components.size(), 2u);
    EXPECT_EQ(dock->island_sequence_order().size(), 2);
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(QStringLiteral("2")));

    emit dock->island_preview_clear_requested();
    EXPECT_FALSE(view->island_sequence_height);
}

TEST(Forwarders, OverhangAngleReappliesAShownMap) {
    MainWindow w;
    Viewport* view = gui_test::parts(w).central.viewport;
    QDoubleSpinBox* angle = gui_test::parts(w).left.settings->maximum_overhang_angle_deg;
    gui_test::parts(w).toolbars.workspace_bar->set_current_index(2);
    // With the map off, the new angle must not reach the view, which keeps 45.0, nor switch the
    // workspace tab away from index 2.
    angle->setValue(30.0);  // map off: nothing
    EXPECT_EQ(view->overhang_maximum_angle_deg, 45.0);
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 2);
    w.slice().set_overhang_map_enabled(true);
    // Re-applied once: one line of the map's status.
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    angle->setValue(60.0);
    // The spy is created after the map was turned on, so only messages caused by the angle change
    // are counted. Each spy entry holds one emission's arguments, with the message text first;
    // other status messages are allowed.
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const QList<QVariant>& args) {
                                return args[0].toString().startsWith(QString::fromUtf8("Карта нависаний включена"));
                            }),
              1);
    EXPECT_EQ(view->overhang_maximum_angle_deg, 60.0);
    // Applying the map again also brings the workspace bar back to its first tab, unlike the
    // change made while the map was off.
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 0);
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(QStringLiteral("60.0")));
    w.slice().set_overhang_map_enabled(false);
    EXPECT_FALSE(view->overhang_map_enabled);
}

// The profile bar's model commands each reach their unit once: with nothing loaded each
// explains in one box, and the drawing button asks for one file.
TEST(Forwarders, ProfileBarCommandsReachTheirUnitsOnce) {
    MainWindow w;
    ui::ProfileBar* bar = gui_test::parts(w).toolbars.profile_bar;
    const struct {
        const char* name;
        QPushButton* button;
        const char* text;
    } cases[] = {
        {"analyze", bar->analyze_button, "Нет видимых моделей для анализа."},
        {"slice", bar->slice_button, "Нет видимых моделей для нарезки."},
        {"export", bar->export_button, "G-code файл не найден"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch for each button, so its list starts empty and a box from an earlier pass
        // cannot be counted.
        gui_test::BoxWatch boxes(QMessageBox::Ok);
        // Emitting clicked directly reaches the connected slots even when the button is disabled,
        // where click() would do nothing.
        emit c.button->clicked();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.text));
    }
    int picks = 0;
    // The file picker is replaced by a counter, so no dialog opens to hold up the test, and a
    // doubled connection would show as two picks.
    w.import().seams.pick_file = [&picks](QWidget*, const QString&, const QString&) {
        ++picks;
        return QString();
    };
    emit bar->open_button->clicked();
    EXPECT_EQ(picks, 1);
}
