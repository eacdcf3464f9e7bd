/*
 * Drives the profile manager, issue report, analysis report, settings hub, help and about dialogs
 * through their accessible members and compares texts, widget states, files and pixel colours with
 * literal expectations. Tests that change or list profiles mostly work on a Library, a directory
 * wiped on construction, so its names must differ between tests. Calls that block in an event
 * loop, such as exec(), are driven by timers or box answers set up beforehand, while name and file
 * prompts are replaced by callbacks. Several expectations depend on each other: the field table
 * also explains the editor counts checked in the manager tests. The moc include at the end is
 * needed because a Q_OBJECT class is defined in this source.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/profile_manager.h"
#include "gui_test_support.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "units/profile_transfer.h"
#include "units/theme.h"
#include "units/commands.h"
#include "window/main_window.h"
#include "ui/common_widgets.h"
#include "ui/dialogs.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace fs = std::filesystem;
using namespace murvane;
using ui::AnalysisReportDialog;
using ui::FieldSpec;
using ui::IssueReportDialog;
using ui::ProfileManagerDialog;

namespace {

// Binary mode keeps the byte order mark and line ends exactly as stored. A file that cannot be
// opened gives an empty string, so a missing report shows up as a content mismatch and not as an
// exception.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh profile library of its own below the test data folder.
struct Library {
    // Declared before the manager because members are initialised in this order: the path is ready
    // when the constructor body builds the manager from it, and the manager is destroyed first.
    fs::path root;
    std::unique_ptr<profiles::ProfileManager> manager;
    explicit Library(const std::string& name) : root(gui_test::data_dir() / ("library_" + name)) {
        // Clears what an earlier run may have left. Removing a path that does not exist is no
        // error, so the first run takes the same way.
        fs::remove_all(root);
        fs::create_directories(root);
        // The manager starts in Russian; the dialog tests rely on this to see that opening a
        // dialog in another language switches it.
        manager = std::make_unique<profiles::ProfileManager>(root, "ru", root / "profiles");
    }
};

}  // namespace

// ---- Tables ----

TEST(DialogTables, FieldSchemasFollowTheProfileFields) {
    // key, kind, minimum, maximum, decimals (float) or values (choice), English label.
    struct Row {
        // Expected key of the field. It also looks up the translated labels and names the row in
        // failure messages.
        const char* key;
        const char* kind;
        // Compared only for the float and int kinds; the zeros in choice, text and bool rows are
        // fillers.
        double minimum, maximum;
        // Compared only for float rows, so the 0 in an int row says nothing about the field.
        int decimals;
        // Allowed values joined by single spaces, in order. It is compared for every kind, so the
        // empty string in the other rows demands that they carry no values.
        const char* values;
        const char* english;
    };
    // Rows are compared by index, so their order within a category matters, while the order of the
    // categories does not. The postprocessor has no fields but must still have an entry.
    const std::vector<std::pair<QString, std::vector<Row>>> expected = {
        {"printer",
         {{"controller", "text", 0, 0, 0, "", "Controller"},
          {"firmware", "text", 0, 0, 0, "", "Firmware"},
          {"workspace_x_mm", "float", 10, 50000, 1, "", "Workspace X, mm"},
          {"workspace_y_mm", "float", 10, 50000, 1, "", "Workspace Y, mm"},
          {"workspace_z_mm", "float", 10, 50000, 1, "", "Workspace Z, mm"},
          {"origin", "choice", 0, 0, 0, "front_left front_right back_left back_right center", "Origin"},
          {"safe_z_mm", "float", 0, 5000, 1, "", "Safe Z, mm"},
          {"transition_lift_mm", "float", 0, 5000, 1, "", "Transition lift, mm"},
          {"end_z_mm", "float", 0, 5000, 1, "", "End Z, mm"},
          {"axes", "text", 0, 0, 0, "", "Axes"},
          {"head_left_mm", "float", 0, 5000, 1, "", "Nozzle to left edge, mm"},
          {"head_right_mm", "float", 0, 5000, 1, "", "Nozzle to right edge, mm"},
          {"head_front_mm", "float", 0, 5000, 1, "", "Nozzle to front edge, mm"},
          {"head_back_mm", "float", 0, 5000, 1, "", "Nozzle to back edge, mm"},
          {"head_height_mm", "float", 0, 10000, 1, "", "Print-head height, mm"},
          {"head_safety_gap_mm", "float", 0, 5000, 1, "", "Head safety gap, mm"},
          {"supports_arcs", "bool", 0, 0, 0, "", "G2/G3 arc support"}}},
        {"nozzle",
         {{"diameter_mm", "float", 1, 300, 2, "", "Nozzle diameter, mm"},
          {"bead_width_mm", "float", 1, 500, 2, "", "Bead width, mm"}}},
        {"material",
         {{"flow_multiplier", "float", 0.1, 5, 3, "", "Flow multiplier"},
          {"minimum_bead_width_mm", "float", 0.1, 500, 2, "", "Minimum bead width, mm"},
          {"maximum_bead_width_mm", "float", 0.1, 500, 2, "", "Maximum bead width, mm"},
          {"density_kg_m3", "float", 100, 4000, 1, "", "Density, kg/m³"},
          {"pump_start_delay_ms", "int", 0, 10000, 0, "", "Pump start delay, ms"},
          {"pump_stop_advance_mm", "float", 0, 1000, 2, "", "Early pump stop, mm"},
          {"minimum_layer_time_s", "float", 0, 3600, 1, "", "Minimum layer time, s"},
          {"default_feedrate_mm_min", "float", 1, 50000, 1, "", "Default speed, mm/min"}}},
        {"process",
         {{"print_feedrate_mm_min", "float", 1, 50000, 1, "", "Print speed, mm/min"},
          {"travel_feedrate_mm_min", "float", 1, 50000, 1, "", "Travel speed, mm/min"},
          {"group_mode", "choice", 0, 0, 0, "none auto rows columns grid", "Grouping"},
          {"group_order", "choice", 0, 0, 0,
           "natural nearest snake-rows snake-columns top-to-bottom bottom-to-top left-to-right right-to-left",
           "Group order"},
          {"contour_order", "choice", 0, 0, 0, "dxf nearest largest shortest", "Contour order"},
          {"seam_mode", "choice", 0, 0, 0, "original nearest fixed random", "Seam position"},
          {"path_direction_mode", "choice", 0, 0, 0, "unified alternating optimized", "Toolpath traversal direction"},
          {"minimum_seam_spacing_mm", "float", 0, 1000, 1, "", "Minimum seam spacing, mm"},
          {"minimum_corner_speed_percent", "float", 5, 100, 1, "", "Corner speed, %"},
          {"maximum_feedrate_step_percent", "float", 1, 100, 1, "", "Maximum speed step, %"},
          {"drop_tiny_contours", "bool", 0, 0, 0, "", "Remove tiny contours"},
          {"min_contour_perimeter_mm", "float", 0, 5000, 1, "", "Minimum perimeter, mm"}}},
        {"postprocessor", {}},
    };
    const auto& schemas = ProfileManagerDialog::FIELD_SCHEMAS;
    // Equal sizes, together with finding each expected category in the loop, also rule out an
    // extra category in the schemas.
    ASSERT_EQ(schemas.size(), expected.size());
    // Expected member_count() by kind. The numbers fit key, caption and kind for text and bool,
    // plus the value list for choice, two limits for int, and two limits and the decimals for
    // float.
    const std::map<QString, int> members = {{"float", 6}, {"int", 5}, {"choice", 4}, {"text", 3}, {"bool", 3}};
    for (const auto& [category, rows] : expected) {
        ASSERT_TRUE(schemas.count(category)) << category.toStdString();
        const std::vector<FieldSpec>& actual = schemas.at(category);
        // Must be fatal: the loop below indexes the actual list with positions taken from the
        // expected one.
        ASSERT_EQ(actual.size(), rows.size()) << category.toStdString();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            const FieldSpec& spec = actual[i];
            // Adds the field key to each failure in this round, as the checks below would
            // otherwise not tell which row they belong to.
            SCOPED_TRACE(row.key);
            EXPECT_EQ(spec.key, row.key);
            EXPECT_EQ(spec.kind, row.kind);
            // at() throws for a kind that is not in the map, so a new kind needs an entry there
            // before its rows can be checked.
            EXPECT_EQ(spec.member_count(), members.at(spec.kind));
            if (spec.kind == "float" || spec.kind == "int") {
                EXPECT_DOUBLE_EQ(spec.minimum, row.minimum);
                EXPECT_DOUBLE_EQ(spec.maximum, row.maximum);
            }
            if (spec.kind == "float") {
                EXPECT_EQ(spec.decimals, row.decimals);
            }
            EXPECT_EQ(spec.values.join(' '), row.values);
            EXPECT_EQ(i18n::t("en", spec.key), row.english);
            // The label is the text of the key; the caption member is the Russian label except
            // for two rows.
            const QString label = i18n::t("ru", spec.key);
            // Here the caption and the translated label differ on purpose of the table, so both
            // texts are pinned; changing either one has to be followed here.
            if (spec.key == "path_direction_mode") {
                EXPECT_EQ(spec.caption, "Направление обхода");
                EXPECT_EQ(label, "Направление обхода траекторий");
            } else if (spec.key == "minimum_seam_spacing_mm") {
                EXPECT_EQ(spec.caption, "Разнос соседних швов, мм");
                EXPECT_EQ(label, "Минимальный разнос швов, мм");
            } else {
                EXPECT_EQ(spec.caption, label);
            }
        }
    }

    // The order counts: the category list shows its rows in this order, and the tests below select
    // categories by row number, such as 3 for process.
    EXPECT_EQ(ProfileManagerDialog::CATEGORY_KEYS,
              QStringList({"printer_profiles", "nozzle_profiles", "material_profiles", "process_profiles",
                           "postprocessor_profiles"}));
    ASSERT_EQ(ProfileManagerDialog::CATEGORY_MAP.size(), 5u);
    for (const QString& key : ProfileManagerDialog::CATEGORY_KEYS) {
        ASSERT_TRUE(ProfileManagerDialog::CATEGORY_MAP.count(key));
        // A list key is the category name plus a suffix, for example "nozzle" gives
        // "nozzle_profiles". The next check then finds "nozzle" among the schemas.
        EXPECT_EQ(key, ProfileManagerDialog::CATEGORY_MAP.at(key) + "_profiles");
        EXPECT_TRUE(schemas.count(ProfileManagerDialog::CATEGORY_MAP.at(key)));
    }
    EXPECT_EQ(ui::PartnersDialog::PARTNER_URL, "https://example.org");
}

// ---- Profile manager frame ----

TEST(ProfileManagerDialog, OpensOnThePrinterCategoryWithItsFirstProfile) {
    Library library("frame");
    const std::vector<std::string> printers = library.manager->list_profiles("printer");
    // Guards the front() call below, which is undefined on an empty vector.
    ASSERT_GE(printers.size(), 1u);
    for (const char* lang : {"ru", "en"}) {
        // "other" is passed as the printer in use. The checks below show that it is kept in
        // selected_profiles but does not steer the list, which still opens on the first profile.
        ProfileManagerDialog dialog(*library.manager, lang, std::map<QString, QString>{{"printer", "other"}});
        // The dialog hands its language to the shared manager. The second round proves it, since
        // the manager was last set to Russian.
        EXPECT_EQ(library.manager->lang(), lang);
        EXPECT_EQ(dialog.windowTitle(), QString(lang) == "ru" ? "Менеджер профилей" : "Profile Manager");
        // Fatal because item(i) returns null past the end and the loop below dereferences it.
        ASSERT_EQ(dialog.categories->count(), 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(dialog.categories->item(i)->text(), i18n::t(lang, ProfileManagerDialog::CATEGORY_KEYS[i]));
        EXPECT_EQ(dialog.categories->currentRow(), 0);
        EXPECT_EQ(dialog.current_category(), "printer");
        EXPECT_EQ(dialog.current_name(), QString::fromStdString(printers.front()));
        // One editor for each of the 17 printer rows in the field table; a field added to the
        // schema changes this number and the row count below.
        EXPECT_EQ(dialog.editors.size(), 17u);
        EXPECT_EQ(dialog.editor_form->rowCount(), 17);
        EXPECT_EQ(dialog.selected_profiles.at("printer"), "other");
        EXPECT_EQ(dialog.editor_form->rowWrapPolicy(), QFormLayout::WrapAllRows);
        EXPECT_EQ(dialog.buttons.at("create")->text(), i18n::t(lang, "create"));
        EXPECT_EQ(dialog.save_fields_button->objectName(), "primaryButton");
        // Read before any show(), so this is the size the dialog gives itself, untouched by a
        // window system.
        EXPECT_EQ(dialog.size(), QSize(1060, 650));
        EXPECT_EQ(dialog.minimumSize(), QSize(920, 560));
    }
}

TEST(ProfileManagerDialog, ButtonsFollowCategoryAndSelection) {
    Library library("buttons");
    // An empty nozzle category shows what a category without profiles leaves usable.
    for (const std::string& name : library.manager->list_profiles("nozzle")) library.manager->delete_("nozzle", name);
    // Built after the nozzle profiles are deleted, so the dialog never has to notice that removal
    // itself.
    ProfileManagerDialog dialog(*library.manager, "en");
    dialog.show();
    // isVisible() is true only when the widget and all its ancestors are shown, so the visibility
    // checks below mean nothing before the window is up.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    // One category visit: its row, whether a profile ends up selected, and which buttons are on
    // screen. The cases run in sequence on one dialog, so each also tests the change from the one
    // before.
    struct Case {
        int row;
        bool selected, create_shown, save_shown;
    } cases[] = {
        {0, true, true, true},    // printer
        {1, false, true, true},   // nozzle, empty
        {3, true, true, true},    // process
        {4, true, false, false},  // postprocessor
        {2, true, true, true},    // back to material: hidden buttons come back
    };
    for (const Case& c : cases) {
        // The first case sets the row that is already current, so it checks the opening state; the
        // later ones go through a real change of row.
        dialog.categories->setCurrentRow(c.row);
        SCOPED_TRACE(dialog.current_category().toStdString());
        EXPECT_EQ(dialog.current_name().has_value(), c.selected);
        for (const char* key : {"create", "duplicate", "rename"})
            EXPECT_EQ(dialog.buttons.at(key)->isVisible(), c.create_shown) << key;
        EXPECT_TRUE(dialog.buttons.at("delete")->isVisible());
        EXPECT_TRUE(dialog.buttons.at("import")->isVisible());
        EXPECT_TRUE(dialog.buttons.at("export")->isVisible());
        EXPECT_EQ(dialog.save_fields_button->isVisible(), c.save_shown);
        // Enabled and visible are separate flags: on the postprocessor row this button is hidden
        // and yet still enabled.
        EXPECT_TRUE(dialog.buttons.at("create")->isEnabled());
        for (const char* key : {"duplicate", "rename", "delete", "export"})
            EXPECT_EQ(dialog.buttons.at(key)->isEnabled(), c.selected) << key;
        // Needs both conditions. The postprocessor row has a selected profile, but its save button
        // is hidden and must be disabled as well.
        EXPECT_EQ(dialog.save_fields_button->isEnabled(), c.selected && c.save_shown);
        // The package buttons do not depend on the category or the selection, so they stay usable
        // even on the empty nozzle row.
        EXPECT_TRUE(dialog.import_package_button->isEnabled());
        EXPECT_TRUE(dialog.export_package_button->isEnabled());
        if (!c.selected) {
            EXPECT_EQ(dialog.editor_title->text(), "Select a profile");
            EXPECT_TRUE(dialog.editors.empty());
        }
        // A postprocessor profile is selected here, but its schema is empty, so no editors are
        // built.
        if (dialog.current_category() == "postprocessor") {
            EXPECT_TRUE(dialog.editors.empty());
        }
    }

    // A profile of the same name stays selected across categories; else row 0.
    library.manager->save("process", "Shared", {{"name", "Shared"}});
    // The same name in two categories lets the switch below find a match. Both records go straight
    // to the manager, past the dialog.
    library.manager->save("material", "Shared", {{"name", "Shared"}});
    dialog.categories->setCurrentRow(3);
    // Makes the process list show the profile just saved before it is searched.
    dialog.refresh();
    const auto shared = dialog.items->findItems("Shared", Qt::MatchExactly);
    // Fatal because front() is called on the result; exactly one hit also shows that refresh did
    // not list the name twice.
    ASSERT_EQ(shared.size(), 1);
    dialog.items->setCurrentItem(shared.front());
    ASSERT_EQ(dialog.current_name(), "Shared");
    // Process to material: the name exists in both, so it stays selected although the list was
    // refilled.
    dialog.categories->setCurrentRow(2);
    EXPECT_EQ(dialog.current_name(), "Shared");
    EXPECT_EQ(dialog.editor_title->text(), "Shared — material");
    // Empties the right side only: form rows, editors and title go back to the state without a
    // selection, while the category and profile lists keep theirs.
    dialog.clear_editor();
    EXPECT_EQ(dialog.editor_form->rowCount(), 0);
    EXPECT_TRUE(dialog.editors.empty());
    EXPECT_EQ(dialog.editor_title->text(), "Select a profile");
    EXPECT_EQ(dialog.current_name(), "Shared");  // the lists stay as they are

    // The selected profile gone: refresh falls back to row 0, then to the cleared editor.
    library.manager->delete_("material", "Shared");
    // "Shared" no longer exists, so the selection cannot be kept by name and moves to the first
    // material, whose editors number 8, one for each material row of the field table.
    dialog.refresh();
    EXPECT_EQ(dialog.items->currentRow(), 0);
    EXPECT_EQ(dialog.current_name(), QString::fromStdString(library.manager->list_profiles("material").front()));
    EXPECT_EQ(dialog.editors.size(), 8u);
    for (const std::string& name : library.manager->list_profiles("material")) library.manager->delete_("material", name);
    // With no profile left there is no row 0 to fall back to: the name becomes empty, the editor
    // is cleared and saving is disabled.
    dialog.refresh();
    EXPECT_EQ(dialog.items->count(), 0);
    EXPECT_FALSE(dialog.current_name());
    EXPECT_TRUE(dialog.editors.empty());
    EXPECT_EQ(dialog.editor_title->text(), "Select a profile");
    EXPECT_FALSE(dialog.save_fields_button->isEnabled());
}

TEST(ProfileManagerDialog, AskNameTrimsAndRefusesControlCharacters) {
    Library library("names");
    ProfileManagerDialog dialog(*library.manager, "en");
    // The cases show that trimming comes before the character check: a tab at the end disappears
    // and gives "Mix", while the tab inside "a\tb" stays and warns. The bell at the end of
    // "bell\x07" is not trimmed, so it warns too. U+0085 and a slash inside the name are accepted.
    struct Case {
        std::optional<QString> entered;
        std::optional<QString> result;
        bool warning;
    } cases[] = {
        {std::nullopt, std::nullopt, false},                     // cancelled
        {QStringLiteral("   "), std::nullopt, false},            // blank
        {QStringLiteral("  Mix 1  "), QStringLiteral("Mix 1"), false},
        {QStringLiteral("Mix\t"), QStringLiteral("Mix"), false},  // trailing tab trimmed away
        {QStringLiteral("\x1fMix\u3000"), QStringLiteral("Mix"), false},
        {QStringLiteral("a\tb"), std::nullopt, true},
        {QStringLiteral("bell\x07"), std::nullopt, true},
        {QStringLiteral("del\x7f"), std::nullopt, true},
        {QString::fromUtf8("a\u0085b/Ж"), QString::fromUtf8("a\u0085b/Ж"), false},
    };
    for (const Case& c : cases) {
        QString seen_title, seen_initial;
        // Stands in for the input window. It refers to locals of this round, so every round
        // installs a new one before calling _ask_name.
        dialog.name_prompt = [&](QWidget* parent, const QString& title, const QString& initial) {
            EXPECT_EQ(parent, &dialog);
            seen_title = title;
            seen_initial = initial;
            return c.entered;
        };
        gui_test::BoxAnswer box;
        // Has to be armed before the call, because the warning box blocks until it is answered.
        // Cancelled and blank input expect no box, so nothing is armed for them.
        if (c.warning) gui_test::answer_next_box(QMessageBox::Ok, &box);
        EXPECT_EQ(dialog._ask_name("Rename", "old"), c.result) << c.entered.value_or("<none>").toStdString();
        // The title and the initial name reach the prompt unchanged; the warning box reuses the
        // same title.
        EXPECT_EQ(seen_title, "Rename");
        EXPECT_EQ(seen_initial, "old");
        if (c.warning) {
            EXPECT_TRUE(box.seen);
            EXPECT_EQ(box.title, "Rename");
            EXPECT_EQ(box.text, "The profile name contains invalid characters.");
        }
    }
}

// The window's profiles command runs the dialog on its library with the bar's choices, and the
// bar follows every change the dialog reports.
TEST(ProfileManagerDialog, WindowRunsItAndFollowsItsChanges) {
    main::MainWindow window;
    ui::ProfileBar* bar = gui_test::parts(window).toolbars.profile_bar;
    ASSERT_NE(bar, nullptr);
    QComboBox* printers = bar->controls.value("printer");
    // Fatal because value() gives a null pointer for an unknown key and the timer callback
    // dereferences the box.
    ASSERT_NE(printers, nullptr);
    bool seen = false;
    QTimer driver;
    // open_profiles() does not return while the dialog is open, so the checks run from this timer
    // inside the dialog's own event loop.
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        ProfileManagerDialog* dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ProfileManagerDialog*>(widget); d && d->isVisible()) dialog = d;
        // The dialog may not be on screen at the first ticks; the timer keeps polling until it is.
        if (!dialog) return;
        // Stopped before the checks so that they run once, even if something below processes
        // events.
        driver.stop();
        seen = true;
        // Compared by address: the dialog must work on the window's own manager and not on a copy,
        // or the save below would not be seen by the bar.
        EXPECT_EQ(&dialog->manager, window.services.manager.get());
        // Without a parent the dialog cannot ask the window for its language, so the next check
        // makes sure that it was given the right one.
        EXPECT_EQ(dialog->parentWidget(), nullptr);
        EXPECT_EQ(dialog->lang, window.language());
        EXPECT_EQ(dialog->selected_profiles.at("printer"), printers->currentText());
        EXPECT_EQ(dialog->selected_profiles.size(), 5u);
        // Saved behind the dialog's back, so the signal below is what tells the bar to reload its
        // choices.
        window.services.manager->save("printer", "Added while open", {{"name", "Added while open"}});
        emit dialog->changed();
        // findText() gives -1 when there is no match. The check runs right after the signal, so
        // the bar has to update before emit returns.
        EXPECT_GE(printers->findText("Added while open"), 0);
        // Ends the dialog's loop; without it open_profiles() would not come back and the test
        // would hang.
        dialog->reject();
    });
    driver.start();
    window.profiles().open_profiles();
    // The checks live in the callback, so a dialog that never appeared would otherwise pass
    // unnoticed.
    EXPECT_TRUE(seen);
}

// What the operator sees: the manager in both themes, with the three columns measured.
TEST(ProfileManagerDialog, ScreenshotsInBothThemes) {
    Library library("shots");
    // Relative to the working directory of the test run; save() does not create directories, so
    // this must come first.
    QDir().mkpath(QStringLiteral("artifacts"));
    for (const bool dark : {false, true}) {
        // The dialog has no parent window: the theme reaches it through the application's sheet.
        qApp->setStyleSheet(main::theme_style_sheet(dark, QDir(ui::icon_directory()).absolutePath()));
        ProfileManagerDialog dialog(*library.manager, "ru");
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QApplication::processEvents();
        // The lists sit directly in their column panels, so the parents are the columns to
        // measure; another container in between would change what is measured here.
        const QWidget* left = dialog.categories->parentWidget();
        const QWidget* middle = dialog.items->parentWidget();
        const QWidget* right = dialog.findChild<QWidget*>("profileEditorPanel");
        ASSERT_NE(right, nullptr);
        EXPECT_EQ(left->width(), 250);
        EXPECT_GE(middle->width(), 270);
        EXPECT_LE(middle->width(), 340);
        EXPECT_EQ(left->x(), 14);
        // QRect::right() is the last pixel inside, so 1 is added before the gap of 12. With x 14
        // and width 250, right() is 263 and the middle column starts at 276.
        EXPECT_EQ(middle->x(), left->geometry().right() + 1 + 12);
        EXPECT_EQ(right->x(), middle->geometry().right() + 1 + 12);
        // The right margin equals the left one of 14: in a dialog 1060 wide the panel ends at
        // 1046.
        EXPECT_EQ(right->geometry().right() + 1, dialog.width() - 14);
        EXPECT_GT(right->width(), middle->width());
        // Buttons of the action grid: create and duplicate side by side, rename below create.
        EXPECT_EQ(dialog.buttons.at("create")->y(), dialog.buttons.at("duplicate")->y());
        EXPECT_LT(dialog.buttons.at("create")->x(), dialog.buttons.at("duplicate")->x());
        EXPECT_EQ(dialog.buttons.at("create")->x(), dialog.buttons.at("rename")->x());
        EXPECT_GT(dialog.buttons.at("rename")->y(), dialog.buttons.at("create")->y());
        const QImage shot = dialog.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QStringLiteral("artifacts/profile_manager_") + (dark ? "dark" : "light") + ".png"));
        // The point (5, 5) lies inside the margin of 14, so it shows the dialog's own background.
        // It is scaled because the image is in device pixels while the layout is in logical ones.
        EXPECT_EQ(shot.pixelColor(QPoint(5, 5) * shot.devicePixelRatio()).name(), dark ? "#1f2227" : "#dcdcdc");
        // The sample takes the x of the button's centre but a y only 4 pixels below its top edge,
        // so it reads the fill and not the caption in the middle.
        const QPoint save_centre = dialog.save_fields_button->mapTo(&dialog, dialog.save_fields_button->rect().center());
        EXPECT_EQ(shot.pixelColor(QPoint(save_centre.x(), dialog.save_fields_button->mapTo(&dialog, QPoint(0, 4)).y()) *
                                  shot.devicePixelRatio()).name(),
                  dark ? "#42aaff" : "#75c3ff");
    }
    // The sheet belongs to the application, not to the dialog, so it would otherwise style the
    // widgets of later tests.
    qApp->setStyleSheet(QString());
}

// ---- Issue report ----

TEST(IssueReportDialog, OptionsStartWithModelsOffAndFollowTheBoxes) {
    // The order is part of the expectation, since the checks below address options by position: 0
    // is logs, 4 is gcode and 8 is models.
    const std::vector<std::string> keys = {"logs", "system", "project", "profiles", "gcode",
                                           "postprocessor", "screenshot", "history", "models"};
    // No parent to ask for a language, so the dialog falls back to Russian.
    IssueReportDialog dialog;
    EXPECT_EQ(dialog.lang, "ru");
    EXPECT_EQ(dialog.windowTitle(), "Сообщить о проблеме");
    EXPECT_EQ(dialog.size(), QSize(560, 620));
    ui::ProblemReportOptions options = dialog.selected();
    ASSERT_EQ(options.size(), 9u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(options[i].first, keys[i]);
        // Each option except models starts ticked, so for "models" the expected value is false.
        EXPECT_EQ(options[i].second, keys[i] != "models") << keys[i];
    }
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Save)->text(), "Создать архив");

    // Every box cleared, then models and logs ticked; a new call gives a new map.
    for (auto& [key, box] : dialog.options) box->setChecked(false);
    // The earlier result does not follow the boxes; it has to be fetched again after each change.
    options = dialog.selected();
    for (const auto& [key, on] : options) EXPECT_FALSE(on) << key;
    // Ticked in reverse order to show that the result keeps the order of the options and not that
    // of the clicks.
    dialog.options[8].second->setChecked(true);
    dialog.options[0].second->setChecked(true);
    options = dialog.selected();
    EXPECT_TRUE(options[0].second);
    EXPECT_TRUE(options[8].second);
    EXPECT_FALSE(options[4].second);

    // An English parent gives English texts; only the create button accepts.
    QWidget parent;
    // A plain QWidget has no such property, so this creates a dynamic one; the dialog reads the
    // language by property name and needs no particular parent class.
    parent.setProperty("language", "en");
    // Declared after its parent, so it is destroyed first and the parent does not try to delete an
    // object on the stack.
    IssueReportDialog english(&parent);
    EXPECT_EQ(english.lang, "en");
    EXPECT_EQ(english.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->text(), "Create archive");
    EXPECT_EQ(english.options[8].second->text(), "Source 2D/3D files (may be large)");
    // Queued before exec(), which blocks; the click is delivered once the dialog's event loop
    // runs.
    QTimer::singleShot(0, &english, [&english] {
        english.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(english.exec(), QDialog::Rejected);
    // The same dialog runs a second time, so the result of the first run must not stick.
    QTimer::singleShot(0, &english, [&english] {
        english.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
    EXPECT_EQ(english.exec(), QDialog::Accepted);
}

// The report dialog promises that no password or network credential goes into the archive: the
// profile records it copies carry no field of that sort.
TEST(IssueReportDialog, ProfilesTheArchiveCopiesHoldNoCredentials) {
    Library library("privacy");
    // Matches anywhere in a field name and in either case, so "Proxy_host" would be caught, and
    // "api_?key" covers both "apikey" and "api_key".
    const QRegularExpression secret(QStringLiteral("pass(word|wd)|token|secret|credential|api_?key|proxy"),
                                    QRegularExpression::CaseInsensitiveOption);
    // Counts the loaded records, so that an empty library cannot make the test pass without
    // checking anything.
    int records = 0;
    for (const char* category : {"printer", "nozzle", "material", "process", "postprocessor"}) {
        for (const std::string& name : library.manager->list_profiles(category)) {
            const json_io::Json record = library.manager->load(category, name);
            ++records;
            // Only the field names of the record are matched; its values are not looked at.
            for (const auto& [key, value] : record.items())
                EXPECT_FALSE(secret.match(QString::fromStdString(key)).hasMatch()) << category << "/" << name << ": " << key;
        }
    }
    EXPECT_GT(records, 5);
}

// ---- Analysis report ----

namespace {

// A parent with the window's optional members: language, a viewport and the map switch.
class MapParent : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QObject* viewport MEMBER viewport_object)

public:
    // Not owned. The MEMBER property above exposes it under the name "viewport", which is how a
    // dialog that does not know this class can reach it.
    QObject* viewport_object = nullptr;
    // Keeps each switch in order, so a test can check the number of calls as well as their values.
    std::vector<bool> calls;

    // Q_INVOKABLE makes the method callable by name through the meta-object; as a plain method it
    // could not be found by a dialog that sees only a QWidget.
    Q_INVOKABLE void set_overhang_map_enabled(bool enabled) { calls.push_back(enabled); }
};

}  // namespace

TEST(AnalysisReportDialog, SavesTxtWithByteOrderMarkAndReportsFailures) {
    const fs::path dir = gui_test::data_dir() / "analysis";
    fs::create_directories(dir);
    // Created without a parent, so the texts are Russian and the map button starts off. The line
    // break in the report lets the file check below see that it is stored as it is.
    AnalysisReportDialog dialog(QStringLiteral("Паспорт\nстрока"));
    EXPECT_EQ(dialog.windowTitle(), "Интеллектуальная подготовка");
    EXPECT_FALSE(dialog.overhang_button->isChecked());
    dialog.overhang_button->toggle();  // no parent: the button switches only itself
    EXPECT_TRUE(dialog.overhang_button->isChecked());

    // How the name is completed: a missing suffix is added, another one is replaced, and .txt is
    // kept in any case. For "a.b.log" only the last part goes, giving "a.b.txt".
    struct Case {
        const char* chosen;
        const char* saved;
    } cases[] = {{"x", "x.txt"}, {"x.TXT", "x.TXT"}, {"a.b.log", "a.b.txt"}, {"y.txt", "y.txt"}};
    for (const Case& c : cases) {
        const QString chosen = QString::fromStdString((dir / c.chosen).string());
        QString title, name, filter;
        // Replaces the file dialog and records what it would have shown; the references are to
        // locals of this round, so it is set again for each case.
        dialog.save_prompt = [&](QWidget*, const QString& t, const QString& n, const QString& f) {
            title = t;
            name = n;
            filter = f;
            return chosen;
        };
        gui_test::BoxAnswer box;
        // Armed before saving, because the confirmation box blocks _save_report() until it is
        // answered.
        gui_test::answer_next_box(QMessageBox::Ok, &box);
        dialog._save_report();
        const fs::path saved = dir / c.saved;
        // The three bytes are the UTF-8 byte order mark. A hex escape takes in every hex digit
        // that follows, which works here because the next character is Cyrillic; text starting
        // with A to F would need a split literal.
        EXPECT_EQ(read_bytes(saved), "\xEF\xBB\xBFПаспорт\nстрока") << c.chosen;
        EXPECT_EQ(title, "Сохранить отчёт");
        EXPECT_EQ(name, "murvane_analysis_report.txt");
        EXPECT_EQ(filter, "Текстовый отчёт (*.txt)");
        EXPECT_EQ(box.title, "Отчёт сохранён");
        // The box names the file really written, with the suffix added, and not the name that was
        // chosen.
        EXPECT_EQ(box.text, "Отчёт сохранён:\n" + QString::fromStdString(saved.string()));
    }
    // The suffix is settled before the file is opened, so no file under the bare name is left
    // behind.
    EXPECT_FALSE(fs::exists(dir / "x"));

    // Cancelled: nothing written, no box.
    dialog.save_prompt = [](QWidget*, const QString&, const QString&, const QString&) { return QString(); };
    // No answer is armed for this call: an empty path has to end the save quietly, and a box would
    // block the test.
    dialog._save_report();

    // A write that fails: the critical box, error on the line after the colon.
    dialog.save_prompt = [&](QWidget*, const QString&, const QString&, const QString&) {
        // The folder "missing" is not created here, so opening the file in it fails.
        return QString::fromStdString((dir / "missing" / "r").string());
    };
    gui_test::BoxAnswer failure;
    gui_test::answer_next_box(QMessageBox::Ok, &failure);
    dialog._save_report();
    EXPECT_EQ(failure.title, "Не удалось сохранить отчёт");
    // The reason after the line break is not fixed text, so only the prefix is compared, and the
    // length shows that some reason follows.
    EXPECT_TRUE(failure.text.startsWith("Не удалось сохранить отчёт:\n")) << failure.text.toStdString();
    EXPECT_GT(failure.text.size(), QString("Не удалось сохранить отчёт:\n").size());

    // An empty report is a file holding only the mark.
    AnalysisReportDialog empty;
    empty.save_prompt = [&](QWidget*, const QString&, const QString&, const QString&) {
        return QString::fromStdString((dir / "empty").string());
    };
    gui_test::answer_next_box(QMessageBox::Ok);
    empty._save_report();
    // Also shows that the mark is written regardless of the content.
    EXPECT_EQ(read_bytes(dir / "empty.txt"), "\xEF\xBB\xBF");
}

TEST(AnalysisReportDialog, OverhangButtonFollowsAndDrivesTheParent) {
    MapParent parent;
    parent.setProperty("language", "en");
    // Declared after the parent, so it is destroyed first; the parent only holds a plain pointer
    // to it.
    QObject viewport;
    // A dynamic property on a bare QObject is enough, as the dialog reads the map state by name.
    viewport.setProperty("overhang_map_enabled", true);
    parent.viewport_object = &viewport;
    AnalysisReportDialog dialog(QStringLiteral("r"), &parent);
    EXPECT_EQ(dialog.windowTitle(), "Intelligent preparation");
    EXPECT_EQ(dialog.overhang_button->text(), "Show overhang map");
    // The opening state comes from the viewport; the dialog without a parent above starts
    // unchecked.
    EXPECT_TRUE(dialog.overhang_button->isChecked());
    dialog.overhang_button->click();
    dialog.overhang_button->click();
    // Starting from on, the two clicks give off and then on. Exactly two entries also prove that
    // setting the opening state did not call the parent.
    EXPECT_EQ(parent.calls, (std::vector<bool>{false, true}));
    EXPECT_EQ(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->text(), "Save report");
}

// ---- Settings hub, help and about ----

namespace {

// Finds the hub on screen, or null if there is none. A closed hub may still exist as a hidden
// widget, so visibility is checked as well; the caller does not own the result.
ui::SettingsHubDialog* open_hub() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* hub = qobject_cast<ui::SettingsHubDialog*>(widget); hub && hub->isVisible()) return hub;
    return nullptr;
}

}  // namespace

TEST(SettingsHub, LanguageSwitchReopensTheHubInTheNewLanguage) {
    main::MainWindow window;
    // Reads the recorded events anew on every call, so the checks can compare the state before and
    // after each switch.
    const auto language_events = [&window] { return window.services.diagnostics->events("LANGUAGE_CHANGED"); };

    std::vector<QString> seen;  // title, combo text and hubs on screen of each hub shown
    // 0 while the first hub is expected, 1 once the language was switched and the reopened hub is
    // due.
    int step = 0;
    QTimer driver;
    driver.setInterval(10);
    // Each tick handles one hub: the first switches the language and so closes it, the next
    // records the reopened one and ends the run.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        ui::SettingsHubDialog* hub = open_hub();
        if (!hub) return;
        int visible = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<ui::SettingsHubDialog*>(widget) && widget->isVisible()) ++visible;
        // Recorded before anything is changed, for example "Application settings | English | 1".
        seen.push_back(hub->windowTitle() + " | " + hub->language_combo->currentText() + " | " + QString::number(visible));
        if (step == 0) {
            // Opening changed nothing; the active language calls nothing and the hub stays.
            EXPECT_TRUE(language_events().empty());
            // Choosing the language already in use must neither record an event nor close the hub.
            hub->language_combo->setCurrentText("Русский");
            EXPECT_TRUE(language_events().empty());
            EXPECT_TRUE(hub->isVisible());
            // The effects are checked right after this line, so recording the event and closing
            // the hub have to happen within the call.
            hub->language_combo->setCurrentText("English");
            EXPECT_EQ(language_events().size(), 1u);
            EXPECT_FALSE(hub->isVisible());
            EXPECT_EQ(hub->result(), QDialog::Accepted);
            // Makes the next tick take the other branch; otherwise it would run the Russian checks
            // on the English hub.
            ++step;
        } else {
            // Closes the reopened hub without another switch; the stopped timer is then the signal
            // the wait below looks for.
            hub->reject();
            driver.stop();
        }
    });
    driver.start();
    // Blocks while the first hub is open, so the driver has to be running before this call.
    window.open_app_settings();
    // The reopened hub runs from the event loop once the first has returned.
    EXPECT_TRUE(gui_test::wait_until([&] { return !driver.isActive(); }));
    EXPECT_EQ(window.language(), "en");
    const auto events = language_events();
    // Fatal because events[0] is read next. One event in total shows that reopening the hub did
    // not record a second switch.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields["source_value"], "English");  // the combo text, not the code
    // The window's own commands are retranslated too, not only the hub.
    EXPECT_EQ(window.commands().action("help")->text(), "Help");
    // Two entries mean that each hub was met by exactly one tick.
    ASSERT_EQ(seen.size(), 2u);
    // The trailing 1 is the number of hubs on screen; in the second entry it shows that the old
    // one was hidden before the new one appeared.
    EXPECT_EQ(seen[0], "Настройки программы | Русский | 1");
    EXPECT_EQ(seen[1], "Application settings | English | 1");
}

TEST(HelpAndAbout, DocumentsHoldTheRowsAndPiecesInBothLanguages) {
    // No rows give an empty string and no leftover markup, so the caller can place the result in a
    // table as it is.
    EXPECT_EQ(ui::help_shortcut_rows({}), "");
    // Rows are joined without separators or line breaks; the full documents below depend on this.
    EXPECT_EQ(ui::help_shortcut_rows({{"R", "Reset"}, {"Delete", "Del"}}),
              "<tr><td><b>R</b></td><td>Reset</td></tr><tr><td><b>Delete</b></td><td>Del</td></tr>");
    EXPECT_EQ(ui::about_item_list({"a;", "b."}), "<li>a;</li><li>b.</li>");

    // Compared character by character, so spacing and attribute quotes count. The key column is
    // the same in both languages and only the descriptions are translated.
    const QString help_en =
        "<h3>Keyboard shortcuts</h3><table cellspacing='8'>"
        "<tr><td><b>Ctrl+N</b></td><td>New project</td></tr>"
        "<tr><td><b>Ctrl+O</b></td><td>Open project</td></tr>"
        "<tr><td><b>Ctrl+S</b></td><td>Save project</td></tr>"
        "<tr><td><b>Ctrl+Shift+S</b></td><td>Save project as</td></tr>"
        "<tr><td><b>Ctrl+Z</b></td><td>Undo action</td></tr>"
        "<tr><td><b>Ctrl+Y / Ctrl+Shift+Z</b></td><td>Redo action</td></tr>"
        "<tr><td><b>R</b></td><td>Reset camera</td></tr>"
        "<tr><td><b>Delete</b></td><td>Delete selected model</td></tr></table>";
    const QString help_ru =
        "<h3>Быстрые клавиши</h3><table cellspacing='8'>"
        "<tr><td><b>Ctrl+N</b></td><td>Новый проект</td></tr>"
        "<tr><td><b>Ctrl+O</b></td><td>Открыть проект</td></tr>"
        "<tr><td><b>Ctrl+S</b></td><td>Сохранить проект</td></tr>"
        "<tr><td><b>Ctrl+Shift+S</b></td><td>Сохранить проект как</td></tr>"
        "<tr><td><b>Ctrl+Z</b></td><td>Отменить действие</td></tr>"
        "<tr><td><b>Ctrl+Y / Ctrl+Shift+Z</b></td><td>Повторить действие</td></tr>"
        "<tr><td><b>R</b></td><td>Сброс камеры</td></tr>"
        "<tr><td><b>Delete</b></td><td>Удалить выбранную модель</td></tr></table>";
    EXPECT_EQ(ui::help_html("en"), help_en);
    EXPECT_EQ(ui::help_html("ru"), help_ru);

    // The program name and three bold headings stay Russian in the English text as well. The
    // version number appears in both documents and in the check of the dialog text at the end, so
    // all three change together.
    const QString about_en =
        "<h2>Мурвейн</h2><p><b>Version: 1.303</b></p><p><b>Мурвейн</b> — an application for preparing 2D contours "
        "and 3D models for construction 3D printing.</p><p>Main capabilities:</p><ul>"
        "<li>placing models on the build plate;</li>"
        "<li>printer, nozzle, material, process and postprocessor profiles;</li>"
        "<li>geometry analysis and slicing;</li>"
        "<li>toolpath preview and G-code export;</li>"
        "<li>saving projects in the .ostv format.</li>"
        "</ul><p><b>Порядок работы.</b> Workflow: choose profiles, import a model, review diagnostics, place the "
        "model on the bed, slice it, review the G-code and only then send it to the printer.</p>"
        "<p><b>Проверки безопасности.</b> Safety: the application checks model geometry, the build area, layer "
        "support and toolpath parameters. A warning requires an operator review; a critical error blocks G-code "
        "creation.</p><p><b>Важно.</b> Limitations: calculations do not replace a test print, material calibration "
        "or a structural engineering calculation. Verify printer, nozzle and material profiles before production "
        "printing.</p><p>A project uses one geometry type at a time: either 2D contours or 3D models.</p>";
    const QString about_ru =
        "<h2>Мурвейн</h2><p><b>Версия: 1.303</b></p><p><b>Мурвейн</b> — программа подготовки 2D-контуров и "
        "3D-моделей к строительной 3D-печати.</p><p>Основные возможности:</p><ul>"
        "<li>размещение моделей на рабочем столе;</li>"
        "<li>профили принтера, сопла, материала, процесса и постпроцессора;</li>"
        "<li>анализ геометрии и нарезка;</li>"
        "<li>просмотр траекторий и экспорт G-code;</li>"
        "<li>сохранение проекта в собственном формате .ostv.</li>"
        "</ul><p><b>Порядок работы.</b> Порядок работы: выберите профили, импортируйте модель, проверьте "
        "диагностику, разместите модель на столе, выполните нарезку, просмотрите G-code и только затем "
        "передавайте его на принтер.</p><p><b>Проверки безопасности.</b> Безопасность: программа проверяет "
        "геометрию модели, рабочую область, опору слоёв и параметры траектории. Предупреждение требует проверки "
        "оператором; критическая ошибка блокирует создание G-code.</p><p><b>Важно.</b> Ограничения: расчёт не "
        "заменяет пробную печать, калибровку смеси и инженерный расчёт конструкции. Перед производственной "
        "печатью обязательно проверьте профиль принтера, сопла и материала.</p><p>В одном проекте используется "
        "один тип геометрии: либо 2D-контуры, либо 3D-модели.</p>";
    EXPECT_EQ(ui::about_html("en"), about_en);
    EXPECT_EQ(ui::about_html("ru"), about_ru);

    // The dialogs show them: eight table rows in the help view.
    ui::HelpDialog help("en");
    EXPECT_EQ(help.windowTitle(), "Help");
    // QTextEdit writes its own HTML, which is not the string it was given, so only the number of
    // rows and the order of two texts are checked.
    const QString shown = help.findChild<QTextEdit*>()->toHtml();
    EXPECT_EQ(shown.count("<tr>"), 8);
    // indexOf() gives -1 for a missing text, so a lost "Delete selected model" would fail here as
    // well.
    EXPECT_LT(shown.indexOf("Ctrl+N"), shown.indexOf("Delete selected model"));
    ui::AboutDialog about("ru");
    EXPECT_EQ(about.windowTitle(), "О программе");
    // The plain text is searched because the view may wrap the words in markup of its own.
    EXPECT_TRUE(about.findChild<QTextEdit*>()->toPlainText().contains("Версия: 1.303"));
}

#include "test_dialogs.moc"
