/*
 * Tests ProjectFilesDock by driving it with key presses, clicks and direct calls, then comparing
 * three views of the result: the signals it sent, its `files` order and the widgets in its list.
 * Tests that look at signals first bring the dock to a known state and then attach the recorder,
 * so the setup leaves no entries in the log. Keyboard cases need an active window with the list
 * focused, which a small fixture arranges. The last test works on a whole main window, saves a
 * picture of its left dock for each theme and reads colours back from the pixels. The theme flag
 * is a property of the shared application object, so the tests that change it put the old value
 * back at the end.
 */
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QMenu>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "gui_test_support.h"
#include "window/main_window.h"
#include "gui_base/qt_text.h"
#include "units/theme.h"
#include "ui/right_panel.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using murvane::ui::ProjectFilesDock;

namespace {

// Plain paths used as row keys; the tests create no files there. The differing names and
// extensions let an expected string such as "file_removed(b.dxf)" point to exactly one row.
const QString A = QStringLiteral("/models/a.stl");
const QString B = QStringLiteral("/models/b.dxf");
const QString C = QStringLiteral("/models/c.svg");

// Shortens a path to what the expectations use, so A becomes "a.stl".
QString name(const QString& path) { return qt_text::path_name(path); }

// Spies on all seven signals, and their common order as "signal(file name, flag)".
struct Signals {
    // Each signal is watched twice: a QSignalSpy keeps its arguments and count, while a lambda
    // appends to the shared `order` list. Separate spies alone could not tell which of two
    // different signals came first.
    explicit Signals(ProjectFilesDock& dock)
        : file_selected(&dock, &ProjectFilesDock::file_selected),
          add_requested(&dock, &ProjectFilesDock::add_requested),
          file_removed(&dock, &ProjectFilesDock::file_removed),
          files_cleared(&dock, &ProjectFilesDock::files_cleared),
          file_visibility_changed(&dock, &ProjectFilesDock::file_visibility_changed),
          select_all_requested(&dock, &ProjectFilesDock::select_all_requested),
          selection_cleared(&dock, &ProjectFilesDock::selection_cleared) {
        QObject::connect(&dock, &ProjectFilesDock::file_selected, &dock,
                         [this](const QString& p) { order << "file_selected(" + name(p) + ")"; });
        QObject::connect(&dock, &ProjectFilesDock::add_requested, &dock, [this] { order << "add_requested"; });
        // Runs while the dock is still emitting, since sender and receiver live in one thread.
        // That is why it can capture last_removed_index as a real listener would see it, not as it
        // stands after the call returns.
        QObject::connect(&dock, &ProjectFilesDock::file_removed, &dock, [this, &dock](const QString& p) {
            order << "file_removed(" + name(p) + ")";
            removed_at << dock.last_removed_index;
        });
        QObject::connect(&dock, &ProjectFilesDock::files_cleared, &dock, [this] { order << "files_cleared"; });
        // The flag becomes part of the text, so hiding B is logged as
        // "file_visibility_changed(b.dxf, false)".
        QObject::connect(&dock, &ProjectFilesDock::file_visibility_changed, &dock, [this](const QString& p, bool v) {
            order << "file_visibility_changed(" + name(p) + (v ? ", true)" : ", false)");
        });
        QObject::connect(&dock, &ProjectFilesDock::select_all_requested, &dock,
                         [this] { order << "select_all_requested"; });
        QObject::connect(&dock, &ProjectFilesDock::selection_cleared, &dock, [this] { order << "selection_cleared"; });
    }
    QSignalSpy file_selected, add_requested, file_removed, files_cleared, file_visibility_changed,
        select_all_requested, selection_cleared;
    QStringList order;
    QList<int> removed_at;  // last_removed_index when each file_removed arrived
};

// Walks `files` and asks each item, so the result comes in list order, whatever order the rows
// were selected in.
QStringList selected_names(const ProjectFilesDock& dock) {
    QStringList names;
    for (const QString& path : dock.files)
        if (dock.row_widgets.value(path).item->isSelected()) names << name(path);
    return names;
}

// Reads the text on show, which differs from the file name once a display name is set: a.stl may
// read "Alpha".
QStringList label_texts(const ProjectFilesDock& dock) {
    QStringList texts;
    for (const QString& path : dock.files) texts << dock.row_widgets.value(path).label->text();
    return texts;
}

QStringList names(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << name(p);
    return out;
}

// The rows stand in the list in the order of `files`, each item carrying its path.
void expect_rows_match_files(const ProjectFilesDock& dock) {
    // The two size checks protect the indexing below. A failed ASSERT leaves only this helper, so
    // the calling test carries on with its next statement.
    ASSERT_EQ(dock.list_widget->count(), dock.files.size());
    ASSERT_EQ(dock.row_widgets.size(), dock.files.size());
    for (int row = 0; row < dock.list_widget->count(); ++row) {
        const QListWidgetItem* item = dock.list_widget->item(row);
        EXPECT_EQ(item->data(Qt::UserRole).toString(), dock.files[row]);
        EXPECT_EQ(dock.row_widgets.value(dock.files[row]).item, item);
        // itemWidget takes a non-const pointer although it changes nothing here, hence the cast.
        // Comparing pointers shows that the row record and the list refer to the same widget, not
        // just to equal ones.
        EXPECT_EQ(dock.list_widget->itemWidget(const_cast<QListWidgetItem*>(item)),
                  dock.row_widgets.value(dock.files[row]).widget);
    }
}

// A shown dock with its list focused, so the Delete key reaches its shortcut.
struct ShownDock {
    ProjectFilesDock dock;
    // The order matters: a window must be shown before it can become active, and the list gets
    // keyboard focus only in an active window. The final processEvents delivers pending events
    // before a test sends keys. The check is an EXPECT because GoogleTest's fatal assertions
    // cannot be used in a constructor.
    ShownDock() {
        dock.resize(360, 420);
        dock.show();
        dock.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dock));
        dock.list_widget->setFocus();
        QApplication::processEvents();
    }
};

}  // namespace

// Runs every table row on a new dock: add the start files, arrange, attach the recorder, act, then
// compare the complete signal log and the file order. An empty signal list is a real expectation,
// namely that the action stays silent.
TEST(ProjectFilesDock, ListOperationsReportWhatTheTableSays) {
    using Step = std::function<void(ProjectFilesDock&)>;
    struct Case {
        const char* name;
        QStringList start;
        Step arrange;  // before the spies
        Step act;
        // The trailing underscore keeps the name clear of Qt's `signals` macro.
        QStringList signals_;
        QStringList files_after;
    };
    const auto press_delete = [](ProjectFilesDock& d) { QTest::keyClick(d.list_widget, Qt::Key_Delete); };
    // Returns a step that drops the old selection first, so the row made current ends up as the
    // only selected one.
    const auto select_only = [](int row) {
        return [row](ProjectFilesDock& d) {
            d.list_widget->clearSelection();
            d.list_widget->setCurrentRow(row);
        };
    };
    // The same two calls in the opposite order: clearSelection leaves the current row alone, so
    // the result is a current row with nothing selected. Swapping them would select the row again.
    const auto current_without_selection = [](int row) {
        return [row](ProjectFilesDock& d) {
            d.list_widget->setCurrentRow(row);
            d.list_widget->clearSelection();
        };
    };
    const Step nothing = [](ProjectFilesDock&) {};
    // The removal cases fix the order of signals as well as their number. Deleting the one
    // selected row gives selection_cleared before file_removed. Removing two selected rows gives
    // no selection_cleared ahead of the first file_removed, as b.dxf is still selected then. The
    // reorder cases show that named paths go to the front, a repeated path counts once and unnamed
    // paths follow in their old order: {C, A} applied to A, B, C gives C, A, B.
    const Case cases[] = {
        {"delete with a selection", {A, B, C}, select_only(1), press_delete,
         {"selection_cleared", "file_removed(b.dxf)"}, {A, C}},
        {"delete without a selection removes the current row", {A, B, C}, current_without_selection(2), press_delete,
         {"file_removed(c.svg)"}, {A, B}},
        {"delete with neither selection nor current row", {A, B},
         [](ProjectFilesDock& d) {
             d.list_widget->clearSelection();
             // Takes away the current row too, leaving Delete no row to fall back on.
             d.list_widget->setCurrentItem(nullptr);
         },
         press_delete, {}, {A, B}},
        {"delete on an empty list", {}, nothing, press_delete, {"selection_cleared"}, {}},
        {"remove button on the last two rows", {A, B}, [](ProjectFilesDock& d) { d.list_widget->selectAll(); },
         [](ProjectFilesDock& d) { d.remove_button->click(); },
         {"file_removed(a.stl)", "selection_cleared", "file_removed(b.dxf)", "selection_cleared"}, {}},
        {"silent removal", {A, B, C}, nothing, [](ProjectFilesDock& d) { EXPECT_TRUE(d.remove_file_path(B)); }, {},
         {A, C}},
        {"removal with emission", {A, B, C}, nothing,
         [](ProjectFilesDock& d) { EXPECT_TRUE(d.remove_file_path(C, true)); }, {"file_removed(c.svg)"}, {A, B}},
        {"reorder c, a", {A, B, C}, nothing, [](ProjectFilesDock& d) { d.reorder_files({C, A}); }, {}, {C, A, B}},
        {"reorder a, a, b", {B, A}, nothing, [](ProjectFilesDock& d) { d.reorder_files({A, A, B}); }, {}, {A, B}},
        // Clearing a selected row is a selection change the list reports like any other.
        {"clear button", {A, B}, select_only(0), [](ProjectFilesDock& d) { d.clear_button->click(); },
         {"selection_cleared", "files_cleared"}, {}},
        {"silent clear of a selection", {A, B}, select_only(0), [](ProjectFilesDock& d) { d.clear_files(false); },
         {"selection_cleared"}, {}},
        {"silent clear", {A, B}, [](ProjectFilesDock& d) { d.list_widget->clearSelection(); },
         [](ProjectFilesDock& d) { d.clear_files(false); }, {}, {}},
        {"add at -3 and 99", {A, B}, nothing,
         [](ProjectFilesDock& d) {
             // Positions out of range are pulled to the nearest end: -3 puts C before A and B, and
             // 99 puts d.obj after the three rows then present.
             d.add_file(C, true, -3);
             d.add_file(QStringLiteral("/models/d.obj"), true, 99);
         },
         {}, {C, A, B, QStringLiteral("/models/d.obj")}},
        {"hidden add", {A}, nothing, [](ProjectFilesDock& d) { d.add_file(B, false, std::nullopt, false); }, {},
         {A, B}},
        {"eye pressed twice", {A, B}, nothing,
         [](ProjectFilesDock& d) {
             // Rows start visible, so the first click reports false and the second reports true.
             d.row_widgets.value(B).eye->click();
             d.row_widgets.value(B).eye->click();
         },
         {"file_visibility_changed(b.dxf, false)", "file_visibility_changed(b.dxf, true)"}, {A, B}},
        {"program visibility", {A, B}, nothing,
         [](ProjectFilesDock& d) {
             // Only the middle call is reported. The first does not ask for a signal, and the last
             // asks for one but names a path that is not listed.
             d.set_file_visible(A, false);
             d.set_file_visible(B, false, true);
             d.set_file_visible(QStringLiteral("/models/none.stl"), false, true);
         },
         {"file_visibility_changed(b.dxf, false)"}, {A, B}},
        {"select-all on an empty list", {}, nothing, [](ProjectFilesDock& d) { d.select_all_button->click(); },
         {"select_all_requested"}, {}},
        {"add and load buttons", {A, B}, select_only(0),
         [](ProjectFilesDock& d) {
             // The add button only sends a request and changes no rows. The load button reports
             // the selected row, here row 0, through the same signal as a mouse click.
             d.add_button->click();
             d.load_button->click();
         },
         {"add_requested", "file_selected(a.stl)"}, {A, B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownDock shown;
        ProjectFilesDock& dock = shown.dock;
        // Adding a file makes its row current, so these calls move the current row before the
        // recorder exists.
        for (const QString& path : c.start) dock.add_file(path);
        c.arrange(dock);
        Signals spies(dock);
        c.act(dock);
        // Lets deferred events run before the comparison, so a signal sent late would still show
        // up in the log.
        QApplication::processEvents();
        // Joined into a std::string so that a failure prints both sequences as readable text.
        EXPECT_EQ(spies.order.join(" | ").toStdString(), c.signals_.join(" | ").toStdString());
        EXPECT_EQ(names(dock.files).join(" ").toStdString(), names(c.files_after).join(" ").toStdString());
        expect_rows_match_files(dock);
        // The spies agree with the common order.
        EXPECT_EQ(spies.file_removed.count(), c.signals_.filter("file_removed").size());
        // filter matches substrings, so entries that carry arguments are counted too. The two-row
        // removal expects 2 here.
        EXPECT_EQ(spies.selection_cleared.count(), c.signals_.filter("selection_cleared").size());
        EXPECT_EQ(spies.file_visibility_changed.count(), c.signals_.filter("file_visibility_changed").size());
    }
}

// Listeners may read last_removed_index inside their file_removed handler, so it has to be set
// before the signal goes out. The test also covers when it must stay unchanged and when it goes
// back to -1.
TEST(ProjectFilesDock, LastRemovedIndexIsSetBeforeTheRemovalIsReported) {
    ShownDock shown;
    ProjectFilesDock& dock = shown.dock;
    // -1 stands for "no removal yet".
    EXPECT_EQ(dock.last_removed_index, -1);
    for (const QString& path : {A, B, C}) dock.add_file(path);
    dock.list_widget->clearSelection();
    dock.list_widget->setCurrentRow(1);
    Signals spies(dock);
    dock.remove_selected();
    // Row 1 held B, and the handler already saw index 1 during the emission.
    ASSERT_EQ(spies.removed_at, QList<int>({1}));
    EXPECT_EQ(spies.file_removed[0][0].toString(), B);
    // An unlisted path returns false even with emission requested; it neither sends a signal nor
    // disturbs the index from the last real removal.
    EXPECT_FALSE(dock.remove_file_path(QStringLiteral("/models/x.stl"), true));
    EXPECT_EQ(dock.last_removed_index, 1);
    EXPECT_EQ(spies.file_removed.count(), 1);
    // Clearing forgets the last removal, so the index is -1 again and not 1.
    dock.clear_files();
    EXPECT_EQ(dock.last_removed_index, -1);
}

// Reordering rebuilds the rows, so whatever belongs to a path must be carried over to its new row.
// The setup gives the rows different states: A is renamed and selected, B is hidden, C is selected
// and current.
TEST(ProjectFilesDock, ReorderKeepsSelectionCurrentRowEyesAndLabels) {
    ShownDock shown;
    ProjectFilesDock& dock = shown.dock;
    for (const QString& path : {A, B, C}) dock.add_file(path);
    dock.set_file_visible(B, false);
    dock.set_file_display_name(A, QStringLiteral("Alpha"), QStringLiteral("/sources/alpha.step"));
    dock.list_widget->clearSelection();
    dock.list_widget->setCurrentRow(0);
    dock.row_widgets.value(C).item->setSelected(true);
    // NoUpdate moves the current row to C without touching the selection. A plain setCurrentRow
    // would change the selection that the next check relies on.
    dock.list_widget->setCurrentRow(2, QItemSelectionModel::NoUpdate);
    ASSERT_EQ(selected_names(dock), QStringList({"a.stl", "c.svg"}));

    Signals spies(dock);
    // Watches the list itself in addition to the dock, so that a selection change in the list
    // during the rebuild is caught even if the dock did not pass it on.
    QSignalSpy list_selection(dock.list_widget, &QListWidget::itemSelectionChanged);
    // B is left out on purpose and must come after the named paths, giving C, A, B.
    dock.reorder_files({C, A});
    EXPECT_EQ(spies.order, QStringList());
    EXPECT_EQ(list_selection.count(), 0);
    EXPECT_EQ(names(dock.files), QStringList({"c.svg", "a.stl", "b.dxf"}));
    expect_rows_match_files(dock);
    EXPECT_EQ(selected_names(dock), QStringList({"c.svg", "a.stl"}));
    // The current row follows its path, not its number: C went from row 2 to row 0.
    EXPECT_EQ(dock.current_path(), C);
    EXPECT_EQ(label_texts(dock), QStringList({"c.svg", "Alpha", "b.dxf"}));
    // A rebuilt row's tool tip is its stored path again.
    EXPECT_EQ(dock.row_widgets.value(A).label->toolTip(), A);
    // Looked up after the reorder, because a record fetched earlier would point to the widgets of
    // the old rows.
    const ui::ProjectFileRow hidden = dock.row_widgets.value(B);
    EXPECT_FALSE(hidden.visible);
    EXPECT_FALSE(hidden.eye->isChecked());
    // Copies of a QIcon share a cacheKey, so equal keys mean the button shows the dock's own
    // closed-eye icon.
    EXPECT_EQ(hidden.eye->icon().cacheKey(), dock.eye_closed_icon.cacheKey());
    EXPECT_TRUE(dock.row_widgets.value(C).eye->isChecked());

    // Orders that change nothing rebuild nothing.
    const QListWidgetItem* first = dock.list_widget->item(0);
    // The three orders are the one already in place, an empty one, and one with only an unlisted
    // path. The first item keeping its address is the sign that no rebuild took place.
    for (const QStringList& order : {QStringList({C, A, B}), QStringList(), QStringList({QStringLiteral("/x.stl")})}) {
        dock.reorder_files(order);
        EXPECT_EQ(dock.list_widget->item(0), first);
    }
    EXPECT_EQ(spies.order, QStringList());
    ProjectFilesDock empty;
    // Naming a path that is not listed must not add it.
    empty.reorder_files({A});
    EXPECT_TRUE(empty.files.isEmpty());
}

TEST(ProjectFilesDock, RowsLooksAndNames) {
    // Kept because the loop over both themes below overwrites the property for the whole
    // application.
    const QVariant saved_theme = qApp->property("darkTheme");
    ShownDock shown;
    ProjectFilesDock& dock = shown.dock;
    EXPECT_EQ(dock.windowTitle(), "Файлы проекта");
    // An exact match: the dock can be moved between areas but neither closed nor floated.
    EXPECT_EQ(dock.features(), QDockWidget::DockWidgetMovable);
    EXPECT_FALSE(dock.eye_open_icon.pixmap(18, 18).isNull());
    EXPECT_FALSE(dock.eye_closed_icon.pixmap(18, 18).isNull());

    dock.add_file(A);
    dock.add_file(B);
    EXPECT_EQ(dock.current_path(), B);
    // A copy of the row record. Its widget pointers still show the live row in later checks, but
    // its `visible` flag is frozen at this moment, so visibility is looked up afresh further down.
    const ui::ProjectFileRow a = dock.row_widgets.value(A);
    EXPECT_EQ(a.widget, a.pill);
    EXPECT_EQ(a.widget->objectName(), "fileRow");
    EXPECT_EQ(a.label->objectName(), "fileNameLabel");
    EXPECT_EQ(a.label->text(), "a.stl");
    EXPECT_EQ(a.label->toolTip(), A);
    EXPECT_EQ(a.eye->objectName(), "eyeButton");
    EXPECT_EQ(a.eye->size(), QSize(36, 30));
    EXPECT_EQ(a.eye->iconSize(), QSize(18, 18));
    EXPECT_TRUE(a.eye->isChecked());
    EXPECT_EQ(a.item->sizeHint(), QSize(10, 46));

    // A listed path again: nothing moves, hides or renames; the row only becomes current.
    dock.add_file(A, true, 1, false);
    EXPECT_EQ(names(dock.files), QStringList({"a.stl", "b.dxf"}));
    // The repeated add passed false for visibility and position 1, and neither may affect a path
    // that is already listed.
    EXPECT_TRUE(dock.row_widgets.value(A).visible);
    EXPECT_EQ(dock.current_path(), A);

    // The three looks: selected, shown, hidden (and selected wins over hidden).
    dock.set_file_visible(B, false);
    dock.list_widget->clearSelection();
    dock.list_widget->setCurrentRow(0);
    EXPECT_TRUE(a.pill->styleSheet().startsWith("QFrame#fileRow{background:#42AAFF;"));
    const ui::ProjectFileRow b = dock.row_widgets.value(B);
    // Only the start of the style sheet is compared, which holds the background. The grey's
    // opacity separates the looks: 0.06 for hidden and 0.10 for shown.
    EXPECT_TRUE(b.pill->styleSheet().startsWith("QFrame#fileRow{background:rgba(128,128,128,0.06);"));
    dock.list_widget->clearSelection();
    dock.list_widget->setCurrentRow(1);
    EXPECT_TRUE(b.pill->styleSheet().startsWith("QFrame#fileRow{background:#42AAFF;"));
    EXPECT_TRUE(a.pill->styleSheet().startsWith("QFrame#fileRow{background:rgba(128,128,128,0.10);"));
    for (const bool dark : {true, false}) {
        qApp->setProperty("darkTheme", dark);
        // The property is set directly, so the rows are asked to restyle before the label colour
        // is checked.
        dock.refresh_row_styles();
        EXPECT_EQ(a.label->styleSheet(), dark ? "color:#F2F4F7;" : "color:#1F2328;");
    }

    // Added hidden: closed eye, hidden look, no signal of its own.
    {
        Signals spies(dock);
        dock.add_file(C, false, std::nullopt, false);
        const ui::ProjectFileRow c = dock.row_widgets.value(C);
        EXPECT_FALSE(c.visible);
        EXPECT_FALSE(c.eye->isChecked());
        EXPECT_EQ(c.eye->icon().cacheKey(), dock.eye_closed_icon.cacheKey());
        EXPECT_TRUE(c.pill->styleSheet().startsWith("QFrame#fileRow{background:rgba(128,128,128,0.06);"));
        EXPECT_TRUE(spies.order.isEmpty());
        // Taken out again so that only a.stl and b.dxf remain for the select-all check at the end.
        dock.remove_file_path(C);
    }

    dock.set_file_display_name(A, QStringLiteral("Part A"), QStringLiteral("/sources/a.step"));
    EXPECT_EQ(a.label->text(), "Part A");
    EXPECT_EQ(a.label->toolTip(), "/sources/a.step");
    // A null name undoes the renaming: the label falls back to the file name and the tool tip to
    // the stored path.
    dock.set_file_display_name(A, QString());
    EXPECT_EQ(a.label->text(), "a.stl");
    EXPECT_EQ(a.label->toolTip(), A);

    dock.retranslate(QStringLiteral("en"));
    EXPECT_EQ(dock.windowTitle(), "Project files");
    EXPECT_EQ(dock.select_all_button->text(), "Select all  (Ctrl+A)");
    EXPECT_EQ(dock.add_button->text(), "Add");
    EXPECT_EQ(dock.clear_button->text(), "Clear");
    EXPECT_EQ(a.eye->toolTip(), "Show or hide model");
    // Translation changes the dock's own texts but leaves file names alone.
    EXPECT_EQ(a.label->text(), "a.stl");

    // The test owns the returned menu. It is declared after the dock and is therefore destroyed
    // before it.
    std::unique_ptr<QMenu> menu(dock.make_context_menu());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Select all");
    EXPECT_EQ(menu->actions()[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
    Signals spies(dock);
    menu->actions()[0]->trigger();
    // Only the last entry is checked, so selection signals sent before the request do not matter.
    EXPECT_EQ(spies.order.last(), "select_all_requested");
    EXPECT_EQ(selected_names(dock), QStringList({"a.stl", "b.dxf"}));
    qApp->setProperty("darkTheme", saved_theme);
}

// A mouse click reports the file through file_selected, while the arrow keys move the current row
// and its highlight without reporting anything.
TEST(ProjectFilesDock, ClicksReportTheRowAndKeysOnlyRestyle) {
    ShownDock shown;
    ProjectFilesDock& dock = shown.dock;
    for (const QString& path : {A, B, C}) dock.add_file(path);
    dock.list_widget->clearSelection();
    Signals spies(dock);
    const QRect second = dock.list_widget->visualItemRect(dock.list_widget->item(1));
    // Sent to the viewport because visualItemRect gives viewport coordinates and item views take
    // their mouse events there. The offset puts the click inside the row instead of on its corner.
    QTest::mouseClick(dock.list_widget->viewport(), Qt::LeftButton, Qt::NoModifier, second.topLeft() + QPoint(20, 10));
    EXPECT_EQ(spies.order, QStringList({"file_selected(b.dxf)"}));
    QTest::keyClick(dock.list_widget, Qt::Key_Down);
    EXPECT_EQ(dock.current_path(), C);
    // Still 1 from the click: the Down key moved to C silently.
    EXPECT_EQ(spies.file_selected.count(), 1);
    EXPECT_TRUE(dock.row_widgets.value(C).pill->styleSheet().startsWith("QFrame#fileRow{background:#42AAFF;"));
    // The prefix stops before the opacity, so it only requires that B has lost the selected look.
    EXPECT_TRUE(dock.row_widgets.value(B).pill->styleSheet().startsWith("QFrame#fileRow{background:rgba(128"));
}

// What the operator sees: the window's left dock with three files, one selected and one hidden.
TEST(ProjectFilesDock, ScreenshotOfTheLeftDockWithThreeFiles) {
    namespace fs = std::filesystem;
    const QVariant saved_theme = qApp->property("darkTheme");
    struct Case {
        bool dark;
        // Lower case, since QColor::name() returns lower-case hex and the comparison is on text.
        const char* label_colour;
        const char* file;
    };
    const Case cases[] = {{false, "#1f2328", "left_dock_files_light.png"}, {true, "#f2f4f7", "left_dock_files_dark.png"}};
    // The pictures go beside the test program, whatever directory it was started from.
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);
    for (const Case& c : cases) {
        // A new window for each theme, so no rows or styles carry over from the previous case.
        main::MainWindow w;
        w.resize(1280, 800);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ProjectFilesDock& files = *gui_test::parts(w).left.project_files;
        files.add_file(QStringLiteral("/models/Wall.STL"));
        files.add_file(QStringLiteral("/models/Logo.svg"));
        files.add_file(QStringLiteral("/models/Plan.dxf"));
        // Together with the selection below this puts all three looks in one picture: Wall.STL
        // selected, Logo.svg shown and Plan.dxf hidden.
        files.set_file_visible(QStringLiteral("/models/Plan.dxf"), false);
        files.list_widget->clearSelection();
        files.list_widget->setCurrentRow(0);
        // The settings form makes the left panel scroll, which narrows the list.
        gui_test::parts(w).left.settings->set_file(QStringLiteral("/models/Wall.STL"));
        w.theme().apply_theme(c.dark);
        files.refresh_row_styles();
        QWidget* viewport = files.list_widget->viewport();
        const ui::ProjectFileRow first = files.row_widgets.value(QStringLiteral("/models/Wall.STL"));
        // right() is x + width - 1, hence the strict comparison: a row at x 0 and 300 wide has
        // right() 299 and just fits a 300 wide viewport.
        const auto fits = [viewport](const QWidget* row) {
            return row->x() >= 0 && row->geometry().right() < viewport->width();
        };
        // The list lays its rows out again a moment after it narrows.
        EXPECT_TRUE(gui_test::wait_until([&] { return fits(first.widget); }));
        // Every row, eye button included, fits the list.
        for (const ui::ProjectFileRow& row : std::as_const(files.row_widgets)) {
            EXPECT_TRUE(fits(row.widget)) << c.file;
            // The eye's geometry is relative to its parent, so it is measured against the row's
            // width and not the viewport's.
            EXPECT_LT(row.eye->geometry().right(), row.widget->width()) << c.file;
        }

        const QImage shot = gui_test::parts(w).left.left_dock->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QString::fromStdString((dir / c.file).string())));
        // The grabbed image is in device pixels while widget positions are in logical ones. At a
        // ratio of 2, logical point (4, 20) is read from pixel (8, 40).
        const qreal ratio = shot.devicePixelRatio();
        const auto at = [&](QWidget* widget, QPoint p) {
            return shot.pixelColor(widget->mapTo(gui_test::parts(w).left.left_dock, p) * ratio).name();
        };
        const ui::ProjectFileRow selected = files.row_widgets.value(QStringLiteral("/models/Wall.STL"));
        // Sampled close to the left edge at half height, to hit the row's background and not its
        // name.
        EXPECT_EQ(at(selected.widget, QPoint(4, selected.widget->height() / 2)), "#42aaff") << c.file;
        // Some pixel of the shown row's name has the theme's exact text colour.
        const ui::ProjectFileRow shown = files.row_widgets.value(QStringLiteral("/models/Logo.svg"));
        // Smoothed glyph edges mix the text colour with the background, so no fixed point is sure
        // to hold the exact colour. The scan covers the whole label and ends both loops at the
        // first match.
        bool found = false;
        for (int y = 0; y < shown.label->height() && !found; ++y)
            for (int x = 0; x < shown.label->width() && !found; ++x)
                found = at(shown.label, QPoint(x, y)) == QLatin1String(c.label_colour);
        EXPECT_TRUE(found) << c.file;
    }
    // Puts back the theme flag for the tests that run after this one in the same process.
    qApp->setProperty("darkTheme", saved_theme);
}
