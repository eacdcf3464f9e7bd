// Real slices: clicking Slice in a window whose bridge runs the built worker, for a mesh and for
// a drawing.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "units/commands.h"
#include "units/project_controller.h"
#include "units/slice_controller.h"
#include "engine/slicer_adapter.h"
#include "scene/viewport.h"
#include "slice_command_support.h"
#include "tests/mesh_fixture.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using json_io::Json;
using main::MainWindow;
using namespace slice_command_test;
namespace fs = std::filesystem;

namespace {

// The events of the slice task alone: a good slice is followed by its preview task.
std::vector<const diagnostics::JournalRecord*> slice_events(MainWindow& w, const std::string& name) {
    std::vector<const diagnostics::JournalRecord*> out;
    for (const auto* record : events(w, name))
        if (record->fields.value("task", "") == "slice") out.push_back(record);
    return out;
}

// Whether `action` is in the file menu or one of its submenus.
bool file_menu_holds(const QMenu* file_menu, const QAction* action) {
    for (const QAction* entry : file_menu->actions())
        if (entry == action || (entry->menu() != nullptr && entry->menu()->actions().contains(action))) return true;
    return false;
}

// A window whose bridge runs the built worker; message boxes are answered with OK.
struct WorkerWindow {
    MainWindow w;
    BoxSequence boxes{std::vector<QMessageBox::StandardButton>(8, QMessageBox::Ok)};
    WorkerWindow() {
        w.services.slicer->use_program_folder(fs::path(MURVANE_WORKER_EXE).parent_path());
        select_profile(w, QStringLiteral("postprocessor"), QStringLiteral("ZU1"));
    }
    // Clicks Slice and waits for the task's end; the wall time in seconds.
    double click_slice() {
        const auto start = std::chrono::steady_clock::now();
        gui_test::parts(w).toolbars.profile_bar->slice_button->click();
        wait_until([&] { return !slice_events(w, "TASK_FINISHED").empty() || !events(w, "TASK_FAILED").empty(); },
                   240000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wait_idle(w);
        return seconds;
    }
    std::vector<fs::path> gcode_files() {
        std::vector<fs::path> out;
        const auto dir = w.services.slicer->last_output_dir();
        if (!dir) return out;
        for (const auto& entry : fs::recursive_directory_iterator(*dir))
            if (entry.path().extension() == ".gcode") out.push_back(entry.path());
        return out;
    }
};

// What the operator sees while each box is open: its icon and text, and the status bar.
struct SeenBox {
    QMessageBox::Icon icon;
    QString text;
    QString status;
};
struct BoxesWithStatus {
    MainWindow& w;
    std::vector<SeenBox> seen;
    QTimer timer;
    explicit BoxesWithStatus(MainWindow& window) : w(window) {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                seen.push_back({box->icon(), box->text(), w.statusBar()->currentMessage()});
                box->reject();
                return;
            }
        });
        timer.start();
    }
};

}  // namespace

// Work-area clipping is told, never silent: the status bar, the journal and the check box name
// the model, the axis and the amount; a refusal names every model beyond the work area.
TEST(SliceCommandWorker, WhatLeavesTheWorkAreaIsNamed) {
    const fs::path dir = gui_test::data_dir() / "slice_worker_outside";
    fs::create_directories(dir);
    const auto box = [&](const char* name, std::array<double, 3> hi) {
        test_fixture::write_box_stl(dir / name, {0, 0, 0}, hi);
        return dir / name;
    };
    const fs::path wall = dir / "wall.dxf";
    std::ofstream(wall) << "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n90\n4\n70\n1\n10\n0\n20\n0\n10\n4000\n20\n0\n"
                           "10\n4000\n20\n3000\n10\n0\n20\n3000\n0\nENDSEC\n0\nEOF\n";
    struct Case {
        const char* name;
        std::vector<fs::path> models;
        QStringList clipped;  // the lines the status bar and the check box show
        QString refusal;      // else the refusal's text
    } cases[] = {
        {"column above the work height", {box("column.stl", {400, 400, 1500})},
         {QStringLiteral("column.stl: 500 mm above the work height (1000 mm); nothing above 1000 mm is printed")},
         {}},
        {"drawing larger than the bed", {wall},
         {QStringLiteral("wall.dxf: 500 mm beyond the work area on X (X 0 mm); the part beyond is not printed"),
          QStringLiteral("wall.dxf: 500 mm beyond the work area on X (X 3000 mm); the part beyond is not printed"),
          QStringLiteral("wall.dxf: 250 mm beyond the work area on Y (Y 0 mm); the part beyond is not printed"),
          QStringLiteral("wall.dxf: 250 mm beyond the work area on Y (Y 2500 mm); the part beyond is not printed")},
         {}},
        {"refused by the safety check",
         {box("long_wall_12000.stl", {12000, 200, 100}), box("tall_1500.stl", {400, 400, 1500}),
          box("tall_1200.stl", {400, 400, 1200}), box("low.stl", {400, 400, 100})},
         {},
         QStringLiteral("Печать заблокирована проверкой безопасности: Габариты печатающей головы с выбранным профилем "
                        "выходят за рабочую область. long_wall_12000.stl: X 12000 мм > 3000 мм")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        w.set_language(QStringLiteral("en"));
        w.services.slicer->use_program_folder(fs::path(MURVANE_WORKER_EXE).parent_path());
        select_profile(w, QStringLiteral("postprocessor"), QStringLiteral("ZU1"));
        for (const fs::path& model : c.models) {
            gui_test::add_model_file(w, model.string());
            ASSERT_TRUE(gui_test::parts(w).central.viewport->has_model(model.string())) << gui_test::parts(w).central.viewport->model_message;
        }
        BoxesWithStatus boxes(w);
        gui_test::parts(w).toolbars.profile_bar->slice_button->click();
        wait_until([&] { return !slice_events(w, "TASK_FINISHED").empty() || !events(w, "TASK_FAILED").empty(); },
                   240000);
        wait_until([&] { return !boxes.seen.empty(); });
        wait_idle(w);
        ASSERT_FALSE(boxes.seen.empty());
        const SeenBox& shown = boxes.seen.front();
        if (!c.refusal.isEmpty()) {
            EXPECT_TRUE(shown.text.startsWith(c.refusal)) << shown.text.toStdString();
            EXPECT_TRUE(shown.text.contains(QStringLiteral("tall_1500.stl: "))) << shown.text.toStdString();
            EXPECT_TRUE(shown.text.contains(QStringLiteral("Z 1500 мм > 1000 мм"))) << shown.text.toStdString();
            EXPECT_TRUE(shown.text.contains(QStringLiteral("Z 1200 мм > 1000 мм"))) << shown.text.toStdString();
            EXPECT_FALSE(shown.text.contains(QStringLiteral("low.stl"))) << shown.text.toStdString();
            continue;
        }
        // The check box is no clean pass: a warning that counts and lists each cut.
        EXPECT_EQ(shown.icon, QMessageBox::Warning) << shown.text.toStdString();
        EXPECT_TRUE(shown.text.startsWith(QStringLiteral("\u2713 Проверка G-code: ошибок 0, предупреждений ") +
                                          QString::fromStdString(std::to_string(c.clipped.size())) + QLatin1Char('\n')))
            << shown.text.toStdString();
        const auto journalled = events(w, "WORKSPACE_CLIPPED");
        ASSERT_EQ(journalled.size(), 1u);
        EXPECT_EQ(journalled[0]->fields["models_outside"].size(), static_cast<std::size_t>(c.clipped.size()));
        const QString log = gui_test::parts(w).log.log->toPlainText();
        for (const QString& line : c.clipped) {
            EXPECT_TRUE(shown.text.contains(line)) << shown.text.toStdString();
            EXPECT_TRUE(shown.status.contains(line)) << shown.status.toStdString();
            EXPECT_TRUE(log.contains(line)) << line.toStdString();
        }
        // The preview that follows keeps telling it.
        wait_until([&] { return !events(w, "PREVIEW_LOAD_FINISHED").empty(); }, 30000);
        EXPECT_TRUE(w.statusBar()->currentMessage().contains(c.clipped.front()))
            << w.statusBar()->currentMessage().toStdString();
    }
}

// What a slice warned of reaches the operator: layers that came out empty are named in the check
// box, the status bar and the log, on both routes of the mesh job, and the check box counts
// them and the safety check's warnings: "warnings 0" only when there is none.
TEST(SliceCommandWorker, TheCheckBoxCountsWhatTheSliceWarnedOf) {
    const fs::path dir = gui_test::data_dir() / "slice_worker_warned";
    fs::create_directories(dir);
    // The 600 mm box's +X wall stops at 560 mm: the two top layers get only an open U.
    test_fixture::write_holed_box_stl(dir / "holed.stl", {0, 0, 0}, {1000, 300, 600}, 560);
    test_fixture::write_box_stl(dir / "sound.stl", {0, 0, 0}, {300, 300, 600});
    test_fixture::write_twisted_tube_stl(dir / "column.stl", 48, 1, 0.0, 200.0, 300.0, 80.0);
    const QString travel = QStringLiteral("Travel moves may cross fresh bead: ");
    struct Case {
        const char* name;
        const char* lang;
        std::vector<fs::path> models;
        QStringList empty_layers;  // the lines the box, the status bar and the log show
        QString safety;            // the start of a safety warning the box lists, if any
        int warnings;              // the box's count
    } cases[] = {
        {"holed box, full-mesh route", "en", {dir / "holed.stl"},
         {QStringLiteral("Layers 29\u201330 (Z 580\u2013600 mm) have no toolpath")}, {}, 1},
        {"holed box, full-mesh route", "ru", {dir / "holed.stl"},
         {QStringLiteral("Слои 29\u201330 (Z 580\u2013600 мм) без траектории")}, {}, 1},
        // The travel between the two models is the safety check's warning.
        {"holed box beside a sound one, compact route", "en", {dir / "holed.stl", dir / "sound.stl"},
         {QStringLiteral("Layers 29\u201330 (Z 580\u2013600 mm) have no toolpath")}, travel, 2},
        {"hollow column", "en", {dir / "column.stl"}, {}, travel, 1},
        {"sound box", "en", {dir / "sound.stl"}, {}, {}, 0},
    };
    const fs::path shots = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(shots);
    int shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " (" + c.lang + ")");
        MainWindow w;
        w.set_language(QString::fromLatin1(c.lang));
        w.services.slicer->use_program_folder(fs::path(MURVANE_WORKER_EXE).parent_path());
        select_profile(w, QStringLiteral("postprocessor"), QStringLiteral("ZU1"));
        for (const fs::path& model : c.models) {
            gui_test::add_model_file(w, model.string());
            ASSERT_TRUE(gui_test::parts(w).central.viewport->has_model(model.string()))
                << gui_test::parts(w).central.viewport->model_message;
        }
        // The check box as the operator sees it, pictured, with the status bar behind it; the
        // question about the holed mesh is answered Yes.
        const std::string picture =
            "slice_warnings_" + std::to_string(++shot) + "_" + c.lang + ".png";
        std::vector<SeenBox> seen;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                    yes->click();
                    return;
                }
                if (seen.empty()) box->grab().save(QString::fromStdString((shots / picture).string()));
                seen.push_back({box->icon(), box->text(), w.statusBar()->currentMessage()});
                box->reject();
                return;
            }
        });
        watch.start();
        gui_test::parts(w).toolbars.profile_bar->slice_button->click();
        wait_until([&] { return !slice_events(w, "TASK_FINISHED").empty() || !events(w, "TASK_FAILED").empty(); },
                   240000);
        wait_until([&] { return !seen.empty(); });
        wait_idle(w);
        ASSERT_EQ(seen.size(), 1u);
        const SeenBox& box = seen.front();
        const std::string shown = box.text.toStdString();
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("\u2713 Проверка G-code: ошибок 0, предупреждений ") +
                                        QString::fromStdString(std::to_string(c.warnings)) + QLatin1Char('\n')))
            << shown;
        EXPECT_EQ(box.icon, c.warnings == 0 ? QMessageBox::Information : QMessageBox::Warning) << shown;
        EXPECT_EQ(box.text.contains(travel), !c.safety.isEmpty()) << shown;
        const QString log = gui_test::parts(w).log.log->toPlainText();
        for (const QString& line : c.empty_layers) {
            EXPECT_TRUE(box.text.contains(line)) << shown;
            EXPECT_TRUE(box.status.contains(line)) << box.status.toStdString();
            EXPECT_TRUE(log.contains(line)) << line.toStdString();
        }
        if (c.empty_layers.isEmpty()) {
            EXPECT_FALSE(box.text.contains(QStringLiteral("(Z "))) << shown;
        }
        // The preview that follows keeps telling it.
        wait_until([&] { return !events(w, "PREVIEW_LOAD_FINISHED").empty(); }, 30000);
        for (const QString& line : c.empty_layers)
            EXPECT_TRUE(w.statusBar()->currentMessage().contains(line)) << w.statusBar()->currentMessage().toStdString();
        if (!c.empty_layers.isEmpty()) {
            w.resize(1400, 900);
            w.statusBar()->grab().save(
                QString::fromStdString((shots / ("slice_warnings_" + std::to_string(shot) + "_" + c.lang + "_status.png")).string()));
        }
    }
}

TEST(SliceCommandWorker, ClickingSliceSlicesABoxMesh) {
    const fs::path dir = gui_test::data_dir() / "slice_worker_mesh";
    fs::create_directories(dir);
    const fs::path stl = dir / "box.stl";
    test_fixture::write_box_stl(stl, {0, 0, 0}, {1000, 1000, 100});
    WorkerWindow project;
    MainWindow& w = project.w;
    gui_test::add_model_file(w, stl.string());
    ASSERT_TRUE(gui_test::parts(w).central.viewport->has_model(stl.string())) << gui_test::parts(w).central.viewport->model_message;
    // Export follows the output itself: it is there before the view changes to show it.
    QAction* exporting = w.commands().action("export_gcode");
    ASSERT_NE(exporting, nullptr);
    EXPECT_FALSE(exporting->isEnabled());
    std::optional<bool> export_at_preview;
    QObject::connect(&w.runner(), &main::TaskRunner::task_started, &w, [&](const QString& name) {
        if (name == QLatin1String("preview")) export_at_preview = exporting->isEnabled();
    });

    const double seconds = project.click_slice();
    std::cout << "[ wall time ] box mesh slice: " << seconds << " s" << std::endl;
    ::testing::Test::RecordProperty("mesh_slice_seconds", std::to_string(seconds));

    const auto started = slice_events(w, "TASK_STARTED");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->fields["function"], "SlicerAdapter.slice_mesh");
    EXPECT_EQ(started[0]->fields["kwargs"].size(), 59u);
    const auto finished = slice_events(w, "TASK_FINISHED");
    ASSERT_EQ(finished.size(), 1u) << gui_test::parts(w).log.log->toPlainText().toStdString();
    EXPECT_EQ(finished[0]->fields["ok"], true) << gui_test::parts(w).log.log->toPlainText().toStdString();
    EXPECT_FALSE(project.gcode_files().empty());
    // The output is checked, then shown in the toolpath workspace.
    EXPECT_TRUE(w.slice().last_gcode_validation().has_value());
    wait_until([&] { return !events(w, "PREVIEW_LOAD_FINISHED").empty(); }, 30000);
    ASSERT_EQ(events(w, "PREVIEW_LOAD_FINISHED").size(), 1u);
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 2);
    EXPECT_FALSE(gui_test::parts(w).central.viewport->gcode_segments.empty());
    EXPECT_EQ(export_at_preview, std::optional<bool>(true));
    // One action, in the menu bar and in the command bar's export menu, enabled.
    EXPECT_TRUE(w.menuBar()->actions().contains(exporting));
    EXPECT_TRUE(file_menu_holds(gui_test::parts(w).toolbars.command_bar->file_menu, exporting));
    EXPECT_TRUE(exporting->isEnabled());
    // A new project forgets the output: export goes with it.
    ASSERT_TRUE(w.project().new_project(false));
    EXPECT_FALSE(exporting->isEnabled());

    // The worker's request carries the request's values, normalised.
    const fs::path runs = w.services.slicer->session_root() / "mesh_slice_runs";
    std::vector<fs::path> requests;
    for (const auto& entry : fs::recursive_directory_iterator(runs))
        if (entry.path().filename() == "request.json") requests.push_back(entry.path());
    ASSERT_EQ(requests.size(), 1u);
    const Json request = json_io::load_file(requests[0]);
    EXPECT_EQ(request["memory_limit_mb"].dump(), "2048");
    EXPECT_EQ(request["minimum_corner_speed_percent"], started[0]->fields["kwargs"]["minimum_corner_speed_percent"]);
    EXPECT_EQ(request["island_sequence_levels"], Json::array());
    EXPECT_EQ(request["layer_height"], started[0]->fields["kwargs"]["layer_height"]);
}

TEST(SliceCommandWorker, ClickingSliceSlicesADrawing) {
    const fs::path dir = gui_test::data_dir() / "slice_worker_drawing";
    fs::create_directories(dir);
    const fs::path dxf = dir / "plan.dxf";
    std::ofstream(dxf) << "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n90\n4\n70\n1\n10\n0\n20\n0\n10\n800\n20\n0\n10\n800\n"
                          "20\n500\n10\n0\n20\n500\n0\nENDSEC\n0\nEOF\n";
    WorkerWindow project;
    MainWindow& w = project.w;
    gui_test::add_model_file(w, dxf.string());
    ASSERT_TRUE(gui_test::parts(w).central.viewport->has_model(dxf.string())) << gui_test::parts(w).central.viewport->model_message;

    const double seconds = project.click_slice();
    std::cout << "[ wall time ] drawing slice: " << seconds << " s" << std::endl;
    ::testing::Test::RecordProperty("drawing_slice_seconds", std::to_string(seconds));

    const auto started = slice_events(w, "TASK_STARTED");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->fields["function"], "SlicerAdapter.slice");
    EXPECT_EQ(started[0]->fields["kwargs"].size(), 53u);
    const auto finished = slice_events(w, "TASK_FINISHED");
    ASSERT_EQ(finished.size(), 1u) << gui_test::parts(w).log.log->toPlainText().toStdString();
    EXPECT_EQ(finished[0]->fields["ok"], true) << gui_test::parts(w).log.log->toPlainText().toStdString();
    EXPECT_FALSE(project.gcode_files().empty());
}

