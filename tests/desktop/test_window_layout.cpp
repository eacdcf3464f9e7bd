// The window shell around the viewport: dock widths and centring, the log height, edge tabs,
// the workspace layouts, theme sheets, preferences and the language switch.
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fstream>

#include "document/project_document.h"
#include "units/project_controller.h"
#include "units/slice_controller.h"
#include "core/json_io.h"
#include "core/platform_paths.h"
#include "gui_test_support.h"
#include "units/diagnostics.h"
#include "units/dock_layout.h"
#include "units/language_switch.h"
#include "units/history_controller.h"
#include "units/import_controller.h"
#include "tests/desktop/scene_fixture.h"
#include "units/commands.h"
#include "window/main_window.h"
#include "units/file_list_handlers.h"
#include "units/preferences.h"
#include "units/print_order_ui.h"
#include "units/profile_transfer.h"
#include "core/profile_manager.h"
#include "units/theme.h"
#include "units/transform_sync.h"
#include "scene/viewport.h"
#include "units/workspaces.h"
#include "ui/common_widgets.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace fs = std::filesystem;
using namespace murvane;
using main::MainWindow;

namespace {

// Opened in binary mode so the bytes come back as stored, newlines included; the round-trip test
// compares the whole text. The second iterator is the end-of-stream one, and a file that cannot be
// opened gives an empty string instead of an exception, so the comparison in the test is what
// fails.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's former content. The parent folder must exist already, as an output stream
// does not create folders. The stream is closed when the function returns, so a preferences load
// or a window constructed right after it reads the complete text.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One pass can leave work behind: handling an event may post new ones, as a layout request does
// when it resizes children. Three passes let such follow-ups run before sizes and visibility are
// read. It waits for nothing else, so conditions that need time use wait_until instead.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Reads the caption from the custom title bar, not from windowTitle(), because the two are
// separate texts. A dock without a title bar widget or without that label gives a null string, so
// a comparison with an expected caption fails cleanly and does not crash.
QString dock_caption(QDockWidget* dock) {
    auto* label = dock->titleBarWidget() ? dock->titleBarWidget()->findChild<QLabel*>("dockTitleLabel") : nullptr;
    return label ? label->text() : QString();
}

// Every test starts and ends without a stored preferences file: the data folder is shared.
class Shell : public ::testing::Test {
protected:
    // The path the preferences code itself reads and writes, so a file placed here before a window
    // is constructed is picked up at its start.
    fs::path prefs() const { return gui_test::data_dir() / "settings" / "user_preferences.json"; }
    // The folder is made here because write_bytes does not make it. Removing a file that is not
    // there is no error, and the removal also covers a file left by a run that ended early.
    void SetUp() override {
        fs::create_directories(prefs().parent_path());
        fs::remove(prefs());
    }
    // The style sheet and the "darkTheme" property belong to the application, not to a window, so
    // they outlive the MainWindow of a test. Without this reset a test that ends in the dark theme
    // would hand it to the next one.
    void TearDown() override {
        fs::remove(prefs());
        qApp->setStyleSheet(QString());
        qApp->setProperty("darkTheme", false);
    }
    // Goes through the workspace bar as a user's click would, so the layout, captions and status
    // text follow from the bar's change. The events are then drained because docks reach their
    // final size and visibility only after the layout has run.
    void select(MainWindow& w, int index) {
        gui_test::parts(w).toolbars.workspace_bar->set_current_index(index);
        settle();
    }
};

}  // namespace

TEST(DockGeometry, SideWidthsFollowTheScreenWidth) {
    // Each limit is tested on both sides: 1600 is the first width that gets 300 and 430, 1599
    // falls to 285 and 400, and 1400 is the last that keeps those. Anything narrower gets 270 and
    // 360, with no smaller step even at 800.
    const struct {
        int screen, left, right;
    } cases[] = {{1920, 300, 430}, {1600, 300, 430}, {1599, 285, 400}, {1400, 285, 400}, {1399, 270, 360}, {800, 270, 360}};
    for (const auto& c : cases) {
        const auto widths = main::side_widths_for_screen(c.screen);
        EXPECT_EQ(widths.left, c.left) << c.screen;
        EXPECT_EQ(widths.right, c.right) << c.screen;
    }
}

TEST(DockGeometry, CentringKeepsMarginCapAndMinimum) {
    // The size is capped at 1600 by 950 and the rest is split evenly: (1920 - 1600) / 2 = 160 and
    // (1040 - 950) / 2 = 45.
    EXPECT_EQ(main::centred_window_geometry(QRect(0, 0, 1920, 1040), QSize(980, 620)), QRect(160, 45, 1600, 950));
    // A small screen: the minimum size wins, placed at the area's top-left corner.
    EXPECT_EQ(main::centred_window_geometry(QRect(10, 20, 900, 600), QSize(980, 620)), QRect(10, 20, 980, 620));
    // Below the cap a margin of 12 stays free on each side: 1280 - 24 = 1256 and 800 - 24 = 776.
    // Both are above the minimum of 980 by 620, so the margin holds.
    EXPECT_EQ(main::centred_window_geometry(QRect(0, 0, 1280, 800), QSize(980, 620)), QRect(12, 12, 1256, 776));
}

TEST(DockGeometry, LogHeightIsKeptOnlyInsideItsRange) {
    // The height on screen replaces the stored 200 only while the log is visible and between 120
    // and 360, both ends included. At 119 or 361 the stored value stays, and so it does for a
    // hidden log, even though 250 would be in range.
    const struct {
        int current;
        bool visible;
        int kept;
    } cases[] = {{119, true, 200}, {120, true, 120}, {360, true, 360}, {361, true, 200}, {250, false, 200}};
    for (const auto& c : cases) EXPECT_EQ(main::kept_log_height(200, c.visible, c.current), c.kept) << c.current;
    // A stored height of zero counts as none, so the default of 170 is used.
    EXPECT_EQ(main::kept_log_height(0, false, 0), 170);
}

TEST_F(Shell, StartLayoutCentresOnceAndFixesTheSideDocks) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    settle();
    // The flag shows that the first normalisation has already run from showing the window, without
    // a call by the test. The explicit call further down is therefore the second one.
    EXPECT_TRUE(w.docks().initial_layout_normalized());
    const QRect area = w.screen()->availableGeometry();
    // Expected widths come from the same function the window uses, fed with the screen the window
    // is on, so the test holds on any display size.
    const auto widths = main::side_widths_for_screen(area.width());
    EXPECT_EQ(gui_test::parts(w).left.left_dock->width(), widths.left);
    EXPECT_EQ(gui_test::parts(w).right.placement->width(), widths.right);
    // The scroll area is held two pixels narrower than its dock; a wider limit could push the dock
    // past its fixed width.
    EXPECT_EQ(gui_test::parts(w).left.left_scroll->maximumWidth(), widths.left - 2);
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 1);

    // A floating right dock comes back to its side; a second normalisation leaves the window.
    gui_test::parts(w).right.placement->setFloating(true);
    // Taken after the dock has been floated, so the size comparison below covers only what the
    // second normalisation does to the window.
    const QRect before = w.geometry();
    w.docks().normalize_window_and_docks();
    settle();
    EXPECT_FALSE(gui_test::parts(w).right.placement->isFloating());
    EXPECT_EQ(w.dockWidgetArea(gui_test::parts(w).right.placement), Qt::RightDockWidgetArea);
    EXPECT_EQ(w.geometry().size(), before.size());

    // Tabs never go negative on a tiny viewport.
    gui_test::parts(w).central.viewport->setMinimumSize(0, 0);
    // A 10 by 10 viewport is smaller than the tabs, so centring them would give negative
    // coordinates. The minimum size has to be lifted first, or the resize would be refused. The
    // positions are expected to stop at 0.
    gui_test::parts(w).central.viewport->resize(10, 10);
    w.docks().position_panel_tabs();
    EXPECT_EQ(gui_test::parts(w).central.left_edge_tab->pos(), QPoint(0, 0));
    EXPECT_EQ(gui_test::parts(w).central.bottom_edge_tab->pos(), QPoint(0, 0));
}

TEST_F(Shell, LogHeightSurvivesAResizeAndConnectionBarFollowsWidth) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    settle();
    w.docks().toggle_log_panel();
    settle();
    // Sets a height by hand inside the range that is kept. What the layout really granted is read
    // back as shown, because the dock may get a slightly different height than the 240 requested.
    w.resizeDocks({gui_test::parts(w).log.log_dock}, {240}, Qt::Vertical);
    settle();
    const int shown = gui_test::parts(w).log.log_dock->height();
    // Outside 120 to 360 the height would be replaced by the stored one, and the comparisons after
    // each resize would say nothing about keeping it. The test stops here in that case.
    ASSERT_GE(shown, 120);
    ASSERT_LE(shown, 360);
    // 1100 is the first width at which the connection label appears: it is hidden at 1099 and
    // shown at 1100 and 1300.
    for (int width : {1099, 1100, 1300}) {
        w.resize(width, 800);
        settle();
        // A minimum size could hold the window wider than asked, and then the label check would
        // test another width than the one named.
        ASSERT_EQ(w.width(), width);
        EXPECT_EQ(gui_test::parts(w).central.printer_workspace->com_label->isHidden(), width < 1100) << width;
        EXPECT_EQ(w.docks().log_dock_height(), shown);
        EXPECT_EQ(gui_test::parts(w).log.log_dock->height(), shown);
    }
    // The printer workspace applies the same rule on its own switch.
    w.resize(1099, 800);
    settle();
    select(w, 3);
    EXPECT_TRUE(gui_test::parts(w).central.printer_workspace->com_label->isHidden());
}

TEST_F(Shell, EdgeTabsPerWorkspaceAndToggles) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    settle();
    // Says which tabs a workspace offers once its docks are hidden. Prepare (1) offers all three,
    // analysis (0) none on the right, the printer page (3) only the log's, and workspaces 4 and 5
    // none at all.
    const struct {
        int workspace;
        bool left, right, bottom;
    } table[] = {{0, true, false, true}, {1, true, true, true},   {2, false, true, true},
                 {3, false, false, true}, {4, false, false, false}, {5, false, false, false}};
    for (const auto& row : table) {
        // The docks are hidden after the switch, not before it, since the switch itself shows and
        // hides docks. With all three hidden, a missing tab can only mean that the workspace does
        // not offer it.
        select(w, row.workspace);
        for (QDockWidget* dock : {gui_test::parts(w).left.left_dock, static_cast<QDockWidget*>(gui_test::parts(w).right.placement), gui_test::parts(w).log.log_dock})
            w.docks().hide_dock_panel(dock);
        settle();
        EXPECT_EQ(!gui_test::parts(w).central.left_edge_tab->isHidden(), row.left) << row.workspace;
        EXPECT_EQ(!gui_test::parts(w).central.right_edge_tab->isHidden(), row.right) << row.workspace;
        EXPECT_EQ(!gui_test::parts(w).central.bottom_edge_tab->isHidden(), row.bottom) << row.workspace;
        EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->left_panels_button->text(), ">");
        EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->log_panel_button->text(), "^");
    }
    // In prepare an edge tab brings its dock back and disappears; the hide button hides it again.
    select(w, 1);
    w.docks().hide_dock_panel(gui_test::parts(w).right.placement);
    settle();
    ASSERT_FALSE(gui_test::parts(w).central.right_edge_tab->isHidden());
    // The tab sits against the right edge of the viewport, with its left side 26 pixels in. A
    // viewport 800 wide would put it at x = 774.
    EXPECT_EQ(gui_test::parts(w).central.right_edge_tab->x(), gui_test::parts(w).central.viewport->width() - 26);
    QTest::mouseClick(gui_test::parts(w).central.right_edge_tab, Qt::LeftButton);
    settle();
    EXPECT_TRUE(gui_test::parts(w).right.placement->isVisible());
    EXPECT_TRUE(gui_test::parts(w).central.right_edge_tab->isHidden());
    // The arrows are mirrored between the sides: on the right button ">" goes with a shown dock,
    // while on the left button ">" went with a hidden one in the loop above.
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->right_panel_button->text(), ">");
    auto* hide = gui_test::parts(w).right.placement->titleBarWidget()->findChild<QPushButton*>("dockHideButton");
    ASSERT_NE(hide, nullptr);
    QTest::mouseClick(hide, Qt::LeftButton);
    settle();
    EXPECT_FALSE(gui_test::parts(w).right.placement->isVisible());
    EXPECT_FALSE(gui_test::parts(w).central.right_edge_tab->isHidden());
}

TEST_F(Shell, TitleBarsPutTheRightHideButtonFirst) {
    MainWindow w;
    // Collects object names in layout order, which is the left-to-right order for a horizontal
    // title bar. Items are taken as widgets without a check, so a spacer or nested layout in a
    // title bar would give a null pointer here.
    const auto order = [](QDockWidget* dock) {
        auto* layout = dock->titleBarWidget()->layout();
        QStringList names;
        for (int i = 0; i < layout->count(); ++i) names << layout->itemAt(i)->widget()->objectName();
        return names;
    };
    EXPECT_EQ(order(gui_test::parts(w).right.placement), (QStringList{"dockHideButton", "dockTitleLabel"}));
    EXPECT_EQ(order(gui_test::parts(w).left.left_dock), (QStringList{"dockTitleLabel", "dockHideButton"}));
    EXPECT_EQ(order(gui_test::parts(w).log.log_dock), (QStringList{"dockTitleLabel", "dockHideButton"}));
    // The analysis dock has a caption only. It cannot be hidden from its title bar; the workspace
    // decides whether it is shown.
    EXPECT_EQ(order(gui_test::parts(w).analysis.analysis_report_dock), (QStringList{"dockTitleLabel"}));
    EXPECT_EQ(dock_caption(gui_test::parts(w).left.left_dock), "Файлы проекта / Настройки");
    auto* hide = gui_test::parts(w).log.log_dock->titleBarWidget()->findChild<QPushButton*>("dockHideButton");
    EXPECT_EQ(hide->size(), QSize(28, 24));
    EXPECT_EQ(hide->text(), "v");
}

TEST_F(Shell, WorkspaceLayoutTable) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    settle();
    w.docks().toggle_log_panel();  // the log is left alone by every workspace but calibration
    // Each row is the full expected state after switching to that workspace, so a switch that
    // forgets to undo something from the row before shows up as a failure. The row order matters
    // for the log: calibration (4) hides it, and 5 comes after 4. Captions and status texts are
    // Russian because the window starts in that language.
    const struct {
        int workspace;
        int page;
        bool placement, analysis_dock, profile_bar, slice, analysis_button, printer_mode, project_section,
            intelligent, model_groups, gcode_group, editor;
        const char* left_caption;
        const char* right_caption;
        const char* status;
    } table[] = {
        {0, 0, false, true, false, false, true, false, false, true, true, false, false, "Настройки", "Размещение", "Подготовка"},
        {1, 0, true, false, true, true, false, false, true, false, true, false, false, "Файлы проекта / Настройки", "Размещение", "Подготовка"},
        {2, 0, true, false, false, false, false, false, true, false, false, true, true, "Файлы проекта / Настройки", "Траектория", "Траектория"},
        {3, 1, false, false, false, false, false, true, true, false, false, false, false, "Файлы проекта / Настройки", "Размещение", "Управление принтером"},
        {4, 2, false, false, false, false, false, false, true, false, false, false, false, "Файлы проекта / Настройки", "Размещение", "Калибровка печати"},
        {5, 3, false, false, false, false, false, false, true, false, false, false, false, "Файлы проекта / Настройки", "Размещение", "Проекты"},
    };
    for (const auto& row : table) {
        select(w, row.workspace);
        SCOPED_TRACE(row.workspace);
        EXPECT_EQ(gui_test::parts(w).central.central_stack->currentIndex(), row.page);
        EXPECT_EQ(gui_test::parts(w).right.placement->isVisible(), row.placement);
        EXPECT_EQ(gui_test::parts(w).analysis.analysis_report_dock->isVisible(), row.analysis_dock);
        // The width is compared only where the dock is shown; a hidden dock need not have been
        // laid out.
        if (row.analysis_dock) {
            EXPECT_EQ(gui_test::parts(w).analysis.analysis_report_dock->width(), 430);
        }
        EXPECT_EQ(gui_test::parts(w).toolbars.profile_bar->isVisible(), row.profile_bar);
        // isHidden() tells whether the widget itself was hidden, while isVisible() also needs all
        // parents shown. The slice button is checked this way because the profile bar around it is
        // hidden in most rows, and isVisible() would then be false whatever the button's own state
        // is.
        EXPECT_EQ(!gui_test::parts(w).toolbars.profile_bar->slice_button->isHidden(), row.slice);
        EXPECT_TRUE(gui_test::parts(w).toolbars.profile_bar->export_button->isHidden());
        EXPECT_EQ(!gui_test::parts(w).toolbars.command_bar->analysis_action_button->isHidden(), row.analysis_button);
        EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->compact(), row.printer_mode);
        // The file button goes together with the compact workspace bar: both change only for the
        // printer page.
        EXPECT_EQ(gui_test::parts(w).toolbars.command_bar->file_button->isHidden(), row.printer_mode);
        EXPECT_EQ(!gui_test::parts(w).left.project_section_panel->isHidden(), row.project_section);
        // The analysis workspace shows the adaptive rows of the mesh page alone.
        EXPECT_EQ(!gui_test::parts(w).left.settings->settings_rows.value("adaptive_layer_enabled")->isHidden(), row.intelligent);
        // The counterpart of the adaptive row: an ordinary setting such as the wall count is
        // hidden exactly when the adaptive rows stand alone, and must come back on leaving
        // analysis.
        EXPECT_EQ(!gui_test::parts(w).left.settings->settings_rows.value("wall_count")->isHidden(), !row.intelligent);
        EXPECT_EQ(!gui_test::parts(w).right.placement->model_group->isHidden(), row.model_groups);
        EXPECT_EQ(!gui_test::parts(w).right.placement->gcode_group->isHidden(), row.gcode_group);
        EXPECT_TRUE(gui_test::parts(w).right.placement->printer_control_group->isHidden());
        EXPECT_EQ(gui_test::parts(w).editor.gcode_editor_dock->isVisible(), row.editor);
        EXPECT_EQ(dock_caption(gui_test::parts(w).left.left_dock), row.left_caption);
        EXPECT_EQ(dock_caption(gui_test::parts(w).right.placement), row.right_caption);
        EXPECT_EQ(w.statusBar()->currentMessage(), row.status);
        // The combo in the profile bar has its own numbering and does not follow the workspace
        // index: toolpath is entry 1, and the other five workspaces leave it at 0.
        EXPECT_EQ(gui_test::parts(w).toolbars.profile_bar->workspace->currentIndex(), row.workspace == 2 ? 1 : 0);
        // Rows 0 to 3 keep the log that was opened before the loop. Row 4 hides it, and row 5
        // finds it hidden already.
        EXPECT_EQ(gui_test::parts(w).log.log_dock->isVisible(), row.workspace < 4);
    }
    // Calibration hid the log; leaving it does not bring the log back.
    select(w, 1);
    EXPECT_FALSE(gui_test::parts(w).log.log_dock->isVisible());
    // English: the project page keeps its Russian status text.
    w.language_switch().change_language("English");
    select(w, 5);
    // The switch to English came before this page was opened, so the Russian text is what the page
    // sets, not a leftover from before.
    EXPECT_EQ(w.statusBar()->currentMessage(), "Проекты");
    select(w, 4);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Print calibration");
}

TEST_F(Shell, LeftDockIsSavedAndRestoredAcrossCleanWorkspaces) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    settle();
    // Hidden by the user in prepare stays hidden after a stay in toolpath.
    w.docks().hide_dock_panel(gui_test::parts(w).left.left_dock);
    // Toolpath has a left dock of its own right, yet the user's choice must win: the saved state
    // is hidden, so nothing brings the dock back here or on the return to prepare.
    select(w, 2);
    EXPECT_FALSE(gui_test::parts(w).left.left_dock->isVisible());
    select(w, 1);
    EXPECT_FALSE(gui_test::parts(w).left.left_dock->isVisible());
    // The printer switch shows the dock before the layout saves it: it comes back shown.
    select(w, 3);
    // In the printer workspace the dock is out of sight even though the state saved for it is now
    // "shown". The return to prepare below makes that saved state visible.
    EXPECT_FALSE(gui_test::parts(w).left.left_dock->isVisible());
    // The printer switch also turns the settings to their second page.
    EXPECT_EQ(gui_test::parts(w).left.settings->tabs->currentIndex(), 1);
    select(w, 1);
    EXPECT_TRUE(gui_test::parts(w).left.left_dock->isVisible());
    // Shown in prepare, then several clean workspaces, then analysis: shown once more.
    select(w, 2);
    // Two workspaces without the left dock follow each other. Going from 3 to 5 must not save the
    // dock's present hidden state over the one saved on entering 3, or the step to analysis would
    // leave it hidden.
    select(w, 3);
    select(w, 5);
    EXPECT_TRUE(gui_test::parts(w).left.project_files->isHidden());
    select(w, 0);
    EXPECT_TRUE(gui_test::parts(w).left.left_dock->isVisible());
    EXPECT_EQ(dock_caption(gui_test::parts(w).left.left_dock), "Настройки");
}

TEST_F(Shell, ThemeSheetsAndTheComboStayInStep) {
    // The sheet is built from the theme flag and an icon folder alone, so it can be checked before
    // a window exists. The folder is put into the image addresses as given.
    const QString light = main::theme_style_sheet(false, "/icons");
    const QString dark = main::theme_style_sheet(true, "/icons");
    // Counts the openings of rule blocks. A rule added to or taken from a theme changes the
    // number, so these two have to be updated along with the sheet.
    EXPECT_EQ(light.count(QStringLiteral(" {\n")), 80);
    EXPECT_EQ(dark.count(QStringLiteral(" {\n")), 75);  // five light-only card rules
    EXPECT_TRUE(light.startsWith("* {\n    font-family: \"Segoe UI\", \"Arial\";\n    font-size: 12px;\n}\n"));
    EXPECT_TRUE(light.contains("image: url(/icons/checkbox_check_light.svg);"));
    EXPECT_TRUE(dark.contains("image: url(/icons/spin_down_dark.svg);"));
    EXPECT_FALSE(dark.contains("QToolBar#profileBar"));
    // The whole border of a tab comes before its bottom side.
    const qsizetype tab = light.indexOf("QTabBar::tab {");
    // In a style sheet a later declaration overrides an earlier one, and "border" sets all four
    // sides. If "border-bottom: 0" came first, the full border would draw the bottom line again.
    EXPECT_LT(light.indexOf("border: 1px solid #B8BDC3;", tab), light.indexOf("border-bottom: 0;", tab));

    MainWindow w;
    auto* combo = gui_test::parts(w).toolbars.profile_bar->theme;
    // Later checks are relative to this count, so theme events written while the window was
    // starting do not matter.
    const auto before = w.services.diagnostics->events("THEME_CHANGED").size();
    combo->setCurrentIndex(1);
    // Three things have to change together: the window's own flag, the application property and
    // the application style sheet.
    EXPECT_TRUE(w.dark());
    EXPECT_TRUE(qApp->property("darkTheme").toBool());
    EXPECT_TRUE(qApp->styleSheet().contains("background: #1F2227;"));
    const QString icons = ui::icon_directory();
    EXPECT_TRUE(qApp->styleSheet().contains("url(" + icons + "/combo_down_dark.svg)"));
    auto events = w.services.diagnostics->events("THEME_CHANGED");
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().fields["theme"], "dark");
    // The workspace tabs take the theme's icons too (a language switch alone would not).
    const auto image = [](const QIcon& icon) { return icon.pixmap(18, 18).toImage(); };
    // Icons are compared by their rendered pixels at 18 by 18, since QIcon has no equality
    // operator. The second check, against the light icon, rules out that both themes simply draw
    // the same picture.
    EXPECT_EQ(image(gui_test::parts(w).toolbars.workspace_bar->toolpath_button->icon()), image(ui::unified_icon("layers", true)));
    EXPECT_NE(image(gui_test::parts(w).toolbars.workspace_bar->toolpath_button->icon()), image(ui::unified_icon("layers", false)));
    // The menu action moves the combo back without a second theme change.
    w.commands().action("theme")->trigger();
    EXPECT_FALSE(w.dark());
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(w.services.diagnostics->events("THEME_CHANGED").size(), before + 2);
}

TEST_F(Shell, PreferencesRoundTripInFileOrder) {
    // The selected names in these four categories depend on the installed library, so their lines
    // are built from the window's own combos. The list follows the order in which the file holds
    // them, after the printer and before the language.
    std::string others;
    {
        // The first window lives only in this block. It is destroyed before the second one is
        // built, so what the second window shows can come only from the file.
        MainWindow w;
        for (const char* category : {"postprocessor", "nozzle", "material", "process"})
            others += std::string("  \"") + category + "\": \"" +
                      gui_test::parts(w).toolbars.profile_bar->controls.value(category)->currentText().toStdString() + "\",\n";
        // The entry is added to the combo first, because setCurrentText() on a combo that is not
        // editable selects only a text already in the list. The Cyrillic name also checks that the
        // file holds plain UTF-8 and not escape sequences.
        gui_test::parts(w).toolbars.profile_bar->controls.value("printer")->addItem("Принтер А");
        gui_test::parts(w).toolbars.profile_bar->controls.value("printer")->setCurrentText("Принтер А");
        w.language_switch().change_language("English");
        w.theme().apply_theme(true);
        gui_test::parts(w).left.settings->recovery_interval->setValue(25);
        gui_test::parts(w).right.placement->placement_distance->setValue(75.5);
        gui_test::parts(w).right.placement->placement_mode_combo->setCurrentIndex(1);
        // The printer page hides both side docks, which is why the file is expected to hold
        // workspace 3 with left_visible and right_visible false.
        select(w, 3);
        w.preferences().save_user_preferences();
    }
    const std::string text = read_bytes(prefs());
    // A comparison of the whole text fixes the key order, the indent of two spaces, the number
    // formats (75.5 but 25) and the missing newline at the end. A new preference has to be added
    // here at its exact place.
    EXPECT_EQ(text,
              "{\n  \"printer\": \"Принтер А\",\n" + others + "  \"language\": \"en\",\n  \"theme\": \"dark\",\n"
              "  \"workspace\": 3,\n  \"workspace_layout_version\": 2,\n  \"left_visible\": false,\n"
              "  \"right_visible\": false,\n  \"placement_distance\": 75.5,\n  \"placement_mode\": \"side\",\n"
              "  \"recovery_interval_minutes\": 25,\n  \"mesh_memory_limit_mb\": 2048,\n"
              "  \"postprocessor_timeout_seconds\": 60,\n  \"postprocessor_output_limit_kb\": 512\n}");

    MainWindow w;
    EXPECT_EQ(w.language(), "en");
    EXPECT_TRUE(w.dark());
    EXPECT_EQ(gui_test::parts(w).toolbars.profile_bar->theme->currentIndex(), 1);
    // The file says workspace 3 with both docks hidden, yet the window opens in prepare with both
    // shown. These stored values are written but do not steer the start.
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 1);
    // This window is never shown, so isVisible() would be false for each dock. isHidden() reports
    // the dock's own state and works without show().
    EXPECT_FALSE(gui_test::parts(w).left.left_dock->isHidden());
    EXPECT_FALSE(gui_test::parts(w).right.placement->isHidden());
    EXPECT_EQ(gui_test::parts(w).left.settings->recovery_interval->value(), 25);
    EXPECT_DOUBLE_EQ(gui_test::parts(w).right.placement->placement_distance->value(), 75.5);
    EXPECT_EQ(gui_test::parts(w).right.placement->placement_mode(), "side");

    // A write that cannot happen is dropped quietly; the window goes on.
    fs::remove_all(prefs().parent_path());
    EXPECT_NO_THROW(w.preferences().save_user_preferences());
    EXPECT_FALSE(fs::exists(prefs()));
    // The folder was taken away to make the write fail. It is put back because the data folder is
    // shared with other tests.
    fs::create_directories(prefs().parent_path());
}

TEST_F(Shell, PreferencesClampAndStopAtTheFirstBadValue) {
    MainWindow w;
    auto& s = *gui_test::parts(w).left.settings;
    // A key that is missing gives its default, not the value from the row before: row one leaves
    // the memory limit at 256, and row two, which does not name it, expects 2048 again. Limits
    // seen here are 5 to 60 for recovery, from 256 for memory, up to 600 for the timeout and 64 to
    // 16384 for output. Text with blanks is read as a number, and 12.9 loses its fraction and
    // gives 12.
    const struct {
        const char* json;
        int recovery, memory, timeout, output;
    } cases[] = {
        {R"({"recovery_interval_minutes": 0, "mesh_memory_limit_mb": 100})", 5, 256, 60, 512},
        {R"({"recovery_interval_minutes": 120, "postprocessor_output_limit_kb": 100000})", 60, 2048, 60, 16384},
        {R"({"recovery_interval_minutes": " 15 ", "postprocessor_timeout_seconds": 1000})", 15, 2048, 600, 512},
        {R"({"recovery_interval_minutes": 12.9, "postprocessor_output_limit_kb": 10})", 12, 2048, 60, 64},
    };
    for (const auto& c : cases) {
        write_bytes(prefs(), c.json);
        // Loading is repeated on the same running window, so each row also proves that a load does
        // not build on what the last one left in the fields.
        w.preferences().load_user_preferences();
        EXPECT_EQ(s.recovery_interval->value(), c.recovery) << c.json;
        EXPECT_EQ(s.mesh_memory_limit_mb->value(), c.memory) << c.json;
        EXPECT_EQ(s.postprocessor_timeout_seconds->value(), c.timeout) << c.json;
        EXPECT_EQ(s.postprocessor_output_limit_kb->value(), c.output) << c.json;
    }

    // Letters as a limit: the theme before it applies, nothing after it, and the closing switch
    // gets the untouched "Русский".
    s.mesh_memory_limit_mb->setValue(4096);
    // 50.0 and the 4096 above differ both from the defaults and from the file's 10.0 and 300, so a
    // field that was touched by the broken load would show it.
    gui_test::parts(w).right.placement->placement_distance->setValue(50.0);
    const auto before = w.services.diagnostics->events("LANGUAGE_CHANGED").size();
    write_bytes(prefs(), R"({"language": "en", "theme": "dark", "recovery_interval_minutes": "abc",
                             "mesh_memory_limit_mb": 300, "placement_distance": 10.0})");
    w.preferences().load_user_preferences();
    // The theme stands before the bad value and is therefore applied to the window, while the
    // combo checked below still shows entry 0: setting the combos belongs to the part that is no
    // longer reached.
    EXPECT_TRUE(w.dark());
    EXPECT_EQ(s.mesh_memory_limit_mb->value(), 4096);
    EXPECT_DOUBLE_EQ(gui_test::parts(w).right.placement->placement_distance->value(), 50.0);
    EXPECT_EQ(gui_test::parts(w).toolbars.profile_bar->theme->currentIndex(), 0);
    // The file asks for "en", but the closing switch takes its language from the combo, which
    // still shows the Russian entry. The event's source_value below confirms where the language
    // came from.
    EXPECT_EQ(w.language(), "ru");
    auto events = w.services.diagnostics->events("LANGUAGE_CHANGED");
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().fields["source_value"], "Русский");

    // A byte-order mark makes the file unreadable; odd language and theme values load as defaults.
    w.set_dark(false);
    // The escape \xBF ends at the brace because that is not a hex digit; a letter from a to f in
    // its place would be read as part of the escape.
    write_bytes(prefs(), "\xEF\xBB\xBF{\"theme\": \"dark\", \"recovery_interval_minutes\": 30}");
    w.preferences().load_user_preferences();
    EXPECT_FALSE(w.dark());
    // Neither value may arrive: the window stays light and the interval does not become 30,
    // although the text after the mark is valid JSON.
    EXPECT_NE(s.recovery_interval->value(), 30);
    write_bytes(prefs(), R"({"language": "de", "theme": "Dark", "placement_mode": "nowhere"})");
    gui_test::parts(w).right.placement->placement_mode_combo->setCurrentIndex(2);
    w.preferences().load_user_preferences();
    EXPECT_EQ(w.language(), "ru");
    // The theme name is compared with its case, so "Dark" is not "dark" and gives the light theme.
    EXPECT_FALSE(w.dark());
    EXPECT_EQ(gui_test::parts(w).right.placement->placement_mode(), "print_order");
}

TEST_F(Shell, StoredEnglishGivesAnEnglishWindowWithOneLanguageEvent) {
    // Written before the window is constructed, because the constructor is what loads it.
    write_bytes(prefs(), R"({"language": "en", "workspace": 3, "left_visible": false, "right_visible": false})");
    MainWindow w;
    const auto events = w.services.diagnostics->events("LANGUAGE_CHANGED");
    // One event means the start goes to English in a single switch, with no Russian one recorded
    // before it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields["language"], "en");
    // The switch records both the language code and the caption it was given: the caption
    // "English" leads to the code "en".
    EXPECT_EQ(events[0].fields["source_value"], "English");
    EXPECT_EQ(gui_test::parts(w).toolbars.profile_bar->language->currentText(), "English");
    EXPECT_EQ(w.windowTitle(), "Murvane");
    EXPECT_EQ(gui_test::parts(w).left.left_dock->windowTitle(), "Project files / Settings");
    EXPECT_EQ(dock_caption(gui_test::parts(w).left.left_dock), "Project files / Settings");
    EXPECT_EQ(dock_caption(gui_test::parts(w).right.placement), "Placement");
    EXPECT_EQ(dock_caption(gui_test::parts(w).log.log_dock), "Log");
    EXPECT_EQ(w.commands().action("open_project")->text(), "Open project");
    // The stored workspace 3 and the hidden docks have no effect here either: status, workspace
    // index and docks are those of prepare.
    EXPECT_EQ(w.statusBar()->currentMessage(), "Preparation");
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 1);
    EXPECT_FALSE(gui_test::parts(w).left.left_dock->isHidden());
    EXPECT_FALSE(gui_test::parts(w).right.placement->isHidden());

    // Switching to the language in force runs again: a new event and new actions.
    QAction* old_action = w.commands().action("open_project");
    // The argument is matched against captions, as the source_value above shows. The code "en" is
    // not the caption "English", so the window ends up in Russian.
    w.language_switch().change_language("en");
    EXPECT_EQ(w.language(), "ru");
    // Only the two addresses are compared. The old action may be gone after the switch, so
    // old_action must not be dereferenced here; other code has to ask commands() for an action
    // again after a language change.
    EXPECT_NE(w.commands().action("open_project"), old_action);
    EXPECT_EQ(w.services.diagnostics->events("LANGUAGE_CHANGED").size(), 2u);
    // A switch in a running window ends with the plain ready text, unlike the start, which leaves
    // the workspace's own text in the status bar.
    EXPECT_EQ(w.statusBar()->currentMessage(), "Готово");
}

TEST_F(Shell, RecentProjectsAndMissingProjectWarning) {
    MainWindow w;
    QStringList paths;
    // 25 paths go in and the first 20 stay, so /p/0 remains at the front and /p/20 to /p/24 are
    // dropped.
    for (int i = 0; i < 25; ++i) paths << QStringLiteral("/p/%1.ostv").arg(i);
    w.workspaces().sync_recent_projects_from_workspace(paths);
    EXPECT_EQ(w.project().recent_projects().size(), 20);
    EXPECT_EQ(w.project().recent_projects().front(), "/p/0.ostv");

    select(w, 5);
    gui_test::BoxAnswer box;
    // The answer has to be prepared before the call, as the warning is a modal box and the call
    // does not return until it is closed.
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    w.workspaces().project_workspace_open_path((gui_test::data_dir() / "gone.ostv").c_str());
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Открыть проект");
    EXPECT_EQ(box.text, "Файл проекта не найден. Запись можно удалить из списка недавних проектов.");
    // A project that cannot be opened leaves the user on the projects page, while starting a new
    // project moves on to prepare.
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 5);
    w.workspaces().project_workspace_new();
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 1);
}

namespace {

// Widget coordinates are logical, but the grabbed picture has device pixels, so the point is
// mapped to the window and then scaled. With a ratio of 2, the point (6, 10) of a widget at (100,
// 50) is read at (212, 120). The widget must be a descendant of the window, which mapTo()
// requires.
QColor pixel_of(const QImage& picture, MainWindow& w, QWidget* widget, QPoint inside) {
    const QPoint at = widget->mapTo(&w, inside) * picture.devicePixelRatio();
    return picture.pixelColor(at);
}

// Allows a difference of up to 3 in each channel, to absorb small rendering differences. For
// #DCDCDC, which is 220 in each channel, values from 217 to 223 pass. Transparency is not
// compared.
bool near(const QColor& a, const char* hex) {
    const QColor b(QString::fromLatin1(hex));
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

}  // namespace

TEST_F(Shell, WorkspaceScreenshotsInBothThemes) {
    // The pictures go next to the test program, so they can be looked at after a run. Their names
    // are fixed, and a new run overwrites the old ones.
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    settle();
    const struct {
        int workspace;
        const char* name;
    } pages[] = {{1, "prepare"}, {0, "analysis"}, {2, "toolpath"}, {3, "printer"}};
    for (bool dark : {false, true}) {
        // Applied to the same window, so the second round also shows that a theme change reaches
        // pages that were already painted in the other theme.
        w.theme().apply_theme(dark);
        for (const auto& page : pages) {
            select(w, page.workspace);
            SCOPED_TRACE(std::string(page.name) + (dark ? " dark" : " light"));
            // Window ground: an empty part of a page or dock body.
            QWidget* ground = page.workspace == 3   ? static_cast<QWidget*>(gui_test::parts(w).central.printer_workspace)
                              : page.workspace == 2 ? static_cast<QWidget*>(gui_test::parts(w).editor.gcode_editor_dock)
                                                    : gui_test::parts(w).left.left_scroll->viewport();
            // The printer page is full of cards: its outer margin shows the ground.
            const auto spot = [&] {
                // The point is worked out again on each call, because the widget's size can still
                // change while the page is being laid out. A point computed once could land on a
                // different spot of the final page.
                return page.workspace == 3 ? QPoint(3, ground->height() / 2)
                                           : QPoint(ground->width() / 2, ground->height() / 2);
            };
            // The buttons are stored in workspace order, so the workspace number serves as the
            // index.
            QPushButton* tab = gui_test::parts(w).toolbars.workspace_bar->buttons[static_cast<std::size_t>(page.workspace)];
            const char* ground_expected = dark ? "#1F2227" : "#DCDCDC";
            const char* tab_expected = dark ? "#42AAFF" : "#75C3FF";
            // The page is read once the switch has been laid out and painted.
            QImage picture;
            // Grabs a new picture on each attempt until ground, tab and, for analysis, the dock
            // width are right. The last picture stays in the outer variable, so saving and
            // checking below use the same image. A timeout is only an EXPECT failure, which means
            // the picture that went wrong is still saved.
            EXPECT_TRUE(gui_test::wait_until([&] {
                picture = w.grab().toImage();
                return !picture.isNull() && near(pixel_of(picture, w, ground, spot()), ground_expected) &&
                       near(pixel_of(picture, w, tab, QPoint(6, tab->height() / 2)), tab_expected) &&
                       (page.workspace != 0 || gui_test::parts(w).analysis.analysis_report_dock->width() == 430);
            }));
            ASSERT_FALSE(picture.isNull());
            EXPECT_TRUE(picture.save(QString::fromStdString(
                (dir / (std::string("workspace_") + page.name + (dark ? "_dark" : "_light") + ".png")).string())));

            // The same colours are checked once more on the kept picture, because the wait reports
            // only true or false, and these messages name the colour that was found.
            const QColor ground_colour = pixel_of(picture, w, ground, spot());
            EXPECT_TRUE(near(ground_colour, ground_expected)) << ground_colour.name().toStdString();

            // The expected tab colour is the one for the chosen tab, so a tab that is not checked
            // would make the colour test meaningless.
            ASSERT_TRUE(tab->isChecked());
            const QColor tab_colour = pixel_of(picture, w, tab, QPoint(6, tab->height() / 2));
            EXPECT_TRUE(near(tab_colour, tab_expected)) << tab_colour.name().toStdString();

            EXPECT_EQ(gui_test::parts(w).toolbars.profile_bar->isVisible(), page.workspace == 1);
            if (page.workspace == 0) {
                EXPECT_EQ(gui_test::parts(w).analysis.analysis_report_dock->width(), 430);
            }
        }
    }
}

namespace {

// Counts the bed updates the viewport receives.
struct BedCounter : QObject {
    int count = 0;
    // Qt sends this event when a dynamic property is changed through setProperty(), which makes it
    // a way to see bed updates without touching the viewport. The type is tested before the cast,
    // since only this kind of event has a property name. Returning false passes the event on, so
    // the viewport behaves as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "workspace")
            ++count;
        return false;
    }
};

}  // namespace

TEST_F(Shell, ProfileTransferTable) {
    MainWindow w;
    auto& manager = *w.services.manager;
    auto& s = *gui_test::parts(w).left.settings;
    auto* bar = gui_test::parts(w).toolbars.profile_bar;
    BedCounter bed;
    // Watches one field that the transfer fills. Since the transfer blocks the fields' signals,
    // the spy should stay empty even when the value changes.
    QSignalSpy x_changed(s.workspace_x, &QDoubleSpinBox::valueChanged);
    // Only the selection is counted: the refill applies the previous choice first.
    const auto select_profile = [&](const char* category, const char* name, const json_io::Json& record,
                                    int origin = -1) {
        // The record must be in the library before the refill, or the combo would not list its
        // name. The origin is set after the refill, because the refill applies the previous
        // profile and could overwrite it.
        manager.save(category, name, record);
        w.profiles().refresh_profile_controls();
        if (origin >= 0) s.zero_origin->setCurrentIndex(origin);
        // Both counters are cleared after the refill, and the filter is installed only around the
        // selection itself. What they show afterwards belongs to this one profile.
        bed.count = 0;
        x_changed.clear();
        gui_test::parts(w).central.viewport->installEventFilter(&bed);
        // This is the step under test: the changed text makes the profile bar's handler look up
        // the record and copy it into the settings.
        bar->controls.value(category)->setCurrentText(QString::fromUtf8(name));
        gui_test::parts(w).central.viewport->removeEventFilter(&bed);
    };

    select_profile("printer", "Тест принтер",
                   {{"workspace_x_mm", 60000}, {"workspace_y_mm", 1200.5}, {"safe_z_mm", 50.0}, {"controller", "grbl"}},
                   4);
    // The spin box limits 60000 to its maximum of 50000, and the bed property below carries the
    // limited value, not the one from the profile.
    EXPECT_DOUBLE_EQ(s.workspace_x->value(), 50000.0);
    EXPECT_DOUBLE_EQ(s.workspace_y->value(), 1200.5);
    // Text fields keep the form of the number in the record: 50.0 is shown as "50.0", and the next
    // profile's whole number 50 as "50".
    EXPECT_EQ(static_cast<QLineEdit*>(s.widgets["safe_z"])->text(), "50.0");
    EXPECT_EQ(static_cast<QLineEdit*>(s.widgets["controller"])->text(), "grbl");
    EXPECT_EQ(s.zero_origin_mode(), "front_left");  // no origin: front left
    // One bed update for the whole profile, although several bed fields changed: the fields are
    // filled silently and the bed is refreshed at the end.
    EXPECT_EQ(bed.count, 1);
    EXPECT_EQ(x_changed.count(), 0);
    EXPECT_EQ(gui_test::parts(w).central.viewport->property("workspace").toList(), (QVariantList{50000.0, 1200.5, s.workspace_z->value(), "front_left"}));
    EXPECT_TRUE(fs::exists(prefs()));  // the selection handler saved the choice

    // An unknown origin keeps the field; the bed is updated all the same. 50 stays "50".
    select_profile("printer", "Тест принтер 2", {{"origin", "rear"}, {"safe_z_mm", 50}}, 2);
    // Entry 2, set just before the selection, is still in place, because "rear" matches none of
    // the known origins. A missing origin, as in the first profile, does reset the field.
    EXPECT_EQ(s.zero_origin_mode(), "back_left");
    EXPECT_EQ(static_cast<QLineEdit*>(s.widgets["safe_z"])->text(), "50");
    EXPECT_EQ(bed.count, 1);

    const double bead = s.bead_width->value();
    select_profile("nozzle", "Тест сопло", {{"diameter_mm", 25}});
    EXPECT_DOUBLE_EQ(s.nozzle_diameter->value(), 25.0);
    // The nozzle profile changes the diameter and nothing that depends on it: the bead width stays
    // as the user had it.
    EXPECT_DOUBLE_EQ(s.bead_width->value(), bead);

    select_profile("material", "Тест материал", {{"pump_start_delay_ms", 300.9}, {"flow_multiplier", "1.25"}});
    // A field for whole numbers drops the fraction, 300.9 giving 300, and a number stored as text
    // is converted, as the "1.25" below shows.
    EXPECT_EQ(s.pump_delay->value(), 300);
    EXPECT_DOUBLE_EQ(s.flow_multiplier->value(), 1.25);

    s.drop_tiny->setChecked(false);
    select_profile("process", "Тест процесс",
                   {{"seam_mode", "fixed"}, {"group_mode", "По строкам"}, {"drop_tiny_contours", "false"}});
    // The combos are checked by their data, not their caption, as the data does not change with
    // the language. The record may hold either one: "fixed" is such a key, while "По строкам" is a
    // caption.
    EXPECT_EQ(s.seam->currentData().toString(), "fixed");
    EXPECT_EQ(s.grouping->currentData().toString(), "rows");  // matched by its caption
    // A value given as text ticks the box even when the text reads "false"; a record needs a real
    // JSON boolean to clear it.
    EXPECT_TRUE(s.drop_tiny->isChecked());

    // A value a spin box cannot take ends the transfer at that row, with signals unblocked.
    const double z = s.workspace_z->value();
    select_profile("printer", "Тест плохой", {{"workspace_x_mm", 777}, {"workspace_y_mm", "abc"}, {"workspace_z_mm", 999}});
    // Rows before the bad one keep their new values: x becomes 777, y stops the transfer, and z
    // never gets its 999. The bed update comes after the rows, so it is not reached and its count
    // stays 0.
    EXPECT_DOUBLE_EQ(s.workspace_x->value(), 777.0);
    EXPECT_DOUBLE_EQ(s.workspace_z->value(), z);
    EXPECT_FALSE(s.workspace_y->signalsBlocked());
    EXPECT_EQ(bed.count, 0);
    // The failed conversion ends up in the diagnostics as a single event and does not leave the
    // handler, so the window keeps running.
    EXPECT_EQ(w.services.diagnostics->events("UNHANDLED_EXCEPTION").size(), 1u);

    // A profile gone from the library: the refill falls back to the first name, nothing breaks.
    manager.delete_("printer", "Тест плохой");
    w.profiles().refresh_profile_controls();
    EXPECT_EQ(bar->controls.value("printer")->currentIndex(), 0);
    // The library lies in the shared data folder and outlives the window, so the test's own
    // profiles are taken out again for the tests that follow.
    for (const auto& [category, name] : {std::pair{"printer", "Тест принтер"}, {"printer", "Тест принтер 2"},
                                         {"nozzle", "Тест сопло"}, {"material", "Тест материал"},
                                         {"process", "Тест процесс"}})
        manager.delete_(category, name);
}

TEST_F(Shell, InstalledProfilesAreSelectedWithTheirStatusTexts) {
    MainWindow w;
    auto* bar = gui_test::parts(w).toolbars.profile_bar;
    auto* post = bar->controls.value("postprocessor");
    // The test needs at least one postprocessor in the library, since its name is part of the
    // expected status text.
    ASSERT_GE(post->count(), 1);
    const QString first_post = post->itemText(0);
    w.services.manager->save("nozzle", "Пакетное сопло", {{"diameter_mm", 33}});
    w.profiles().refresh_profile_controls();
    // The unknown category "missing" is skipped, and the nozzle given beside it is still selected.
    w.profiles().take_over_installed_profiles(first_post, {{"nozzle", "Пакетное сопло"}, {"missing", "x"}});
    EXPECT_EQ(bar->controls.value("nozzle")->currentText(), "Пакетное сопло");
    EXPECT_DOUBLE_EQ(gui_test::parts(w).left.settings->nozzle_diameter->value(), 33.0);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Постпроцессор подключён: " + first_post);
    w.profiles().take_over_installed_profiles(QStringLiteral("нет такого"), {});
    // A name that is not in the list neither changes the status text nor reports an error, so the
    // message of the earlier call is still there.
    EXPECT_EQ(w.statusBar()->currentMessage(), "Постпроцессор подключён: " + first_post);
    w.services.manager->delete_("nozzle", "Пакетное сопло");
}

TEST(PrintOrder, MergeKeepsTheDockOrderAndAppendsNewFiles) {
    // First row step by step: A is kept, B is dropped because its file is gone, C is kept, and D
    // is appended as new, giving A, C, D even though the files come as C, A, D. The last row drops
    // the unknown D and lists the repeated A once.
    const struct {
        QStringList dock, files, shown;
    } cases[] = {
        {{"A", "B", "C"}, {"C", "A", "D"}, {"A", "C", "D"}},
        {{}, {"C", "A"}, {"C", "A"}},
        {{"A", "B"}, {}, {}},
        {{"D"}, {"A", "B", "A"}, {"A", "B"}},
    };
    for (const auto& c : cases) EXPECT_EQ(main::merge_print_order(c.dock, c.files), c.shown) << c.dock.join(",").toStdString();
}

TEST(PrintOrder, StatusTexts) {
    EXPECT_EQ(main::island_section_message("ru", 1500, 2),
              "Сечение 1500.0 мм: островов 2. Перетащите строки, чтобы изменить порядок.");
    EXPECT_EQ(main::island_section_message("en", 12.34, 3), "Section 12.3 mm: 3 islands. Drag rows to change order.");
    // 0.25 lies exactly between 0.2 and 0.3 and is expected as 0.2, the even digit. Another way of
    // formatting numbers could give 0.3 and change the text.
    EXPECT_EQ(main::island_section_message("ru", 0.25, 0), "На высоте 0.2 мм независимые острова не найдены.");
    EXPECT_EQ(main::island_section_message("en", 7, 0), "No independent islands were found at 7.0 mm.");
    EXPECT_EQ(main::island_section_failure_message("en", "boom"), "Could not build section: boom");
    EXPECT_EQ(main::print_sequence_message("ru", "batched", 5), "Режим печати: пакетами по 5 слоёв");
    EXPECT_EQ(main::print_sequence_message("en", "batched", 5), "Print mode: 5-layer batches");
    // The batch size is passed for all modes but appears only in the batched text. A mode that is
    // not known, like the one below, gets the text for printing by layer.
    EXPECT_EQ(main::print_sequence_message("en", "sequential", 5), "Print mode: sequential by object");
    EXPECT_EQ(main::print_sequence_message("ru", "something", 5), "Режим печати: все детали по слоям");
    // The flag adds the last sentence. It is set when turning vase mode on also had to change the
    // print mode.
    EXPECT_EQ(main::vase_mode_message("en", true),
              "Vase mode: One object, Layer batches and Islands are available. One object was selected.");
}

TEST_F(Shell, PrintOrderAndSequenceHandlers) {
    MainWindow w;
    w.document().set_files({{"A", true}, {"B", true}, {"C", true}});
    // The models go in as C, A, B, an order that matches neither the files nor the request below,
    // so the final scene order can come only from the handler.
    for (const char* path : {"C", "A", "B"}) {
        auto model = std::make_shared<scene::SceneModel>();
        model->path = path;
        gui_test::add_scene_record(w, model);
    }
    // The signal names two of the three files. C is missing from it and is appended, and the same
    // B, A, C has to reach the file list, the dock, the scene and the journal.
    emit gui_test::parts(w).right.placement->print_order_changed({"B", "A"});
    EXPECT_EQ(gui_test::parts(w).left.project_files->files, (QStringList{"B", "A", "C"}));
    EXPECT_EQ(gui_test::parts(w).right.placement->print_order(), (QStringList{"B", "A", "C"}));
    std::vector<std::string> scene_order;
    for (const auto& model : gui_test::parts(w).central.viewport->models) scene_order.push_back(model->path);
    EXPECT_EQ(scene_order, (std::vector<std::string>{"B", "A", "C"}));
    auto orders = w.services.diagnostics->events("PRINT_ORDER_CHANGED");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].fields["order"], json_io::Json({"B", "A", "C"}));

    gui_test::parts(w).right.placement->sequence_batch_layers->setValue(5);
    emit gui_test::parts(w).right.placement->print_sequence_changed("batched");
    EXPECT_EQ(w.statusBar()->currentMessage(), "Режим печати: пакетами по 5 слоёв");
    emit gui_test::parts(w).right.placement->print_sequence_changed("islands");
    auto modes = w.services.diagnostics->events("PRINT_SEQUENCE_CHANGED");
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].fields["batch_layers"], 5);
    // The batch size is recorded only for the batched mode. For islands the field is present but
    // null, although the spin box still holds 5.
    EXPECT_TRUE(modes[1].fields["batch_layers"].is_null());

    // Vase mode on over "by_layer": the sequential switch first, then the vase text with its note.
    gui_test::parts(w).right.placement->set_print_sequence_mode("by_layer");
    w.print_order().on_mesh_vase_mode_changed(true);
    EXPECT_EQ(w.statusBar()->currentMessage(),
              "Режим вазы: доступны «По одной целиком», «Пакетами слоёв» и «Острова по порядку». Выбран режим «По одной целиком».");
    EXPECT_EQ(w.services.diagnostics->events("PRINT_SEQUENCE_CHANGED").back().fields["mode"], "sequential");
    // The mode is "sequential" by now, which vase mode allows, so nothing is switched and the note
    // about the chosen mode is left out.
    w.print_order().on_mesh_vase_mode_changed(true);
    EXPECT_FALSE(w.statusBar()->currentMessage().contains("Выбран"));
    // A marker text: if it is still there after the call, turning vase mode off wrote nothing to
    // the status bar.
    w.statusBar()->showMessage("x");
    w.print_order().on_mesh_vase_mode_changed(false);
    EXPECT_EQ(w.statusBar()->currentMessage(), "x");

    // No visible mesh: the island request says so.
    w.print_order().show_island_sequence_section(100.0);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Для режима островов добавьте видимую 3D-модель.");
    emit gui_test::parts(w).right.placement->island_levels_changed(
        QVariantList{QVariantMap{{"height_mm", 1.5}, {"components", QVariantList{QVariantMap{{"id", 1}}}}}});
    const auto levels = w.services.diagnostics->events("ISLAND_PRINT_LEVELS_CHANGED");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].fields["levels"], json_io::loads(R"([{"components": [{"id": 1}], "height_mm": 1.5}])"));

    // Face to bed: nothing without an active model; with one the viewport waits for a face.
    w.statusBar()->showMessage("x");
    w.print_order().start_face_to_bed_selection();
    EXPECT_FALSE(gui_test::parts(w).central.viewport->face_to_bed_selection);
    EXPECT_EQ(w.statusBar()->currentMessage(), "x");
    // Set directly and not through a selection, because the handler only asks whether there is an
    // active model.
    gui_test::parts(w).central.viewport->active_model_path = "A";
    w.print_order().start_face_to_bed_selection();
    EXPECT_TRUE(gui_test::parts(w).central.viewport->face_to_bed_selection);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Щёлкните по грани модели, которую нужно установить на стол");
}

TEST(FileList, SameFileResolvesRelativeAndAbsolutePaths) {
    // A relative path counts from the current folder. The test creates none of these files, so the
    // comparison has to work on the paths and not on files found on disk.
    const fs::path cwd = fs::current_path();
    EXPECT_TRUE(platform_paths::same_file("model.stl", cwd / "model.stl"));
    EXPECT_TRUE(platform_paths::same_file("a/../model.stl", "model.stl"));
    EXPECT_FALSE(platform_paths::same_file("model.stl", "other.stl"));
}

TEST_F(Shell, RemovalAndClearBringTheWindowIntoLine) {
    MainWindow w;
    auto* list = gui_test::parts(w).left.project_files;
    auto* view = gui_test::parts(w).central.viewport;
    const fs::path dir = gui_test::data_dir();
    const QString a = QString::fromStdString((dir / "a.stl").string());
    const QString b = QString::fromStdString((dir / "b_converted.stl").string());
    const QString c = QString::fromStdString((dir / "c.stl").string());
    for (const QString& path : {a, b, c}) w.document().add_file(path);
    // The paths are taken from the list as it stored them, so models and files share the same
    // spelling and can be matched.
    for (const QString& path : list->files) {
        auto model = std::make_shared<scene::SceneModel>();
        model->path = path.toStdString();
        gui_test::add_scene_record(w, model);
    }
    view->active_model_path = a.toStdString();
    gui_test::parts(w).right.placement->set_print_order(list->files);
    // Both maps use the path in the project as the key, which for a converted file is the
    // converted one. Removing b must take its two entries and leave the one for a.
    w.import().imports.import_source_map[b] = "/src/b.3mf";
    w.import().imports.import_display_names[b] = "b.3mf";
    w.import().imports.import_source_map[a] = "/src/a.stl";

    // A non-active file: its model and import entries go, the active file stays.
    w.import().set_current_dxf(fs::path((dir / "a.stl").string()));
    // Shown by hand so that the later checks mean something: removing another file must leave the
    // button alone, and removing the active file must hide it.
    gui_test::parts(w).toolbars.profile_bar->export_button->show();
    list->remove_file_path(b, true);
    EXPECT_EQ(list->last_removed_index, 1);
    EXPECT_EQ(w.import().imports.import_source_map.count(b), 0u);
    EXPECT_EQ(w.import().imports.import_display_names.count(b), 0u);
    EXPECT_EQ(w.import().imports.import_source_map.count(a), 1u);
    EXPECT_EQ(view->models.size(), 2u);
    EXPECT_TRUE(w.import().current_dxf().has_value());
    EXPECT_FALSE(gui_test::parts(w).toolbars.profile_bar->export_button->isHidden());
    std::vector<std::string> names;
    // Picks the events whose names begin with PROJECT_FILE, in the order they were written. The
    // request has to come before the removal itself.
    for (const auto& record : w.services.diagnostics->records())
        if (record.kind == "event" && record.name.rfind("PROJECT_FILE", 0) == 0) names.push_back(record.name);
    EXPECT_EQ(names, (std::vector<std::string>{"PROJECT_FILE_REMOVE_REQUEST", "PROJECT_FILE_REMOVED"}));
    // The print order follows on the next turn of the event loop.
    EXPECT_EQ(gui_test::parts(w).right.placement->print_order().size(), 3);
    QApplication::processEvents();
    EXPECT_EQ(gui_test::parts(w).right.placement->print_order(), (QStringList{a, c}));

    // The active file, named by a relative form of its path: its G-code state goes.
    w.import().set_current_dxf(fs::relative(dir / "a.stl"));
    // Stands for a finished slice of the active file. It is void once that file is removed, so
    // both the stored path and the export button have to go.
    w.slice().set_last_gcode_path(dir / "a.gcode");
    list->remove_file_path(a, true);
    EXPECT_FALSE(w.slice().last_gcode_path().has_value());
    EXPECT_TRUE(gui_test::parts(w).toolbars.profile_bar->export_button->isHidden());
    EXPECT_EQ(w.statusBar()->currentMessage(), "Готово");
    // The remaining model becomes the active file.
    EXPECT_EQ(view->active_model_path, c.toStdString());
    EXPECT_EQ(w.import().current_dxf(), fs::path(c.toStdString()));
    EXPECT_EQ(gui_test::parts(w).left.settings->file_label->text(), "c.stl");
    // Two removals, two undo steps; the first records B's former row.
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 2u);
    // std::get throws if the step is of another kind, so this line checks the type of the step as
    // well as the row. The row is what undo needs to put b back between a and c.
    EXPECT_EQ(std::get<main::RemoveModelsStep>(w.history_controller().history.undo_stack[0]->step).records.at(0).index, 1);
    int removal_messages = 0;
    for (const auto& record : w.services.diagnostics->records())
        if (record.kind == "INFO" && record.name.find("Файл удалён из проекта") != std::string::npos) ++removal_messages;
    EXPECT_EQ(removal_messages, 1);

    // Clearing: no model, no active file, empty maps.
    w.import().imports.import_display_names[c] = "c.stl";
    list->clear_files();
    EXPECT_TRUE(view->models.empty());
    EXPECT_FALSE(view->active_model_path.has_value());
    EXPECT_TRUE(w.import().imports.import_source_map.empty());
    EXPECT_TRUE(w.import().imports.import_display_names.empty());
    EXPECT_EQ(w.services.diagnostics->events("PROJECT_FILES_CLEARED").size(), 1u);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Готово");
    QApplication::processEvents();
    EXPECT_TRUE(gui_test::parts(w).right.placement->print_order().isEmpty());
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 3u);
    {
        // The clearing is a single step, holding the one model that was left. It keeps the active
        // file from before and an empty value for after.
        const auto& cleared = std::get<main::RemoveModelsStep>(w.history_controller().history.undo_stack[2]->step);
        ASSERT_EQ(cleared.records.size(), 1u);
        EXPECT_EQ(cleared.records[0].path, c.toStdString());
        EXPECT_EQ(cleared.active_before, c.toStdString());
        EXPECT_FALSE(cleared.active_after.has_value());
    }
    // Clearing an empty list records nothing.
    list->clear_files();
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), 3u);

    // The eye button hides the model in the scene; the journal line follows.
    auto model = std::make_shared<scene::SceneModel>();
    model->path = "m.stl";
    gui_test::add_scene_record(w, model, true);
    // Sent by hand as the list would send it when the button is pressed. The path belongs to a
    // model in the scene that was never added to the list.
    emit list->file_visibility_changed("m.stl", false);
    EXPECT_FALSE(model->is_visible());
    const auto shown = w.services.diagnostics->events("PROJECT_FILE_VISIBILITY");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].fields["visible"], false);
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 4u);
    const auto& eye = std::get<main::VisibilityStep>(w.history_controller().history.undo_stack[3]->step);
    EXPECT_EQ(eye.path, "m.stl");
    EXPECT_TRUE(eye.before);
    EXPECT_FALSE(eye.after);
    w.history_controller().undo_last_action();
    EXPECT_TRUE(model->is_visible());
}

TEST_F(Shell, TransformToolsSizesAndUniformScale) {
    MainWindow w;
    auto* view = gui_test::parts(w).central.viewport;
    auto& dock = *gui_test::parts(w).right.placement;

    // Tool ids; without an active model every id gives "select".
    w.transforms().set_transform_tool(0);
    EXPECT_EQ(dock._active_transform_tool, "select");
    EXPECT_FALSE(dock._model_selected);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Готово");
    auto mesh = std::make_shared<scene::SceneModel>();
    mesh->path = "part.stl";
    // The corners are given as minimum x, y, z and then maximum, so the part measures 100 by 50 by
    // 10. The sizes and scales below are worked out from these numbers.
    mesh->mesh_bounds = scene::Box3{-50, 0, 0, 50, 50, 10};
    gui_test::add_scene_record(w, mesh);
    view->active_model_path = "part.stl";
    // Ids 0 to 2 are the three tools. Anything else, here 3 and -1, means plain selection and
    // gives the ready text, while the model stays selected in the dock.
    const struct {
        int id;
        const char* tool;
        const char* status;
    } tools[] = {{0, "move", "Перемещение модели"}, {1, "rotate", "Вращение модели"}, {2, "scale", "Изменение размера модели"},
                 {3, "select", "Готово"},          {-1, "select", "Готово"}};
    for (const auto& row : tools) {
        w.transforms().set_transform_tool(row.id);
        EXPECT_EQ(dock._active_transform_tool, row.tool);
        EXPECT_EQ(view->transform_tool, row.tool);
        EXPECT_TRUE(dock._model_selected);
        EXPECT_EQ(w.statusBar()->currentMessage(), row.status);
    }

    // Sizes follow base dimensions times scales.
    w.transforms().sync_model_size_fields();
    EXPECT_DOUBLE_EQ(dock.size_x->value(), 100.0);
    EXPECT_DOUBLE_EQ(dock.size_y->value(), 50.0);
    EXPECT_DOUBLE_EQ(dock.size_z->value(), 10.0);
    EXPECT_TRUE(dock.size_z->isEnabled());

    // Uniform scale off: one axis only; the scale stays within 0.001 and 1000.
    dock.uniform_scale->setChecked(false);
    EXPECT_FALSE(view->uniform_scale_mode);
    // The scale is the typed size over the base size of 100: 200 gives 2, 0.01 would give 0.0001
    // and is raised to 0.001, and 200000 would give 2000 and is cut to 1000.
    const struct {
        double size, scale;
    } sizes[] = {{200.0, 2.0}, {0.01, 0.001}, {200000.0, 1000.0}};
    for (const auto& row : sizes) {
        dock.size_x->setValue(row.size);
        // setValue() does not send editingFinished, and sizes are applied on that signal, so it is
        // sent by hand.
        emit dock.size_x->editingFinished();
        EXPECT_DOUBLE_EQ(dock.scale_x->value(), row.scale) << row.size;
        EXPECT_DOUBLE_EQ(dock.scale_y->value(), 1.0);
        EXPECT_DOUBLE_EQ(dock.size_y->value(), 50.0);
        // The field is written back from the limited scale: the typed 0.01 becomes 0.1, and 200000
        // becomes 100000.
        EXPECT_DOUBLE_EQ(dock.size_x->value(), 100.0 * row.scale);
    }

    // Checking uniform scale makes X lead; a typed Y scale carries the other two along.
    dock.scale_x->setValue(1.0);
    dock.scale_y->setValue(2.0);
    dock.scale_z->setValue(3.0);
    dock.uniform_scale->setChecked(true);
    EXPECT_TRUE(view->uniform_scale_mode);
    // X holds 1, so Y drops from 2 and Z from 3 to the same value as soon as the box is checked.
    EXPECT_DOUBLE_EQ(dock.scale_y->value(), 1.0);
    EXPECT_DOUBLE_EQ(dock.scale_z->value(), 1.0);
    dock.scale_y->setValue(2.0);
    EXPECT_DOUBLE_EQ(dock.scale_x->value(), 2.0);
    EXPECT_DOUBLE_EQ(dock.scale_z->value(), 2.0);
    EXPECT_DOUBLE_EQ(dock.size_z->value(), 20.0);
    // With uniform scale a size edit scales in proportion.
    dock.size_y->setValue(25.0);
    emit dock.size_y->editingFinished();
    // 25 over the base depth of 50 is 0.5. All axes take that scale, so X shows 100 * 0.5 = 50.
    EXPECT_DOUBLE_EQ(dock.scale_x->value(), 0.5);
    EXPECT_DOUBLE_EQ(dock.size_x->value(), 50.0);

    // A drawing has no height; an axis without extent cannot be resized.
    auto drawing = std::make_shared<scene::SceneModel>();
    drawing->path = "plan.dxf";
    // Minimum x and y come first, then the maximum: the drawing has no width and is 30 deep. The
    // zero width is the case tested below.
    drawing->bounds = scene::XYBounds{0, 0, 0, 30};
    gui_test::add_scene_record(w, drawing);
    view->active_model_path = "plan.dxf";
    w.transforms().sync_model_size_fields();
    EXPECT_DOUBLE_EQ(dock.size_z->value(), 0.0);
    EXPECT_FALSE(dock.size_z->isEnabled());
    EXPECT_DOUBLE_EQ(dock.size_x->value(), dock.size_x->minimum());  // its minimum, as shown
    // The field stays open for editing in spite of the zero width, so the handler itself has to
    // cope with an edit. There is no base size to divide by, and the scale is left as it was.
    EXPECT_TRUE(dock.size_x->isEnabled());
    const double scale_before = dock.scale_x->value();
    dock.size_x->setValue(5.0);
    emit dock.size_x->editingFinished();
    EXPECT_DOUBLE_EQ(dock.scale_x->value(), scale_before);

    w.transforms().reset_camera();
    EXPECT_EQ(w.statusBar()->currentMessage(), "Сброс камеры");
}

TEST_F(Shell, TransformPathsRecordTheirUndoSteps) {
    MainWindow w;
    auto* view = gui_test::parts(w).central.viewport;
    auto& dock = *gui_test::parts(w).right.placement;
    gui_test::add_scene_record(w, scene::test::mesh_record("part.stl", {0, 0, 0, 100, 50, 10}));
    view->select_model("part.stl");
    w.transforms().refresh_placement_from_viewport();
    // The state both undos have to lead back to. It is taken after the first refresh, so the form
    // and the viewport already agree.
    const auto placed = view->model_state("part.stl");
    // An edit first waits as pending, so that further changes can join it, and reaches the stack
    // only when it is committed. Counting both shows that a step was recorded without depending on
    // when that happens.
    auto pending_or_stack = [&] { return w.history_controller().history.undo_stack.size() + (w.history_controller().history.pending_history ? 1 : 0); };

    // Without a baseline the first viewport change records nothing (old equals new), while
    // the first form change reads the viewport before applying and records its step.
    w.transforms().on_viewport_transform_changed();
    EXPECT_EQ(pending_or_stack(), 0u);
    // Removes the known baseline again, so the form path is tested from the same starting point as
    // the viewport path.
    w.history_controller().history.last_known_transform.reset();
    dock.move_x->setValue(dock.move_x->value() + 100);
    w.transforms().update_model_transform_from_placement();
    EXPECT_EQ(pending_or_stack(), 1u);

    // Centring with that edit still pending commits it first: two steps, two undos back.
    w.transforms().center_model_on_bed();
    ASSERT_EQ(w.history_controller().history.undo_stack.size(), 2u);
    EXPECT_FALSE(w.history_controller().history.pending_history);
    // Entry 0 is the committed move and entry 1 the centring, which is stored as a batch step. The
    // active model is the same before and after, as centring only moves it.
    const auto& centred = std::get<main::BatchStateStep>(w.history_controller().history.undo_stack[1]->step);
    EXPECT_EQ(centred.active_before, "part.stl");
    EXPECT_EQ(centred.active_after, "part.stl");
    // The form has to follow the viewport after centring. A stale value here would move the model
    // back with the next edit.
    EXPECT_EQ(dock.move_x->value(), view->active_model_transform_values()[0]);
    // A second centring with nothing changed records nothing.
    w.transforms().center_model_on_bed();
    EXPECT_EQ(w.history_controller().history.undo_stack.size(), 2u);
    // The first undo takes back the centring, the second the move by 100.
    w.history_controller().undo_last_action();
    w.history_controller().undo_last_action();
    EXPECT_EQ(view->model_state("part.stl"), placed);

    // Each synchronised change refreshes the passport; the file is analysed once.
    w.transforms().on_viewport_transform_changed();
    w.transforms().update_model_transform_from_placement();
    const auto analysed = w.services.diagnostics->events("MESH_DIAGNOSTIC");
    // Several synchronised changes led to one analysis: moving a model does not change its mesh,
    // so the result is reused and only the passport is refreshed.
    ASSERT_EQ(analysed.size(), 1u);
    EXPECT_EQ(analysed[0].fields["path"], "part.stl");
    EXPECT_TRUE(w.services.diagnostics->events("MESH_DIAGNOSTIC_REFRESH_FAILED").empty());
}
