// Every workspace of the window in both languages and both themes at the default size, kept as
// PNGs beside the test program for a person to look at. One window serves all sixteen pictures.
#include <QApplication>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui_test_support.h"
#include "import_fixture.h"
#include "units/language_switch.h"
#include "window/main_window.h"
#include "units/theme.h"
#include "scene/viewport.h"
#include "units/workspaces.h"
#include "ui/printer_workspace.h"
#include "ui/project_files_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
namespace fs = std::filesystem;

TEST(WorkspaceScreenshots, EveryWorkspaceInBothLanguagesAndThemes) {
    // Done before the window is built, so that preferences saved by an earlier run cannot shape
    // the pictures.
    fs::remove(gui_test::data_dir() / "settings" / "user_preferences.json");
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);
    main::MainWindow w;
    import_test::show_with_box(w, gui_test::data_dir() / "workspace_screenshots");
    // A fatal assertion inside a helper leaves only that helper, so the test has to stop itself.
    if (HasFatalFailure()) return;
    // A fixed port name keeps the printer picture independent of the devices attached to the
    // machine.
    gui_test::parts(w).central.printer_workspace->set_printer_ports({QStringLiteral("/dev/ttyUSB0")});
    // The position of each name is also the index given to the workspace bar, so the order must
    // follow the bar's, and the loop bound of 6 must follow the length.
    const char* workspaces[] = {"analysis", "prepare", "toolpath", "printer", "calibration", "project"};
    for (const char* lang : {"ru", "en"}) {
        w.language_switch().change_language(lang[0] == 'r' ? QStringLiteral("Русский") : QStringLiteral("English"));
        for (const bool dark : {false, true}) {
            w.theme().apply_theme(dark);
            for (int index = 0; index < 6; ++index) {
                // Index 0 in Russian with the light theme gives `workspace_analysis_ru_light`; the
                // loops make 24 distinct names.
                const std::string name =
                    std::string("workspace_") + workspaces[index] + "_" + lang + "_" + (dark ? "dark" : "light");
                SCOPED_TRACE(name);
                gui_test::parts(w).toolbars.workspace_bar->set_current_index(index);
                // Several rounds, because handling a layout or paint event can post further ones
                // that must settle before the grab.
                for (int i = 0; i < 5; ++i) QApplication::processEvents();
                // Fails if a language, theme or workspace forces the window away from this size.
                ASSERT_EQ(w.size(), QSize(1600, 950));
                const QImage picture = w.grab().toImage();
                EXPECT_FALSE(picture.isNull());
                EXPECT_TRUE(picture.save(QString::fromStdString((dir / (name + ".png")).string())));
            }
        }
    }
}
