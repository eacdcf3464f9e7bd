// The project list's Add button on a real window: one press runs the add command once.
#include <QPushButton>

#include <gtest/gtest.h>

#include "box_watch.h"
#include "units/import_controller.h"
#include "gui_test_support.h"
#include "import_fixture.h"
#include "window/main_window.h"
#include "ui/project_files_dock.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
namespace fs = std::filesystem;

TEST(AddButton, OnePressOpensOneFileDialogAndNoBusyBox) {
    const fs::path dir = gui_test::data_dir() / "add_button";
    fs::create_directories(dir);
    import_test::write_box_stl(dir / "wall.stl", 310, 220, 130);
    // Cancelled: nothing is added. Chosen: the file is imported while the first command's task runs.
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "file chosen" : "dialog cancelled");
        main::MainWindow w;
        import_test::use_built_worker(w);
        int dialogs = 0;
        w.import().seams.pick_files = [&](QWidget*, const QString&, const QString&) {
            ++dialogs;
            return choose ? QStringList{import_test::q(dir / "wall.stl")} : QStringList{};
        };
        gui_test::BoxWatch boxes(QMessageBox::Ok);
        gui_test::parts(w).left.project_files->add_button->click();
        import_test::wait_idle(w);
        EXPECT_EQ(dialogs, 1);
        EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().title.toStdString() << ": "
                                        << boxes.seen.front().text.toStdString();
        EXPECT_EQ(gui_test::parts(w).left.project_files->files.size(), choose ? 1 : 0);
    }
}
