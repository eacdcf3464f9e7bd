// The intelligent preparation page on a real window with the built worker: it speaks only of the
// models the project holds, and one button bears its name.
#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "document/project_document.h"
#include "gui_base/i18n.h"
#include "gui_test_support.h"
#include "import_fixture.h"
#include "units/language_switch.h"
#include "units/slice_controller.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
namespace fs = std::filesystem;

namespace {

// The visible buttons of the window that bear this caption.
int buttons_named(const main::MainWindow& w, const QString& caption) {
    int count = 0;
    for (const QPushButton* button : w.findChildren<QPushButton*>())
        if (button->isVisible() && button->text() == caption) ++count;
    return count;
}

}  // namespace

TEST(AnalysisPage, ShowsOnlyModelsOfTheProjectUnderOneButton) {
    main::MainWindow w;
    import_test::use_built_worker(w);
    const fs::path dir = gui_test::data_dir() / "analysis_page";
    import_test::show_with_box(w, dir);
    if (HasFatalFailure()) return;
    import_test::write_box_stl(dir / "vase.stl", 200, 200, 600);
    const QString vase = import_test::q(dir / "vase.stl");
    ui::ProjectFilesDock& list = *gui_test::parts(w).left.project_files;
    scene::Scene3D& view = *gui_test::parts(w).central.viewport;
    const auto add_vase = [&] {
        w.document().add_file(vase);
        w.document().update_models({main::document_model_at(vase.toStdString())});
        view.set_active_model(vase.toStdString());
    };
    add_vase();
    gui_test::parts(w).toolbars.workspace_bar->set_current_index(0);
    QTextEdit& report = *gui_test::parts(w).analysis.analysis_report_text;
    const auto analyse = [&] {
        w.slice().analyze_model();
        import_test::wait_idle(w, 60000);
    };

    analyse();
    ASSERT_TRUE(report.toPlainText().contains("vase.stl")) << report.toPlainText().toStdString();
    ASSERT_TRUE(report.toPlainText().contains("box.stl"));
    // The vase leaves the project: its report goes with it, whole.
    list.remove_file_path(vase, true);
    EXPECT_EQ(report.toPlainText(), "");
    EXPECT_TRUE(w.slice().analysis_sources().isEmpty());
    analyse();
    EXPECT_TRUE(report.toPlainText().contains("box.stl"));
    EXPECT_FALSE(report.toPlainText().contains("vase.stl"));
    // A model the report does not speak of comes and goes: the report stays.
    add_vase();
    list.remove_file_path(vase, true);
    EXPECT_TRUE(report.toPlainText().contains("box.stl"));

    const fs::path shots = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(shots);
    for (const char* lang : {"ru", "en"}) {
        SCOPED_TRACE(lang);
        w.language_switch().change_language(lang[0] == 'r' ? QStringLiteral("Русский") : QStringLiteral("English"));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        const QString title = i18n::t(QString::fromLatin1(lang), QStringLiteral("intelligent_analysis_title"));
        // The workspace tab; the command that runs the analysis says what it does.
        EXPECT_EQ(buttons_named(w, title), 1);
        EXPECT_EQ(buttons_named(w, i18n::t(QString::fromLatin1(lang), QStringLiteral("analyze"))), 1);
        const QImage picture = w.grab().toImage();
        EXPECT_TRUE(picture.save(QString::fromStdString((shots / (std::string("analysis_page_") + lang + ".png")).string())));
    }
}
