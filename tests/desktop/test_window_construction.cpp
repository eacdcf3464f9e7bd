// The window's construction: folders and session marker, legacy preferences, pages, docks,
// receiver orders, status bar, the start-up journal and the deferred calls.
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "document/project_document.h"
#include "units/history_controller.h"
#include "units/import_controller.h"
#include "units/dock_layout.h"
#include "units/profile_transfer.h"
#include "units/workspaces.h"
#include "units/recovery_service.h"
#include "units/task_presenter.h"
#include "units/task_runner.h"
#include "gui_test_support.h"
#include "core/json_io.h"
#include "core/profile_manager.h"
#include "units/playback.h"
#include "units/printer_link.h"
#include "units/diagnostics.h"
#include "units/commands.h"
#include "window/main_window.h"
#include "units/print_order_ui.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/calibration_workspace.h"
#include "ui/printer_workspace.h"
#include "ui/project_files_dock.h"
#include "ui/project_workspace.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::MainWindow;
namespace fs = std::filesystem;

namespace {

// Keeps the journal's order and drops records of other kinds. Tests take the size of this list
// before an action and look only at what follows that position afterwards.
std::vector<std::string> event_names(MainWindow& w) {
    std::vector<std::string> out;
    for (const auto& record : w.services.diagnostics->records())
        if (record.kind == "event") out.push_back(record.name);
    return out;
}

// A file that is missing gives an empty string rather than an exception, so a comparison with the
// expected text fails and shows the difference.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folders come first because an output stream does not create them. The stream is a temporary:
// it replaces old content and is closed at the end of the statement, so a window built next reads
// the whole text.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// These three paths are spelled out here rather than taken from a window. A test can so plant
// files before a window exists, and the checks of the window's own folders compare against an
// independent value.
fs::path marker_path() { return gui_test::data_dir() / "work" / "recovery" / "session_active.json"; }
fs::path snapshot_path() { return gui_test::data_dir() / "work" / "recovery" / "recovery.ostv"; }
fs::path preferences_file() { return gui_test::data_dir() / "settings" / "user_preferences.json"; }

// Each window of these tests starts from a clean previous session without preferences.
struct CleanStart {
    // Declare it before the window: locals are destroyed in reverse order, so the window goes
    // first and what it writes on its way out is still removed. The destructor also runs when a
    // failed ASSERT leaves the test early.
    CleanStart() { clear(); }
    ~CleanStart() { clear(); }
    static void clear() {
        // Removing a path that does not exist is no error, so it does not matter which of the
        // three files a test has produced.
        for (const fs::path& path : {marker_path(), snapshot_path(), preferences_file()}) fs::remove(path);
    }
};

}  // namespace

TEST(WindowConstruction, FoldersMarkerAndAnUncleanPreviousSession) {
    CleanStart clean;
    // The order matters. The pass without a marker ends with a close that takes its own marker
    // away, so in the second pass only the planted file can make the previous session look
    // unclean.
    for (const bool leftover : {false, true}) {
        SCOPED_TRACE(leftover ? "leftover marker" : "no marker");
        fs::remove(preferences_file());  // the first window's close saved its preferences
        // Each planted value differs from what the new session writes: version 0.1, process 1 and
        // a date in 2020. A marker left in place would so be told from a rewritten one by the
        // checks below.
        if (leftover) write_text(marker_path(), R"({"version": "0.1", "pid": 1, "started_at": "2020-01-01T00:00:00"})");
        MainWindow w;
        // The planted marker is overwritten during construction, so the answer must have been
        // settled before that and kept.
        EXPECT_EQ(w.recovery().previous_session_unclean(), leftover);
        const fs::path ud = gui_test::data_dir();
        EXPECT_EQ(w.folders.user_data_root, ud);
        EXPECT_EQ(w.folders.preferences_path, ud / "settings" / "user_preferences.json");
        EXPECT_EQ(w.folders.recovery_path, ud / "work" / "recovery" / "recovery.ostv");
        EXPECT_EQ(w.folders.session_marker_path, marker_path());
        for (const fs::path& dir : {ud / "settings", ud / "work" / "format_import_cache", ud / "work" / "mesh_preview_cache"})
            EXPECT_TRUE(fs::is_directory(dir)) << dir;
        EXPECT_FALSE(fs::exists(w.folders.preferences_path));  // nothing to copy, nothing written

        // This session's marker replaced whatever was there.
        const json_io::Json marker = json_io::load_file(marker_path());
        EXPECT_EQ(marker["version"], "1.303");
        EXPECT_EQ(marker["pid"], static_cast<std::int64_t>(::getpid()));
        // Only the shape of the time is checked, as its value changes with each run: date, a T,
        // then the time to the second, with no fraction and no zone.
        EXPECT_TRUE(std::regex_match(marker["started_at"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
        EXPECT_FALSE(fs::exists(marker_path().string() + ".tmp"));

        // A clean close takes the marker away; the next start is clean again.
        EXPECT_TRUE(w.close());
        EXPECT_FALSE(fs::exists(marker_path()));
    }
}

TEST(WindowConstruction, LegacyPreferencesAreCopiedOnlyWithoutAPerUserFile) {
    const fs::path root = gui_test::data_dir() / "legacy_cases";
    // Leftovers of an interrupted run would change the outcome, since a target that already exists
    // stops the copy.
    fs::remove_all(root);
    const fs::path legacy = root / "program" / "settings" / "user_preferences.json";
    const fs::path target = root / "ud" / "settings" / "user_preferences.json";
    write_text(legacy, R"({"theme": "dark"})");
    ::chmod(legacy.c_str(), 0640);
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(240);
    // Set after the write, which would stamp the file with the present. Ten days back, the time
    // can only match on the target if the copy carries it over; a plain copy would show the
    // current time.
    fs::last_write_time(legacy, old_time);

    // Without a per-user file: copied with its time and permission bits; the legacy file stays.
    fs::create_directories(target.parent_path());
    EXPECT_TRUE(main::copy_legacy_preferences(legacy, target));
    EXPECT_EQ(read_text(target), R"({"theme": "dark"})");
    EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(legacy));
    EXPECT_EQ(fs::status(target).permissions(), fs::status(legacy).permissions());
    EXPECT_TRUE(fs::exists(legacy));

    // With one, even an older one: the legacy file is not looked at.
    write_text(target, R"({"theme": "light"})");
    // The target becomes eleven days old while the legacy file is rewritten just now. A rule that
    // preferred the newer file would copy here, so the false below shows that existence alone
    // decides.
    fs::last_write_time(target, old_time - std::chrono::hours(24));
    write_text(legacy, R"({"theme": "dark", "newer": true})");
    EXPECT_FALSE(main::copy_legacy_preferences(legacy, target));
    EXPECT_EQ(read_text(target), R"({"theme": "light"})");

    // Neither file: nothing.
    EXPECT_FALSE(main::copy_legacy_preferences(root / "none.json", root / "ud" / "settings" / "other.json"));
    EXPECT_FALSE(fs::exists(root / "ud" / "settings" / "other.json"));

    // A copy that cannot be made is no error.
    EXPECT_FALSE(main::copy_legacy_preferences(legacy, root / "missing_folder" / "user_preferences.json"));
    fs::remove_all(root);
}

TEST(WindowConstruction, PagesDocksToolbarsAndTimersAfterConstruction) {
    CleanStart clean;
    MainWindow w;
    // Before the window is shown: the size of the first stage, the pages in order, the view first.
    EXPECT_EQ(w.size(), QSize(1600, 950));
    EXPECT_EQ(w.windowTitle(), "Мурвейн");
    QStackedWidget* stack = gui_test::parts(w).central.central_stack;
    ASSERT_EQ(stack->count(), 4);
    EXPECT_EQ(stack->widget(0), gui_test::parts(w).central.viewport_shell);
    EXPECT_EQ(stack->widget(1), gui_test::parts(w).central.printer_workspace);
    EXPECT_EQ(stack->widget(2), gui_test::parts(w).central.calibration_workspace);
    EXPECT_EQ(stack->widget(3), gui_test::parts(w).central.project_workspace);
    EXPECT_EQ(stack->currentWidget(), gui_test::parts(w).central.viewport_shell);
    EXPECT_EQ(gui_test::parts(w).central.viewport->parentWidget(), gui_test::parts(w).central.viewport_shell);
    EXPECT_EQ(gui_test::parts(w).central.viewport->preview_cache_dir, gui_test::data_dir() / "work" / "mesh_preview_cache");
    // One row for each tab, so that text, object name, height and parent are checked alike. The
    // tabs are children of the viewport itself, not of the shell that surrounds it.
    const struct {
        QPushButton* tab;
        const char* caption;
        const char* name;
        int height;
    } tabs[] = {{gui_test::parts(w).central.left_edge_tab, ">", "sidePanelTab", 58},
                {gui_test::parts(w).central.right_edge_tab, "<", "sidePanelTab", 58},
                {gui_test::parts(w).central.bottom_edge_tab, "^", "bottomPanelTab", 24}};
    for (const auto& tab : tabs) {
        EXPECT_EQ(tab.tab->text(), tab.caption);
        EXPECT_EQ(tab.tab->objectName(), tab.name);
        EXPECT_EQ(tab.tab->height(), tab.height);
        EXPECT_EQ(tab.tab->parentWidget(), gui_test::parts(w).central.viewport);
    }
    // The widths are the style sheet's once the theme is applied (its minimum and padding).
    EXPECT_EQ(gui_test::parts(w).central.left_edge_tab->width(), 26);

    // Timers: memory and recovery run; history, playback, serial, bed wait for their triggers.
    EXPECT_TRUE(w.history_controller().history.history_timer->isSingleShot());
    EXPECT_EQ(w.history_controller().history.history_timer->interval(), 250);
    EXPECT_FALSE(w.history_controller().history.history_timer->isActive());
    EXPECT_TRUE(w.recovery().recovery_timer->isActive());
    EXPECT_FALSE(w.recovery().recovery_timer->isSingleShot());
    // Ten minutes in milliseconds: 10 * 60 * 1000 = 600000.
    EXPECT_EQ(w.recovery().recovery_timer->interval(), 10 * 60 * 1000);
    EXPECT_EQ(w.simulation().playback.simulation_timer->interval(), 40);
    EXPECT_FALSE(w.simulation().playback.simulation_timer->isActive());
    EXPECT_EQ(w.printer_link().state.serial_timer->interval(), 25);
    EXPECT_FALSE(w.printer_link().state.serial_timer->isActive());
    EXPECT_TRUE(w.profiles().bed_update_timer->isSingleShot());
    EXPECT_EQ(w.profiles().bed_update_timer->interval(), 80);
    EXPECT_FALSE(w.profiles().bed_update_timer->isActive());
    EXPECT_TRUE(w.tasks().memory_timer()->isActive());
    EXPECT_EQ(w.tasks().memory_timer()->interval(), 2000);
    // The recovery interval follows the settings; a running timer keeps running.
    gui_test::parts(w).left.settings->recovery_interval->setValue(7);
    EXPECT_EQ(w.recovery().recovery_timer->interval(), 7 * 60 * 1000);
    EXPECT_TRUE(w.recovery().recovery_timer->isActive());

    // Status bar: ready text, an empty 260 px bar, no cancel button, a real memory figure.
    EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), "Готово");
    EXPECT_EQ(gui_test::parts(w).status.progress_bar->value(), 0);
    // Equal minimum and maximum fix the width, so the bar does not stretch or shrink with the
    // texts beside it.
    EXPECT_EQ(gui_test::parts(w).status.progress_bar->minimumWidth(), 260);
    EXPECT_EQ(gui_test::parts(w).status.progress_bar->maximumWidth(), 260);
    // isHidden() is used because the window is not shown yet. Until then isVisible() is false for
    // every child, whereas isHidden() is true only for one that was hidden explicitly and would
    // stay so after show().
    EXPECT_TRUE(gui_test::parts(w).status.cancel_task_button->isHidden());
    EXPECT_EQ(gui_test::parts(w).status.cancel_task_button->minimumWidth(), 90);
    // The dash stands for a figure not measured yet. Its absence right after construction means
    // that the first measurement does not wait for the timer's first 2000 ms.
    EXPECT_NE(gui_test::parts(w).status.memory_status_label->text(), "Память: —");
    EXPECT_TRUE(gui_test::parts(w).status.memory_status_label->text().startsWith("Память: "));
    EXPECT_FALSE(w.runner().busy());

    // Tool bars: the panel buttons are connected but hidden, the context host empty and hidden.
    for (QPushButton* button : {gui_test::parts(w).toolbars.workspace_bar->left_panels_button, gui_test::parts(w).toolbars.workspace_bar->right_panel_button,
                                gui_test::parts(w).toolbars.workspace_bar->log_panel_button})
        EXPECT_TRUE(button->isHidden());
    EXPECT_TRUE(w.menuBar()->isHidden());
    // The bar's index is not the stack's: entry 1 of the bar goes with page 0, the viewport shell.
    // Code that passes one for the other selects the wrong page.
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 1);
    EXPECT_EQ(gui_test::parts(w).toolbars.profile_bar->workspace->currentIndex(), 0);
    EXPECT_TRUE(w.workspaces().left_visible_before_clean_workspace());

    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Exposure only says that the window is on the screen. This turn of the event loop delivers
    // what is still queued before the sizes and visibility below are read.
    QApplication::processEvents();
    EXPECT_TRUE(gui_test::parts(w).left.left_dock->isVisible());
    EXPECT_TRUE(gui_test::parts(w).right.placement->isVisible());
    EXPECT_FALSE(gui_test::parts(w).log.log_dock->isVisible());
    EXPECT_EQ(gui_test::parts(w).left.left_dock->width(), 300);
    // The scroll area gets 298 of the dock's 300 px. With the horizontal bar switched off, content
    // wider than this cannot be scrolled into view.
    EXPECT_EQ(gui_test::parts(w).left.left_scroll->width(), 298);
    EXPECT_EQ(gui_test::parts(w).left.left_scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(gui_test::parts(w).left.left_dock->features(), QDockWidget::NoDockWidgetFeatures);
    EXPECT_EQ(gui_test::parts(w).left.left_dock->windowTitle(), "Файлы проекта / Настройки");
    EXPECT_FALSE(gui_test::parts(w).left.project_files->isVisible());
    EXPECT_FALSE(gui_test::parts(w).left.settings->isVisible());
    // A child of a hidden widget is never visible. The content shown while project_files itself is
    // not must therefore live under another parent, so hiding or showing project_files says
    // nothing about the content.
    EXPECT_TRUE(gui_test::parts(w).left.project_files->content->isVisible());
    EXPECT_EQ(w.statusBar()->currentMessage(), "Подготовка");
    w.close();
}

TEST(WindowConstruction, BedEditsWithin80msGiveOneUpdate) {
    CleanStart clean;
    MainWindow w;
    QTimer* timer = w.profiles().bed_update_timer;
    EXPECT_EQ(timer->interval(), main::BED_UPDATE_DELAY_MS);
    EXPECT_TRUE(timer->isSingleShot());
    int updates = 0;
    // Counts the timeouts of the window's own timer. This receiver is connected after those made
    // during construction, and Qt calls direct receivers in the order of connection, so they have
    // run when the count changes.
    QObject::connect(timer, &QTimer::timeout, [&updates] { ++updates; });
    ui::SettingsDock* settings = gui_test::parts(w).left.settings;
    settings->workspace_x->setValue(3000);
    settings->workspace_y->setValue(2500);
    // The choice must really change, as a combo box that is set to its current index emits
    // nothing. Index 4 goes to 0, and any other index goes to 4.
    settings->zero_origin->setCurrentIndex(settings->zero_origin->currentIndex() == 4 ? 0 : 4);
    // Still zero for certain: a timer fires only from the event loop, which has not run since the
    // first edit.
    EXPECT_EQ(updates, 0);
    ASSERT_TRUE(gui_test::fire(timer));
    // Three edits started the same single-shot timer, so they end in one timeout. The two sizes
    // checked below show that the one update carries all edits and not just the first.
    EXPECT_EQ(updates, 1);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(gui_test::parts(w).central.viewport->table_size[0], 3000.0);
    EXPECT_EQ(gui_test::parts(w).central.viewport->table_size[1], 2500.0);

    // Edits further apart each get their own update.
    settings->workspace_z->setValue(1500);
    ASSERT_TRUE(gui_test::fire(timer));
    settings->workspace_z->setValue(1600);
    // An edit within the pause starts it over.
    EXPECT_TRUE(gui_test::starts_over(timer, [&] { settings->workspace_z->setValue(1700); }));
    ASSERT_TRUE(gui_test::fire(timer));
    // One for the three edits at the top, one for 1500, and one for 1600 and 1700 together,
    // because the second of these restarted the pause.
    EXPECT_EQ(updates, 3);
}

TEST(WindowConstruction, ReceiverOrdersOfTheViewportAndTheProjectList) {
    CleanStart clean;
    MainWindow w;
    ui::ProjectFilesDock* list = gui_test::parts(w).left.project_files;
    for (const char* path : {"/m/a.stl", "/m/b.stl", "/m/c.stl"}) w.document().add_file(QString::fromLatin1(path));
    // Called directly so that the placement list is filled before the test begins. The later
    // checks need an entry whose removal can be seen.
    w.print_order().sync_print_order_ui();
    ASSERT_TRUE(gui_test::parts(w).right.placement->print_order().contains("/m/b.stl"));

    // The audit's selection records come with every change of the list; they are not the
    // receivers under test.
    const auto names_from = [&w](std::size_t start) {
        std::vector<std::string> names = event_names(w);
        std::vector<std::string> out;
        for (auto it = names.begin() + static_cast<std::ptrdiff_t>(start); it != names.end(); ++it)
            if (*it != "PROJECT_SELECTION") out.push_back(*it);
        return out;
    };

    // file_removed: handler (which journals the request), journal line, then the sync on a later turn.
    std::size_t start = event_names(w).size();
    // The receivers run inside this call, so both journal lines are there when it returns. Only
    // the sync of the placement list is put off to the event loop.
    ASSERT_TRUE(list->remove_file_path(QStringLiteral("/m/b.stl"), true));
    EXPECT_EQ(names_from(start), (std::vector<std::string>{"PROJECT_FILE_REMOVE_REQUEST", "PROJECT_FILE_REMOVED"}));
    // Holds only as long as nothing processes events after the removal. A call placed in between
    // that does so would let the sync run and fail this check.
    EXPECT_TRUE(gui_test::parts(w).right.placement->print_order().contains("/m/b.stl"));  // not synced yet
    QApplication::processEvents();
    EXPECT_FALSE(gui_test::parts(w).right.placement->print_order().contains("/m/b.stl"));

    // The viewport's delete: the journal line comes before the removal it causes.
    list->select_all_files();
    // The count is taken after the selection, so that what selecting writes to the journal does
    // not come before the menu action.
    start = event_names(w).size();
    emit gui_test::parts(w).central.viewport->context_delete_selected();
    const std::vector<std::string> after_delete = names_from(start);
    // Two files, a.stl and c.stl, are left to delete, and only the first three names have a fixed
    // order here. The size is asserted first because the indexing below does not check its bounds.
    ASSERT_GE(after_delete.size(), 3u);
    EXPECT_EQ(after_delete[0], "CONTEXT_MENU_ACTION");
    EXPECT_EQ(after_delete[1], "PROJECT_FILE_REMOVE_REQUEST");
    EXPECT_EQ(after_delete[2], "PROJECT_FILE_REMOVED");
    EXPECT_TRUE(list->files.isEmpty());

    // Clearing: handler, journal line, sync later.
    w.document().add_file(QStringLiteral("/m/d.stl"));
    w.print_order().sync_print_order_ui();
    start = event_names(w).size();
    list->clear_files(true);
    const std::vector<std::string> after_clear = names_from(start);
    ASSERT_FALSE(after_clear.empty());
    // Only the last name is compared: whatever the handler writes while clearing must come before
    // this line. The ASSERT above is needed because back() on an empty vector is undefined.
    EXPECT_EQ(after_clear.back(), "PROJECT_FILES_CLEARED");
    EXPECT_TRUE(gui_test::parts(w).right.placement->print_order().contains("/m/d.stl"));
    QApplication::processEvents();
    EXPECT_TRUE(gui_test::parts(w).right.placement->print_order().isEmpty());
}

TEST(WindowConstruction, EachProfileComboReportsItsOwnKey) {
    CleanStart clean;
    MainWindow w;
    ui::SettingsDock* s = gui_test::parts(w).left.settings;
    // One field each category's profile fills; the postprocessor fills none.
    const std::vector<std::tuple<QString, const char*, QWidget*>> filled = {
        {"printer", "workspace_x_mm", s->workspace_x},
        {"nozzle", "bead_width_mm", s->bead_width},
        {"material", "density_kg_m3", s->density},
        {"process", "print_feedrate_mm_min", s->speed}};
    // Reads the value through the Qt property, so that the different kinds of spin box can share
    // one list of plain QWidget pointers. The results come in the order of the entries above.
    const auto values = [&filled] {
        std::vector<double> out;
        for (const auto& [key, field, widget] : filled) out.push_back(widget->property("value").toDouble());
        return out;
    };
    // A "probe-entry" of each category: its current profile with that field one higher.
    for (const auto& [key, field, widget] : filled) {
        const std::string category = key.toStdString();
        // Built on the profile now selected, so every other field stays as it is. Choosing the
        // entry later moves one value only: a density shown as 1200 is saved as 1201.
        json_io::Json record =
            w.services.manager->load(category, gui_test::parts(w).toolbars.profile_bar->controls.value(key)->currentText().toStdString());
        record[field] = widget->property("value").toDouble() + 1.0;
        w.services.manager->save(category, "probe-entry", record);
    }
    QStringList keys;
    for (const auto& [key, combo] : gui_test::parts(w).toolbars.profile_bar->controls) {
        SCOPED_TRACE(key.toStdString());
        keys << key;
        // Taken afresh before each choice, so the steps made by earlier combos are already
        // included. Only this combo's field may then rise by one; a combo that reported another
        // key would move the wrong value or none.
        std::vector<double> expected = values();
        // The postprocessor matches no entry here, so its expected values stay unchanged: choosing
        // it must not touch any of the four fields.
        for (std::size_t i = 0; i < filled.size(); ++i)
            if (std::get<0>(filled[i]) == key) expected[i] += 1.0;
        // The item has to exist before the next line, since a combo box that is not editable
        // ignores a text it does not contain.
        combo->addItem(QStringLiteral("probe-entry"));
        combo->setCurrentText(QStringLiteral("probe-entry"));
        EXPECT_EQ(values(), expected);
    }
    // Checks that the loop met all five combos, in the bar's own order, which is not alphabetical.
    // An empty set of controls would otherwise pass without a single comparison.
    EXPECT_EQ(keys, (QStringList{"printer", "postprocessor", "nozzle", "material", "process"}));
}

TEST(WindowConstruction, StartJournalOrderWithAndWithoutStoredPreferences) {
    struct Case {
        const char* name;
        const char* preferences;  // nullptr: no file
        const char* theme;
        const char* language;
    } cases[] = {
        {"no preferences", nullptr, "light", "ru"},
        {"stored dark", R"({"theme": "dark"})", "dark", "ru"},
        {"stored en", R"({"language": "en"})", "light", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created in each pass and before the file is written; the other way round it would delete
        // the preferences just planted.
        CleanStart clean;
        if (c.preferences) write_text(preferences_file(), c.preferences);
        MainWindow w;
        std::vector<std::string> order;
        for (const std::string& name : event_names(w))
            if (name == "THEME_CHANGED" || name == "ACTION_AUDIT_INSTALLED" || name == "UI_READY") order.push_back(name);
        ASSERT_GE(order.size(), 3u);
        // The theme may be journaled more than once during start, so only the last three names are
        // compared. With two theme lines, the first one falls outside. The ASSERT above keeps
        // end() - 3 inside the vector.
        const std::vector<std::string> tail(order.end() - 3, order.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"THEME_CHANGED", "ACTION_AUDIT_INSTALLED", "UI_READY"}));
        const auto ready = w.services.diagnostics->events("UI_READY");
        ASSERT_EQ(ready.size(), 1u);
        const json_io::Json& fields = ready[0].fields;
        // The exact count makes a newly added field fail here, so that it gets a check of its own
        // below.
        EXPECT_EQ(fields.size(), 4u);
        EXPECT_EQ(fields["window_size"], json_io::Json::parse("[1600, 950]"));
        EXPECT_EQ(fields["theme"], c.theme);
        EXPECT_EQ(fields["language"], c.language);
        EXPECT_EQ(fields["session_log"], w.services.diagnostics->session_path.string());
        EXPECT_EQ(w.dark(), std::string(c.theme) == "dark");

        // The restored language reaches the widgets built before it was read.
        const bool en = std::string(c.language) == "en";
        EXPECT_EQ(w.windowTitle(), en ? "Murvane" : "Мурвейн");
        EXPECT_EQ(gui_test::parts(w).left.left_dock->windowTitle(), en ? "Project files / Settings" : "Файлы проекта / Настройки");
        EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), en ? "Ready" : "Готово");
        EXPECT_EQ(w.statusBar()->currentMessage(), en ? "Preparation" : "Подготовка");
        EXPECT_EQ(gui_test::parts(w).toolbars.profile_bar->language->currentText(), en ? "English" : "Русский");

        // Four start lines in the visible log, in order.
        const QString log = gui_test::parts(w).log.log->toPlainText();
        const QString bed = en ? "Printer bed is shown in the 3D viewport" : "Стол принтера отображён в 3D viewport";
        const QString session = en ? "Session log: " : "Журнал сеанса: ";
        // The bracket and space in front tie the match to the start of a message, after the line's
        // prefix, so the same word inside another text is not taken.
        const qsizetype ready_at = log.indexOf(en ? "] Ready" : "] Готово");
        EXPECT_GE(ready_at, 0);
        // indexOf gives -1 for a text that is missing. As the first position is at least 0 and
        // each next one must be larger, the chain also proves that all four lines exist.
        EXPECT_LT(ready_at, log.indexOf(bed));
        EXPECT_LT(log.indexOf(bed), log.indexOf(en ? "Global R shortcut" : "Горячая клавиша R"));
        EXPECT_LT(log.indexOf(en ? "Global R shortcut" : "Горячая клавиша R"), log.indexOf(session));
        w.close();
    }
}

TEST(WindowConstruction, CrashRecoveryOfferRunsLastAfterTheFirstNormalisation) {
    CleanStart clean;
    // An empty object is enough in both files: the marker counts by being there, and the offer is
    // made without a usable project in the snapshot.
    write_text(marker_path(), "{}");
    write_text(snapshot_path(), "{}");
    MainWindow w;
    EXPECT_TRUE(w.recovery().previous_session_unclean());
    // Construction alone does not normalise the layout. This makes the later true meaningful: the
    // step happened between show() and the question.
    EXPECT_FALSE(w.docks().initial_layout_normalized());
    bool seen = false;
    bool normalized_when_asked = false;
    bool visible_when_asked = false;
    QString title;
    QTimer probe;
    probe.setInterval(5);
    // A timer does the looking because it also fires while a message box runs an event loop of its
    // own, when the code after show() may not get its turn.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || seen) continue;
            seen = true;
            title = box->windowTitle();
            // Both states are read before the click, since that closes the box and lets the start
            // go on. The flag set above keeps a later tick from recording them again.
            normalized_when_asked = w.docks().initial_layout_normalized();
            visible_when_asked = w.isVisible();
            box->button(QMessageBox::Cancel)->click();
        }
    });
    // Started before show(), so that it is already ticking whenever the box appears.
    probe.start();
    w.show();
    EXPECT_TRUE(gui_test::wait_until([&] { return seen; }));
    probe.stop();
    EXPECT_TRUE(seen);
    EXPECT_EQ(title, "Восстановление проекта");
    EXPECT_TRUE(normalized_when_asked);
    EXPECT_TRUE(visible_when_asked);
    EXPECT_TRUE(fs::exists(snapshot_path()));  // cancelled: the snapshot stays
    w.close();
}

namespace {
// Has to be global: Qt takes a plain function pointer as message handler, and such a function
// cannot capture a local list.
QStringList g_captured;
void capture_message(QtMsgType, const QMessageLogContext&, const QString& message) { g_captured << message; }
}  // namespace

TEST(WindowConstruction, QtMessagesGoToTheJournalWhileTheWindowLives) {
    CleanStart clean;
    g_captured.clear();
    // Installed before the window, so that this is the handler the window finds and must put back.
    // The one returned here is kept and restored at the end for the tests that follow.
    const QtMessageHandler before = qInstallMessageHandler(&capture_message);
    {
        MainWindow w;
        qWarning("construction probe %d", 1);
        // While the window lives its handler takes the message alone and does not pass it on to
        // the previous one.
        EXPECT_TRUE(g_captured.isEmpty());
        const auto messages = w.services.diagnostics->events("QT_MESSAGE");
        ASSERT_FALSE(messages.empty());
        // The last record is compared, as Qt may have sent messages of its own while the window
        // was built.
        EXPECT_EQ(messages.back().fields["message"], "construction probe 1");
        EXPECT_EQ(messages.back().fields["message_type"], "QtWarningMsg");
        EXPECT_EQ(messages.back().level, diagnostics::Level::Warning);
    }
    // Destroyed without a close: the previous handler is back and nothing points at the window.
    qWarning("after the window");
    // The whole list is compared: the probe sent during the window's life must not turn up here
    // late.
    EXPECT_EQ(g_captured, QStringList{"after the window"});
    {
        MainWindow w;
        // The second path: here the close comes before the destructor. Going through both must
        // still leave the earlier handler installed.
        EXPECT_TRUE(w.close());
    }
    g_captured.clear();
    qWarning("after a close");
    EXPECT_EQ(g_captured, QStringList{"after a close"});
    qInstallMessageHandler(before);
}

TEST(WindowConstruction, StartScreenShowsThePrepareWorkspaceAndTheLeftDockGround) {
    CleanStart clean;
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(gui_test::wait_until([&] { return w.docks().initial_layout_normalized(); }));
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 1);
    EXPECT_EQ(gui_test::parts(w).central.central_stack->currentWidget(), gui_test::parts(w).central.viewport_shell);
    EXPECT_FALSE(gui_test::parts(w).log.log_dock->isVisible());

    // Along a row in the scroll content's top margin the whole 300 px show the ground colour,
    // but for a vertical scroll bar when the window is lower than the two sections need. The
    // docks settle in a few layout passes after the window shows: the row is read until it holds.
    QImage picture;
    // Returns how many pixels of the row are off the ground colour. A failed grab gives -1, which
    // cannot be mistaken for the 0 the caller waits for.
    const auto off_ground = [&] {
        picture = w.grab().toImage();
        if (picture.isNull()) return -1;
        const QRect dock = gui_test::parts(w).left.left_dock->geometry();
        QScrollBar* bar = gui_test::parts(w).left.left_scroll->verticalScrollBar();
        // The range to skip is half open. Without a bar both ends are dock.right() + 1, so nothing
        // is skipped. The + 1 is needed because right() is the last column inside: 299 for a dock
        // 300 px wide at 0.
        const int bar_left = bar->isVisible() ? bar->mapTo(&w, QPoint(0, 0)).x() : dock.right() + 1;
        const int bar_right = bar->isVisible() ? bar_left + bar->width() : dock.right() + 1;
        const QPoint scroll_top = gui_test::parts(w).left.left_scroll->mapTo(&w, QPoint(0, 0));
        const qreal scale = picture.devicePixelRatio();
        // Widget positions are logical, the picture's are device pixels. With a ratio of 2 and the
        // scroll area at 50, row 54 is read at 108. Unscaled, the wrong row would be sampled.
        const int y = static_cast<int>((scroll_top.y() + 4) * scale);
        // 0xDC is 220, and a difference of 6 is allowed in each channel, so values from 214 to 226
        // count as ground.
        const QColor ground(0xDC, 0xDC, 0xDC);
        int off = 0;
        for (int x = dock.left(); x < dock.left() + 300; ++x) {
            if (x >= bar_left && x < bar_right) continue;
            const QColor c = picture.pixelColor(static_cast<int>(x * scale), y);
            if (std::abs(c.red() - ground.red()) > 6 || std::abs(c.green() - ground.green()) > 6 ||
                std::abs(c.blue() - ground.blue()) > 6)
                ++off;
        }
        return off;
    };
    EXPECT_TRUE(gui_test::wait_until([&] { return off_ground() == 0; }));
    ASSERT_FALSE(picture.isNull());
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    // Saving a picture does not create folders, so this one has to exist first.
    fs::create_directories(dir);
    EXPECT_TRUE(picture.save(QString::fromStdString((dir / "window_construction_start.png").string())));
    // Measured on a fresh grab, so that the match found by the wait was not just a moment between
    // two layout passes.
    EXPECT_EQ(off_ground(), 0);
    // No log dock at the bottom: the status bar sits right below the central area.
    EXPECT_LE(w.centralWidget()->geometry().bottom() + 1, w.statusBar()->geometry().top());
    w.close();
}

TEST(WindowConstruction, ActionsJoinTheAuditAfterStartAndAfterALanguageChange) {
    CleanStart clean;
    MainWindow w;
    const auto ui_actions = [&w] { return w.services.diagnostics->events("UI_ACTION").size(); };
    const auto installed = w.services.diagnostics->events("ACTION_AUDIT_INSTALLED");
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_GE(installed[0].fields["controls"].get<int>(), 16);
    EXPECT_EQ(installed[0].fields["mode"], "concise");
    // Emitting the signal reaches the receivers whether or not the action is enabled, which keeps
    // the project's state out of the test.
    emit w.commands().action("select_all")->triggered();
    EXPECT_EQ(ui_actions(), 1u);

    // The menu is rebuilt in the new language; its new actions join once the event loop runs.
    gui_test::parts(w).toolbars.profile_bar->language->setCurrentText(QStringLiteral("English"));
    // The action is looked up by name again each time, because a pointer kept from before the
    // rebuild would still mean the old one. A property never set reads as false.
    EXPECT_FALSE(w.commands().action("select_all")->property("auditConnected").toBool());
    QApplication::processEvents();
    EXPECT_TRUE(w.commands().action("select_all")->property("auditConnected").toBool());
    emit w.commands().action("select_all")->triggered();
    // Two and not more: the new action is connected once, and neither the language change nor the
    // rebuild counts as a user action.
    EXPECT_EQ(ui_actions(), 2u);
    w.close();
}
