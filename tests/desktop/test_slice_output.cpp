// The G-code of a slice on a real window: finding the output file, validation and export, the
// external editor's watch, the preview after a slice and the toolpath display controls.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "units/import_controller.h"
#include "units/task_runner.h"
#include "units/slice_controller.h"
#include "core/atomic_file.h"
#include "core/gcode_preview.h"
#include "core/profile_manager.h"
#include "engine/slicer_adapter.h"
#include "gui_test_support.h"
#include "units/playback.h"
#include "units/diagnostics.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using json_io::Json;
using main::MainWindow;
namespace fs = std::filesystem;

namespace {

// Fails the case when `done` does not come; the deadline is never below the suite's.
void wait_until(const std::function<bool()>& done, int ms = gui_test::WAIT_MS) {
    if (!gui_test::wait_until(done, std::max(ms, gui_test::WAIT_MS))) ADD_FAILURE() << "waited in vain";
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_text(const fs::path& path) { return atomic_file::read_bytes(path); }

// Two printing layers, inside the default workspace.
std::string two_layers(double x = 600) {
    std::string out = "G21\nG90\nM3\n";
    for (int z : {20, 40}) {
        const std::string zs = std::to_string(z);
        out += "G1 X500 Y500 Z" + zs + " F1000\nG1 X" + std::to_string(static_cast<int>(x)) + " Y500 Z" + zs +
               "\nG1 X" + std::to_string(static_cast<int>(x)) + " Y700 Z" + zs + "\n";
    }
    return out + "M5\n";
}
const std::string ONE_LAYER = "M3\nG1 X500 Y500 Z20\nG1 X900 Y500 Z20\nM5\n";
const std::string SHORT_SEGMENTS = "M3\nG1 X500 Y500 Z20\nG1 X500.01 Y500 Z20\nG1 X900 Y500 Z20\nM5\n";
const std::string OUTSIDE = "M3\nG1 X500 Y500 Z20\nG1 X5000 Y500 Z20\nM5\n";

// Answers every message box that opens until stopped; keeps the titles and texts.
struct BoxWatch {
    QMessageBox::StandardButton button;
    QStringList titles, texts;
    QTimer timer;
    explicit BoxWatch(QMessageBox::StandardButton b = QMessageBox::Ok) : button(b) {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                titles << box->windowTitle();
                texts << box->text();
                if (QAbstractButton* found = box->button(button)) found->click();
                else box->reject();
                return;
            }
        });
        timer.start();
    }
};

std::size_t count_events(MainWindow& w, const std::string& name) {
    std::size_t n = 0;
    for (const auto& r : w.services.diagnostics->records())
        if (r.kind == "event" && r.name == name) ++n;
    return n;
}
const diagnostics::JournalRecord* last_event(MainWindow& w, const std::string& name) {
    const auto& records = w.services.diagnostics->records();
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->kind == "event" && it->name == name) return &*it;
    return nullptr;
}

class SliceOutput : public ::testing::Test {
protected:
    SliceOutput() {
        out = w.services.slicer->prepare_output_dir("wall_mesh");
        w.services.slicer->finish_output_dir(true);
        w.import().set_current_dxf(fs::path("/models/wall.stl"));
        select_post("ZU1");
    }
    void select_post(const std::string& name, const std::optional<Json>& profile = std::nullopt) {
        if (profile) w.services.manager->save("postprocessor", name, *profile);
        QComboBox* combo = gui_test::parts(w).toolbars.profile_bar->controls.value(QStringLiteral("postprocessor"));
        const QString text = QString::fromStdString(name);
        if (combo->findText(text) < 0) combo->addItem(text);
        combo->setCurrentText(text);
    }
    int log_count(const QString& text) const { return gui_test::parts(w).log.log->toPlainText().count(text); }

    MainWindow w;
    main::SliceController& slice = w.slice();
    fs::path out;
};

}  // namespace

TEST_F(SliceOutput, OutputLookupTable) {
    EXPECT_EQ(slice.expected_gcode_path(), std::nullopt);  // nothing written yet

    write_text(out / "wall_zu1.gcode", "G1 X1\n");
    EXPECT_EQ(slice.expected_gcode_path(), out / "wall_zu1.gcode");
    fs::remove(out / "wall_zu1.gcode");
    // Several meshes: the pattern search finds the shared output stem.
    write_text(out / "visible_mesh_models_zu1.gcode", "G1 X2\n");
    EXPECT_EQ(slice.expected_gcode_path(), out / "visible_mesh_models_zu1.gcode");

    // A display name with "Mach" over another machine: a text copy under the display key, LF
    // line ends and U+FFFD for undecodable bytes; the second call copies nothing.
    select_post("My Mach3 script", Json{{"base_machine", "octopus"}});
    write_text(out / "wall_octopus.gcode", "G1 X1\r\nG1 \xff X2\rM5");
    EXPECT_EQ(slice.expected_gcode_path(), out / "wall_mach3.gcode");
    EXPECT_EQ(read_text(out / "wall_mach3.gcode"), "G1 X1\nG1 \xEF\xBF\xBD X2\nM5");
    write_text(out / "wall_octopus.gcode", "changed");
    EXPECT_EQ(slice.expected_gcode_path(), out / "wall_mach3.gcode");
    EXPECT_EQ(read_text(out / "wall_mach3.gcode"), "G1 X1\nG1 \xEF\xBF\xBD X2\nM5");
    fs::remove(out / "wall_octopus.gcode");
    fs::remove(out / "wall_mach3.gcode");
    fs::remove(out / "visible_mesh_models_zu1.gcode");
    write_text(out / "visible_mesh_models_octopus.gcode", "G1\n");
    EXPECT_EQ(slice.expected_gcode_path(), out / "visible_mesh_models_mach3.gcode");
    EXPECT_TRUE(fs::exists(out / "visible_mesh_models_mach3.gcode"));
    fs::remove(out / "visible_mesh_models_octopus.gcode");
    fs::remove(out / "visible_mesh_models_mach3.gcode");

    // "all": zu1, then mach3, then octopus; reda_r1e only through the search for any G-code.
    select_post("all", Json::object());
    write_text(out / "wall_mach3.gcode", "a");
    write_text(out / "wall_octopus.gcode", "b");
    EXPECT_EQ(slice.expected_gcode_path(), out / "wall_mach3.gcode");
    fs::remove(out / "wall_mach3.gcode");
    fs::remove(out / "wall_octopus.gcode");
    write_text(out / "wall_reda_r1e.gcode", "c");
    EXPECT_EQ(slice.expected_gcode_path(), out / "wall_reda_r1e.gcode");
    fs::remove(out / "wall_reda_r1e.gcode");

    // A failed alias copy leaves no file under the alias name (a folder stands in its way).
    select_post("My Mach3 script");
    write_text(out / "wall_octopus.gcode", "x");
    fs::create_directories(out / "wall_mach3.gcode");
    EXPECT_THROW(slice.expected_gcode_path(), errors::OSError);
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    fs::remove(out / "wall_mach3.gcode");

    // The output folder removed behind the bridge's back: none.
    fs::remove_all(out);
    EXPECT_EQ(slice.expected_gcode_path(), std::nullopt);
}

TEST_F(SliceOutput, LookupNeverAsksAboutAnUntrustedScript) {
    const fs::path script = gui_test::data_dir() / "user_post.py";
    write_text(script, "def process(text):\n    return text\n");
    const auto [name, stored] = w.services.manager->import_postprocessor_script(script, "User post");
    select_post(name);
    write_text(out / "wall_octopus.gcode", "G1 X1\n");
    BoxWatch boxes(QMessageBox::No);
    EXPECT_EQ(slice.expected_gcode_path(), out / "wall_octopus.gcode");
    // The script changed on disk: still no error and no question here.
    write_text(stored, "print('changed')\n");
    EXPECT_EQ(slice.expected_gcode_path(), out / "wall_octopus.gcode");
    QApplication::processEvents();
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(QStringLiteral("|")).toStdString();
    const Json profile = w.services.manager->load("postprocessor", name);
    EXPECT_FALSE(profile.value("trusted", false));
}

TEST_F(SliceOutput, ValidationAndExport) {
    int dialogs = 0;
    QString target;
    slice.platform.save_file_name = [&](const QString& caption, const QString& proposed, const QString& filter) {
        ++dialogs;
        EXPECT_EQ(caption, QStringLiteral("Сохранить G-code как"));
        EXPECT_EQ(filter, QStringLiteral("G-code (*.gcode);;All files (*.*)"));
        EXPECT_FALSE(proposed.contains(QLatin1Char('/')));
        return target;
    };
    {
        // No G-code: the information box, no dialog, no check.
        BoxWatch boxes;
        slice.export_gcode();
        ASSERT_EQ(boxes.texts, QStringList{QStringLiteral("G-code файл не найден")});
        EXPECT_EQ(count_events(w, "GCODE_VALIDATION"), 0u);
    }
    const fs::path file = out / "wall_zu1.gcode";
    {
        // Errors block without a question or a dialog.
        write_text(file, OUTSIDE);
        BoxWatch boxes;
        slice.export_gcode();
        ASSERT_EQ(boxes.titles.size(), 1);
        EXPECT_EQ(boxes.titles[0], QStringLiteral("Проверка G-code"));
        EXPECT_TRUE(boxes.texts[0].endsWith(QStringLiteral("\n\nЭкспорт заблокирован до устранения критических ошибок.")));
        EXPECT_EQ(dialogs, 0);
        EXPECT_EQ(last_event(w, "GCODE_VALIDATION")->fields["errors"], 1);
    }
    write_text(file, SHORT_SEGMENTS);
    {
        // Warnings ask; No ends it.
        BoxWatch boxes(QMessageBox::No);
        slice.export_gcode();
        EXPECT_TRUE(boxes.texts.value(0).endsWith(QStringLiteral("\n\nЭкспортировать файл с предупреждениями?")));
        EXPECT_EQ(dialogs, 0);
    }
    {
        // Yes opens the dialog; cancelling it says nothing and keeps the report.
        BoxWatch boxes(QMessageBox::Yes);
        slice.export_gcode();
        EXPECT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(dialogs, 1);
        EXPECT_TRUE(w.slice().last_gcode_validation().has_value());
    }
    // A clean file: same bytes, modification time and mode; three reports of success.
    write_text(file, two_layers());
    ::chmod(file.c_str(), 0640);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(30));
    const fs::path copy = gui_test::data_dir() / "exported" / "copy.gcode";
    fs::create_directories(copy.parent_path());
    write_text(copy, "old content");
    target = QString::fromStdString(copy.string());
    {
        BoxWatch boxes;
        slice.export_gcode();
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts[0], QStringLiteral("G-code экспортирован:\n") + target);
    }
    EXPECT_EQ(read_text(copy), two_layers());
    EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(file));
    struct stat a {}, b {};
    ::stat(file.c_str(), &a);
    ::stat(copy.c_str(), &b);
    EXPECT_EQ(a.st_mode, b.st_mode);
    EXPECT_TRUE(gui_test::parts(w).log.log->toPlainText().contains(QStringLiteral("G-code экспортирован: ") + target));
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("G-code экспортирован: ") + target);

    // Onto itself: the export error, the file intact.
    target = QString::fromStdString(file.string());
    {
        BoxWatch boxes;
        slice.export_gcode();
        ASSERT_EQ(boxes.titles.size(), 1);
        EXPECT_EQ(boxes.titles[0], QStringLiteral("Ошибка экспорта G-code"));
    }
    EXPECT_EQ(read_text(file), two_layers());

    // A path that does not exist clears the stored report, without a journal line.
    const std::size_t checks = count_events(w, "GCODE_VALIDATION");
    EXPECT_EQ(slice.validate_current_gcode(out / "gone.gcode"), std::nullopt);
    EXPECT_FALSE(w.slice().last_gcode_validation());
    EXPECT_EQ(count_events(w, "GCODE_VALIDATION"), checks);
}

TEST_F(SliceOutput, ReportBoxesAndTwentyIssues) {
    // 3 prints at zero, 8 short segments and their tail line, 8 moves outside: 20 issues.
    std::string text = "M3\nG1 X100 Y10 Z0\nG1 X200 Y10 Z0\nG1 X300 Y10 Z0\nG1 X300 Y10 Z20\n";
    for (int i = 1; i <= 9; ++i) text += "G1 X300.0" + std::to_string(i) + " Y10 Z20\n";
    for (int i = 1; i <= 8; ++i) text += "G1 X4000 Y" + std::to_string(10 * i + 10) + " Z20\n";
    text += "G1 X300 Y10 Z20\nM5\n";
    const fs::path file = out / "many.gcode";
    write_text(file, text);
    const auto report = slice.validate_current_gcode(file);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->issues.size(), 20u);
    const QString log = gui_test::parts(w).log.log->toPlainText();
    for (const auto& issue : report->issues) EXPECT_TRUE(log.contains(QString::fromStdString(issue.message())));
    BoxWatch boxes;
    slice.show_gcode_validation(*report);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("…ещё замечаний: 8")));
    EXPECT_FALSE(boxes.texts[0].contains(QString::fromStdString(report->issues[12].message())));

    // A clean report shows a box only right after a slice.
    gcode_validator::GCodeValidationReport clean;
    slice.show_gcode_validation(clean);  // a box would be open and answered within the call
    EXPECT_EQ(boxes.texts.size(), 1);
    slice.show_gcode_validation(clean, true);
    EXPECT_EQ(boxes.texts.size(), 2);

    // The slice's own warnings and its clipped lines are counted with the check's; a long list
    // of them is cut like the check's own.
    QStringList warned;
    for (int i = 1; i <= 14; ++i) warned << QStringLiteral("warning %1").arg(i);
    const QStringList clipped{QStringLiteral("cut a"), QStringLiteral("cut b")};
    slice.show_gcode_validation(clean, true, clipped, warned);
    ASSERT_EQ(boxes.texts.size(), 3);
    const QString& counted = boxes.texts[2];
    EXPECT_TRUE(counted.startsWith(QStringLiteral("\u2713 Проверка G-code: ошибок 0, предупреждений 16\n")))
        << counted.toStdString();
    EXPECT_TRUE(counted.contains(QStringLiteral("Предупреждения нарезки:\nwarning 1\n"))) << counted.toStdString();
    EXPECT_TRUE(counted.contains(QStringLiteral("warning 12\n…ещё предупреждений: 2\n\n"))) << counted.toStdString();
    EXPECT_FALSE(counted.contains(QStringLiteral("warning 13"))) << counted.toStdString();
    EXPECT_TRUE(counted.endsWith(QStringLiteral("\ncut a\ncut b"))) << counted.toStdString();
}

TEST_F(SliceOutput, EditorCommandAndLauncher) {
    EXPECT_EQ(main::visual_editor_command(QStringLiteral("\"my editor\" -n"), QStringLiteral("/a b/c.gcode")),
              (QStringList{QStringLiteral("my editor"), QStringLiteral("-n"), QStringLiteral("/a b/c.gcode")}));
    EXPECT_EQ(main::visual_editor_command(QStringLiteral("  "), QStringLiteral("/x")), std::nullopt);
    EXPECT_EQ(main::visual_editor_command(QStringLiteral("vi; rm -rf /"), QStringLiteral("/x")),
              (QStringList{QStringLiteral("vi;"), QStringLiteral("rm"), QStringLiteral("-rf"), QStringLiteral("/"),
                           QStringLiteral("/x")}));

    const fs::path file = out / "wall_zu1.gcode";
    write_text(file, two_layers());
    QString program;
    QStringList arguments;
    int defaults = 0;
    bool start_ok = true, default_ok = true;
    slice.platform.start_detached = [&](const QString& p, const QStringList& a) {
        program = p;
        arguments = a;
        return start_ok;
    };
    slice.platform.open_with_default_handler = [&](const QString&) {
        ++defaults;
        return default_ok;
    };
    qputenv("VISUAL", "myedit -x");
    slice.open_last_gcode_in_editor();
    EXPECT_EQ(program, QStringLiteral("myedit"));
    EXPECT_EQ(arguments, (QStringList{QStringLiteral("-x"), QString::fromStdString(file.string())}));
    EXPECT_EQ(defaults, 0);
    EXPECT_EQ(log_count(QStringLiteral("G-code открыт в текстовом редакторе. Сохраните файл, чтобы обновить просмотр.: ")), 1);
    EXPECT_EQ(w.slice().last_gcode_path(), file);
    ASSERT_NE(w.slice().gcode_edit_watch().watcher, nullptr);
    EXPECT_EQ(w.slice().gcode_edit_watch().watcher->files(), QStringList{QString::fromStdString(file.string())});

    // Neither starts: the warning box, the watch stays.
    start_ok = default_ok = false;
    {
        BoxWatch boxes;
        slice.open_last_gcode_in_editor();
        EXPECT_EQ(defaults, 1);
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts[0], QStringLiteral("Не удалось открыть G-code в текстовом редакторе:\n") +
                                      QString::fromStdString(file.string()));
    }
    EXPECT_EQ(w.slice().gcode_edit_watch().path, file);
    qunsetenv("VISUAL");
    default_ok = true;
    slice.open_last_gcode_in_editor();
    EXPECT_EQ(defaults, 2);
}

TEST_F(SliceOutput, EditWatchSavesTouchesDeletionAndRejection) {
    const fs::path file = out / "wall_zu1.gcode";
    write_text(file, two_layers());
    qunsetenv("VISUAL");
    // The launcher stands in for an editor that saves a moment later.
    std::function<void()> edit;
    slice.platform.open_with_default_handler = [&](const QString&) {
        QTimer::singleShot(0, &w, [&] { edit(); });
        return true;
    };
    const QString reloaded = QStringLiteral("Изменённый G-code загружен в просмотр: ");
    const auto reload_count = [&] { return log_count(reloaded); };
    // The settle check runs until it rests, then once more as any later event of the same save
    // would run it: a second reload could only come from one of these.
    const auto rest = [&] {
        QTimer* check = w.slice().gcode_edit_watch().reload_timer;
        for (int i = 0; i < 50 && check->isActive(); ++i) ASSERT_TRUE(gui_test::fire(check));
        ASSERT_FALSE(check->isActive());
        slice.check_edited_gcode_stable();
    };
    // Waits for the count to reach `expected` (a loaded machine may be slow), then for the check
    // to rest.
    const auto settle = [&](const std::function<int()>& count, int expected) {
        wait_until([&] { return count() >= expected; }, 8000);
        rest();
    };

    // A save in place: reloaded once, checked again.
    edit = [&] { write_text(file, two_layers(800)); };
    slice.open_last_gcode_in_editor();
    const std::size_t checks = count_events(w, "GCODE_VALIDATION");
    settle(reload_count, 1);
    EXPECT_EQ(reload_count(), 1);
    EXPECT_EQ(count_events(w, "GCODE_VALIDATION"), checks + 1);

    // A save by renaming a new file over the old one: the path goes back on the watch.
    const fs::path temp = out / "wall_zu1.gcode.new";
    write_text(temp, two_layers(900));
    fs::rename(temp, file);
    settle(reload_count, 2);
    EXPECT_EQ(reload_count(), 2);
    EXPECT_TRUE(w.slice().gcode_edit_watch().watcher->files().contains(QString::fromStdString(file.string())));

    // A touch: same size, new time.
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    settle(reload_count, 3);
    EXPECT_EQ(reload_count(), 3);

    // Another file of the folder changes: a check is queued and finds nothing new.
    write_text(out / "other.txt", "x");
    wait_until([&] { return w.slice().gcode_edit_watch().reload_timer->isActive(); });
    rest();
    EXPECT_EQ(reload_count(), 3);

    // Content the viewport refuses (a folder under the name): one failure line, then quiet.
    fs::remove(file);
    fs::create_directories(file);
    const QString failed = QStringLiteral("Не удалось обновить просмотр изменённого G-code: ");
    settle([&] { return log_count(failed); }, 1);
    EXPECT_EQ(log_count(failed), 1);
    EXPECT_TRUE(gui_test::parts(w).log.log->toPlainText().contains(QStringLiteral(" | G-code viewport load error: ")));
    slice.queue_gcode_editor_reload();
    rest();
    EXPECT_EQ(log_count(failed), 1);
    // The next save is loaded again.
    fs::remove(file);
    write_text(file, ONE_LAYER);
    settle(reload_count, 4);
    EXPECT_EQ(reload_count(), 4);

    // Deleted and not recreated: 13 checks, then silence until the folder speaks again.
    fs::remove(file);
    w.slice().gcode_edit_watch().reload_timer->stop();
    slice.queue_gcode_editor_reload();
    w.slice().gcode_edit_watch().reload_timer->stop();
    int checks_run = 0;
    while (true) {
        slice.check_edited_gcode_stable();
        ++checks_run;
        if (!w.slice().gcode_edit_watch().reload_timer->isActive()) break;
        w.slice().gcode_edit_watch().reload_timer->stop();
        ASSERT_LT(checks_run, 50);
    }
    EXPECT_EQ(checks_run, 13);
    EXPECT_EQ(reload_count(), 4);
    EXPECT_EQ(log_count(failed), 1);

    // A second file replaces the watch: only it and its folder.
    const fs::path other_dir = gui_test::data_dir() / "second_watch";
    fs::create_directories(other_dir);
    write_text(other_dir / "b.gcode", ONE_LAYER);
    slice.watch_gcode_for_edits(other_dir / "b.gcode");
    EXPECT_EQ(w.slice().gcode_edit_watch().watcher->files(), QStringList{QString::fromStdString((other_dir / "b.gcode").string())});
    EXPECT_EQ(w.slice().gcode_edit_watch().watcher->directories(), QStringList{QString::fromStdString(other_dir.string())});
}

TEST_F(SliceOutput, PreviewAfterSliceAndItsFailure) {
    // No G-code: no task, no busy label, the last path kept.
    w.slice().set_last_gcode_path(fs::path("/old.gcode"));
    slice.start_preview_after_slice();
    EXPECT_FALSE(w.runner().busy());
    EXPECT_EQ(w.slice().last_gcode_path(), fs::path("/old.gcode"));

    // A preview prepared in the background lands in the toolpath workspace.
    const fs::path file = out / "wall_zu1.gcode";
    write_text(file, two_layers());
    w.simulation().playback.simulation_position = 5000;
    slice.start_preview_after_slice();
    EXPECT_EQ(w.slice().last_gcode_path(), file);
    EXPECT_TRUE(w.runner().busy());
    const auto* started = last_event(w, "TASK_STARTED");
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->fields["function"], "prepare_gcode_preview");
    EXPECT_EQ(started->fields["kwargs"]["max_segments"], 120000);
    wait_until([&] { return last_event(w, "PREVIEW_LOAD_FINISHED") != nullptr; });
    const auto* finished = last_event(w, "PREVIEW_LOAD_FINISHED");
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->fields["layers"], 2);
    ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 2);
    EXPECT_TRUE(dock->show_all_layers->isChecked());
    EXPECT_EQ(dock->layer_slider->maximum(), 2);
    EXPECT_EQ(dock->layer_slider->value(), 2);
    EXPECT_EQ(w.simulation().playback.simulation_position, 0);
    EXPECT_EQ(gui_test::parts(w).central.viewport->gcode_simulation_limit, std::nullopt);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("G-code отображён в 3D viewport"));

    // Applying something that is not a prepared preview fails whole.
    BoxWatch boxes;
    slice.apply_prepared_preview(gcode_preview::PreparedGCodePreview{});
    ASSERT_EQ(boxes.titles.size(), 1);
    EXPECT_EQ(boxes.titles[0], QStringLiteral("Траектория G-code"));
    EXPECT_TRUE(gui_test::parts(w).central.viewport->gcode_segments.empty());
    EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), QStringLiteral("Готово"));
    EXPECT_NE(last_event(w, "PREVIEW_LOAD_FAILED"), nullptr);
    EXPECT_TRUE(gui_test::parts(w).log.log->toPlainText().contains(QStringLiteral("G-code preview error: ") + boxes.texts[0]));
}

TEST_F(SliceOutput, DisplayHandlersFollowTheControls) {
    ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    main::Viewport& view = *gui_test::parts(w).central.viewport;
    const fs::path one = out / "one.gcode";
    write_text(one, ONE_LAYER);
    ASSERT_TRUE(slice.apply_gcode_to_viewport(one));
    EXPECT_FALSE(dock->layer_slider->isEnabled());
    EXPECT_EQ(view.analysis_gcode_layer, 0);

    const fs::path two = out / "wall_zu1.gcode";
    write_text(two, two_layers());
    ASSERT_EQ(slice.load_last_gcode_into_viewport(true), two);
    EXPECT_TRUE(dock->layer_slider->isEnabled());
    EXPECT_EQ(dock->layer_slider->value(), 2);
    // All layers drawn; the selector moves the statistics and the markers only.
    dock->layer_slider->setValue(1);
    slice.update_gcode_layer_filter();
    EXPECT_EQ(view.current_gcode_layer, std::nullopt);
    EXPECT_EQ(view.analysis_gcode_layer, 0);
    dock->show_all_layers->setChecked(false);
    dock->layer_slider->setValue(2);
    slice.update_gcode_layer_filter();
    EXPECT_EQ(view.current_gcode_layer, 1);
    EXPECT_EQ(view.analysis_gcode_layer, 1);

    // Reloaded with fewer layers, keeping the selection: the selector ends on the new top.
    ASSERT_TRUE(slice.apply_gcode_to_viewport(one, false));
    EXPECT_EQ(dock->layer_slider->value(), 1);
    EXPECT_FALSE(dock->show_all_layers->isChecked());

    dock->show_print->setChecked(false);
    dock->show_travel->setChecked(true);
    slice.update_gcode_visibility();
    EXPECT_FALSE(view.show_gcode_print);
    EXPECT_TRUE(view.show_gcode_travel);
    dock->show_pump->setChecked(false);
    slice.update_gcode_detail_visibility();
    EXPECT_FALSE(view.show_gcode_pump);
    dock->show_model_with_toolpath->setChecked(false);
    slice.update_toolpath_model_overlay();
    EXPECT_FALSE(view.toolpath_model_overlay);
    // The controls are wired to their handlers.
    dock->show_print->setChecked(true);
    EXPECT_TRUE(view.show_gcode_print);
    dock->show_model_with_toolpath->setChecked(true);
    EXPECT_TRUE(view.toolpath_model_overlay);
    gui_test::parts(w).analysis.analysis_map_toggle->setChecked(true);
    EXPECT_TRUE(view.overhang_map_enabled);
    gui_test::parts(w).analysis.analysis_map_toggle->setChecked(false);
    EXPECT_DOUBLE_EQ(view.toolpath_model_opacity, 0.28);

    // Overhang angles are clamped; switching off keeps the workspace.
    for (const auto& [set, shown] : {std::pair{0.5, QStringLiteral("1.0")}, std::pair{95.0, QStringLiteral("89.0")}}) {
        gui_test::parts(w).left.settings->maximum_overhang_angle_deg->setMinimum(0.0);
        gui_test::parts(w).left.settings->maximum_overhang_angle_deg->setMaximum(120.0);
        gui_test::parts(w).left.settings->maximum_overhang_angle_deg->setValue(set);
        slice.set_overhang_map_enabled(true);
        EXPECT_EQ(w.statusBar()->currentMessage(),
                  QStringLiteral("Карта нависаний включена. Допустимый угол: ") + shown + QStringLiteral("°."));
        EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 0);
    }
    gui_test::parts(w).toolbars.workspace_bar->set_current_index(2);
    slice.set_overhang_map_enabled(false);
    EXPECT_EQ(gui_test::parts(w).toolbars.workspace_bar->current_index(), 2);
    EXPECT_FALSE(view.overhang_map_enabled);

    // The current settings name a file that is gone: the file shown last is loaded again.
    fs::remove(two);
    EXPECT_EQ(slice.load_last_gcode_into_viewport(true), one);
    // No file at all: quiet gives nothing and shows nothing.
    fs::remove(one);
    w.slice().forget_last_gcode();
    EXPECT_EQ(slice.load_last_gcode_into_viewport(true), std::nullopt);
}
