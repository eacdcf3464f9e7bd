/*
 * Drives a real main window through its shell behaviour and checks what an operator or the journal
 * would see: menu actions, language, theme, closing, error messages, reports and a captured
 * picture. The tests build their own MainWindow, act through its actions, signals or methods, and
 * read the result back from widgets, files on disk and the diagnostics records. Modal boxes block
 * the call that opens them, so an answer has to be armed before that call. A close runs from the
 * request through a possible question to a cancelled, deferred or completed close, with matching
 * journal events and effects on recovery files, runner and port.
 */
#include <QAction>
#include <QFileDialog>
#include <QApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "document/project_document.h"
#include "units/slice_controller.h"
#include "units/task_runner.h"
#include "tests/fake_controller.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <set>
#include <thread>
#include <unistd.h>

#include "units/workers.h"
#include "gui_test_support.h"
#include "core/profile_manager.h"
#include "units/history_controller.h"
#include "units/language_switch.h"
#include "units/printer_link.h"
#include "units/diagnostics.h"
#include "units/commands.h"
#include "window/main_window.h"
#include "gui_base/qt_support.h"
#include "ui/dialogs.h"
#include "ui/right_panel.h"
#include "tests/desktop/window_parts.h"

namespace fs = std::filesystem;
using namespace murvane;
using main::MainWindow;

using murvane::test_fixture::FakeController;

namespace {

// Keeps journal order, so a test can compare the whole sequence and catch an extra or missing
// step. The rfind call with position 0 is a prefix test: it matches only names that start with
// APPLICATION_.
std::vector<std::string> event_names(const MainWindow& w) {
    std::vector<std::string> names;
    for (const auto& record : w.services.diagnostics->records())
        if (record.kind == "event" && record.name.rfind("APPLICATION_", 0) == 0) names.push_back(record.name);
    return names;
}

// Takes the newest event of that name. With no such event it returns a default Json, because
// back() on an empty list would be undefined behaviour.
json_io::Json last_fields(const MainWindow& w, const std::string& name) {
    const auto events = w.services.diagnostics->events(name);
    return events.empty() ? json_io::Json() : events.back().fields;
}

// The order of the ids matters: the rebuild test compares the result index by index with its table
// of English captions. A new action needs an entry at the same place in both, and the counts there
// changed.
std::vector<QAction*> all_actions(MainWindow& w) {
    std::vector<QAction*> out;
    for (const char* id : {"new_project", "open_project", "save_project", "save_project_as", "profiles", "project_files",
                           "select_all", "open_dxf", "placement", "log_panel", "theme", "export_gcode", "help", "about",
                           "partners", "exit"})
        out.push_back(w.commands().action(id));
    return out;
}

// Binary mode stops newline translation, so the byte order mark and line ends are compared exactly
// as written. A file that can't be opened gives an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Rebuilding must replace the old actions instead of adding to them, so the same counts are
// checked on the constructor's menu and after two more builds.
TEST(MainWindowActions, RebuildKeepsSixteenActionsWithoutDuplicateShortcuts) {
    MainWindow w;
    EXPECT_EQ(w.property("language").toString(), "ru");
    EXPECT_EQ(w.property("dark").toBool(), false);
    for (int build = 0; build < 3; ++build) {
        // Pass 0 checks the menu the constructor made; passes 1 and 2 check rebuilt ones.
        if (build) w.build_menu();
        // Objects released with deleteLater live until this event is delivered. Delivering it here
        // keeps such leftovers from an earlier build out of the child count below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto actions = all_actions(w);
        ASSERT_EQ(actions.size(), 16u);
        for (QAction* action : actions) ASSERT_NE(action, nullptr);
        // 15 entries in the bar plus select_all, which is kept out of it, account for the 16
        // actions.
        EXPECT_EQ(w.menuBar()->actions().size(), 15);
        EXPECT_FALSE(w.menuBar()->actions().contains(w.commands().action("select_all")));
        // These actions are attached to the window itself as well. The comparison is of ordered
        // lists, so the order in which they are added counts too.
        EXPECT_EQ(w.actions(), (QList<QAction*>{w.commands().action("select_all"), w.commands().action("save_project"),
                                                 w.commands().action("save_project_as")}));
        // Only direct children are counted, so actions owned by nested widgets don't disturb the
        // number, while an undeleted action of an earlier build would raise it above 16.
        EXPECT_EQ(w.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly).size(), 16);
        std::set<QString> shortcuts;
        for (QAction* action : actions) {
            if (action->shortcut().isEmpty()) continue;
            // insert() reports false for a key sequence already in the set. Qt treats a shortcut
            // shared by two enabled actions in one context as ambiguous and triggers neither.
            EXPECT_TRUE(shortcuts.insert(action->shortcut().toString()).second) << action->shortcut().toString().toStdString();
        }
        EXPECT_EQ(shortcuts, (std::set<QString>{"Ctrl+N", "Ctrl+O", "Ctrl+S", "Ctrl+Shift+S", "Ctrl+A"}));
        EXPECT_EQ(w.commands().action("select_all")->shortcutContext(), Qt::ApplicationShortcut);
    }
    EXPECT_EQ(w.commands().action("new_project")->text(), "Новый проект");
    EXPECT_EQ(w.commands().action("theme")->text(), "Светлая / Тёмная");
    w.set_language("en");
    // The captions are read only after this rebuild, which is the step that has to pick up the new
    // language.
    w.build_menu();
    const char* english[] = {"New project", "Open project", "Save project", "Save project as", "Profiles", "Project files",
                             "Select all", "Open file", "Show placement", "Show log", "Light / Dark", "Export G-code",
                             "Help", "About", "Partners", "Exit"};
    const auto actions = all_actions(w);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(actions[i]->text(), english[i]);
    EXPECT_EQ(w.property("language").toString(), "en");
    // The profile manager keeps a language of its own, so it must have followed set_language as
    // well.
    ASSERT_TRUE(w.services.manager);
    EXPECT_EQ(w.services.manager->lang(), "en");
}

// Units built with the window keep the language they were handed in step with the operator's
// choice.
TEST(MainWindowLanguage, AChangeReachesTheUnitsBuiltBeforeIt) {
    MainWindow w;
    // The dock is fetched once, before either change, so the messages below come from a unit that
    // already existed when the language switched.
    murvane::ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    // The window starts in Russian, so English comes first: both steps are then real changes, the
    // second one going back.
    const std::pair<const char*, const char*> steps[] = {{"English", "Slice or open a G-code file first."},
                                                         {"Русский", "Сначала выполните нарезку или откройте G-code."}};
    for (const auto& [choice, text] : steps) {
        const QString value = QString::fromUtf8(choice);
        w.language_switch().change_language(value);
        const QString code = value == QLatin1String("English") ? QStringLiteral("en") : QStringLiteral("ru");
        EXPECT_EQ(w.interface_language().current(), code);
        EXPECT_EQ(w.history_controller().language(), code);
        // Nothing has been sliced or opened, so the play request is refused, and the refusal text
        // in the status bar shows which language its handler uses.
        emit dock->simulation_play_requested();
        EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromUtf8(text)) << choice;
    }
}

TEST(MainWindowActions, ExportEnabledOnlyForAnExistingFileAndThemeAlternates) {
    MainWindow w;
    EXPECT_FALSE(w.commands().action("export_gcode")->isEnabled());
    const fs::path gcode = gui_test::data_dir() / "out.gcode";
    // A remembered path is not enough: the file doesn't exist yet, so the action has to stay
    // disabled.
    w.slice().set_last_gcode_path(gcode);
    w.build_menu();
    EXPECT_FALSE(w.commands().action("export_gcode")->isEnabled());
    std::ofstream(gcode) << "G1 X1\n";
    // The enabled state is checked after a rebuild at each step, since creating or removing the
    // file is not itself expected to update the action.
    w.build_menu();
    EXPECT_TRUE(w.commands().action("export_gcode")->isEnabled());
    fs::remove(gcode);
    w.build_menu();
    EXPECT_FALSE(w.commands().action("export_gcode")->isEnabled());

    w.commands().action("theme")->trigger();
    EXPECT_TRUE(w.dark());
    EXPECT_TRUE(w.property("dark").toBool());
    // The theme is published on the application object too, so code without access to the window
    // can read it.
    EXPECT_TRUE(qApp->property("darkTheme").toBool());
    w.commands().action("theme")->trigger();
    EXPECT_FALSE(w.dark());
}

TEST(MainWindowClose, Outcomes) {
    using B = QMessageBox::StandardButton;
    // One row is one road through the close: the state before it, the answers in the order the
    // boxes appear, and the expected result. The reason is null where the window really closes, as
    // that event carries none to check.
    struct Case {
        const char* name;
        bool busy;
        int files;
        std::vector<B> answers;
        bool closed;
        std::vector<std::string> events;
        const char* reason;
    } cases[] = {
        {"empty project", false, 0, {}, true, {"APPLICATION_CLOSE_REQUESTED", "APPLICATION_CLOSED"}, nullptr},
        {"busy, No", true, 0, {B::No}, false, {"APPLICATION_CLOSE_REQUESTED", "APPLICATION_CLOSE_CANCELLED"}, "busy_task"},
        {"busy, Yes", true, 0, {B::Yes}, false, {"APPLICATION_CLOSE_REQUESTED", "APPLICATION_CLOSE_DEFERRED"},
         "waiting_for_background_task"},
        {"files, Cancel", false, 2, {B::Cancel}, false, {"APPLICATION_CLOSE_REQUESTED", "APPLICATION_CLOSE_CANCELLED"},
         "save_dialog"},
        {"files, Save fails", false, 1, {B::Save}, false,
         {"APPLICATION_CLOSE_REQUESTED", "APPLICATION_CLOSE_CANCELLED"}, "save_failed"},
        {"files, Discard", false, 1, {B::Discard}, true, {"APPLICATION_CLOSE_REQUESTED", "APPLICATION_CLOSED"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        w.show();
        QApplication::processEvents();
        // Both recovery files are planted by hand, so their presence after close() tells whether
        // the close went through.
        fs::create_directories(w.folders.recovery_dir);
        std::ofstream(w.folders.session_marker_path) << "{}";
        std::ofstream(w.folders.recovery_path) << "{}";
        if (c.busy) w.runner().simulate_busy(QStringLiteral("slice"));
        for (int i = 0; i < c.files; ++i) w.document().add_file(QStringLiteral("/tmp/model%1.stl").arg(i));
        gui_test::BoxAnswer box;
        for (B answer : c.answers) {
            // The answer is armed before close(), which doesn't return while its question is open.
            gui_test::answer_next_box(answer, &box);
            // An unnamed project asks where to save; cancelling it fails the save.
            if (answer == B::Save) gui_test::answer_next_file_dialog(QString());
        }
        const bool closed = w.close();
        EXPECT_EQ(closed, c.closed);
        EXPECT_EQ(event_names(w), c.events);
        const auto requested = last_fields(w, "APPLICATION_CLOSE_REQUESTED");
        EXPECT_EQ(requested["busy"], c.busy);
        EXPECT_EQ(requested["project_files"], c.files);
        if (c.reason) {
            // The reason belongs to the last event of the row, either CLOSE_CANCELLED or
            // CLOSE_DEFERRED, so its name is taken from the expected list.
            const std::string name = c.events.back();
            EXPECT_EQ(last_fields(w, name)["reason"], c.reason);
        }
        if (c.busy) {
            EXPECT_EQ(box.title, "Выполняется операция");
            EXPECT_EQ(box.text, "Остановить текущую операцию и закрыть программу?");
            // Only Yes marks the runner as closing and asks the task to stop; after No the task
            // must go on untouched.
            EXPECT_EQ(w.runner().closing(), c.answers.front() == B::Yes);
            EXPECT_EQ(w.runner().cancel_requested(), c.answers.front() == B::Yes);
        } else if (c.files) {
            EXPECT_EQ(box.title, "Сохранить проект");
            EXPECT_EQ(box.text, "Сохранить проект перед закрытием?");
        }
        // The recovery files go only on the road to a close.
        EXPECT_EQ(fs::exists(w.folders.recovery_path), !c.closed);
        EXPECT_EQ(fs::exists(w.folders.session_marker_path), !c.closed);
        // The journal is closed with the window and stays open after a refused or deferred close,
        // when more events may follow.
        EXPECT_EQ(w.services.diagnostics->closed, c.closed);
        // Left behind, they would make the next window offer crash recovery.
        fs::remove(w.folders.recovery_path);
        fs::remove(w.folders.session_marker_path);
    }
}

// Yes on a busy window doesn't close it at once: the first close() returns false and the window
// waits for the task. The second one finds no task, so it passes with no further answer armed.
TEST(MainWindowClose, DeferredCloseRunsAgainWhenTheTaskHasEnded) {
    MainWindow w;
    w.show();
    w.runner().simulate_busy(QStringLiteral("slice"));
    gui_test::answer_next_box(QMessageBox::Yes);
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.runner().closing());
    w.runner().end_simulated_busy();  // the task runner clears it once the thread has ended
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.runner().closing());
    const auto requested = w.services.diagnostics->events("APPLICATION_CLOSE_REQUESTED");
    // Both attempts are journaled: the first while busy, the second with busy false.
    ASSERT_EQ(requested.size(), 2u);
    EXPECT_EQ(requested[1].fields["busy"], false);
}

TEST(MainWindowClose, StreamingJobIsStoppedWithM05BeforeThePortCloses) {
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        // Declared before the window, so it is destroyed after it and the port's other end
        // outlives the connection.
        FakeController controller;
        MainWindow w;
        w.show();
        w.printer_link().state.serial_connection.open(controller.path());
        // With the index at 1 of 2 lines, G1 X20 is still to be sent. That makes the job
        // unfinished and gives a running poll something to send by mistake.
        w.printer_link().state.serial_stream_lines = {"G1 X10", "G1 X20"};
        w.printer_link().state.serial_stream_index = 1;
        w.printer_link().state.serial_timer->start();
        gui_test::BoxAnswer box;
        gui_test::answer_next_box(accept ? QMessageBox::Yes : QMessageBox::No, &box);
        EXPECT_EQ(w.close(), accept);
        EXPECT_TRUE(box.seen);
        // The poll holds while the question is open: no line of the job goes out behind the box.
        if (accept) {
            // Equality, not containment: a job line sent before the stop command would stand in
            // front of M05 and fail the check.
            const std::string sent = controller.receive_until("M05\n");
            EXPECT_EQ(sent, "M05\n");
            EXPECT_FALSE(w.printer_link().state.serial_connection.is_open());
            EXPECT_FALSE(w.printer_link().state.serial_timer->isActive());
            EXPECT_TRUE(w.printer_link().state.serial_stream_lines.empty());
        } else {
            // MARK works as a fence. Bytes arrive in order, so anything the job had sent while the
            // box was open would be read before it.
            w.printer_link().state.serial_connection.write_line("MARK");
            EXPECT_EQ(controller.receive_until("MARK\n"), "MARK\n");
            EXPECT_TRUE(w.printer_link().state.serial_connection.is_open());
            EXPECT_TRUE(w.printer_link().state.serial_timer->isActive());
            EXPECT_EQ(w.printer_link().state.serial_stream_lines.size(), 2u);
            EXPECT_EQ(last_fields(w, "APPLICATION_CLOSE_CANCELLED")["reason"], "printer_job");
            // The refused close leaves the job and port alive, so both are ended here before the
            // window is destroyed.
            w.printer_link().state.serial_stream_lines.clear();
            w.printer_link().state.serial_connection.close();
        }
    }
}

TEST(MainWindowError, StatusCutsAt120CharactersLogAndBoxKeepAll) {
    struct Case {
        QString lang, title, text, status, box_title, box_text;
    };
    // 300 characters of two UTF-8 bytes each, so a cut at 120 bytes would leave 60 letters and
    // fail the comparison with left(120).
    const QString long_text = QString(300, QChar(u'ж'));
    const Case cases[] = {
        {"ru", "Ошибка", long_text, "Ошибка: " + long_text.left(120), "Ошибка", long_text},
        {"ru", "Только заголовок", "", "Только заголовок: ", "Только заголовок", "Только заголовок"},
        {"en", "Нарезка завершилась ошибкой", "Операция отменена", "Slicing failed: Operation cancelled", "Slicing failed",
         "Operation cancelled"},
    };
    for (const Case& c : cases) {
        MainWindow w;
        w.set_language(c.lang);
        gui_test::BoxAnswer box;
        // show_error opens a modal box, so its answer is armed first.
        gui_test::answer_next_box(QMessageBox::Ok, &box);
        w.show_error(c.title, c.text);
        EXPECT_EQ(w.statusBar()->currentMessage(), c.status);
        EXPECT_EQ(box.title, c.box_title);
        EXPECT_EQ(box.text, c.box_text);
        // The log entry is the title, a colon and a new line, then the full text. With an empty
        // text nothing follows, though the box repeats the title as its text.
        EXPECT_TRUE(gui_test::parts(w).log.log->toPlainText().contains(c.box_title + ":\n" + (c.text.isEmpty() ? QString() : c.box_text))) << gui_test::parts(w).log.log->toPlainText().toStdString();
    }
}

TEST(MainWindowReport, SavingRules) {
    struct Case {
        const char* chosen;
        const char* target;
    } cases[] = {{"/d/report.md", "/d/report.txt"}, {"/d/report", "/d/report.txt"}, {"/d/REPORT.TXT", "/d/REPORT.TXT"},
                 {"/d.x/report", "/d.x/report.txt"}, {"/d/a.b.txt", "/d/a.b.txt"}};
    // An extension other than .txt is replaced and a missing one added, while .TXT in capitals is
    // kept. Only the file name counts: the dot in /d.x/report is not an extension.
    for (const Case& c : cases) EXPECT_EQ(ui::report_file_target(c.chosen), c.target) << c.chosen;

    const fs::path path = gui_test::data_dir() / "report.txt";
    ui::write_report_file(QString::fromStdString(path.string()), QStringLiteral("Паспорт\nстрока"));
    // The file starts with the UTF-8 byte order mark EF BB BF, followed by the text with its line
    // break unchanged.
    EXPECT_EQ(read_bytes(path), "\xEF\xBB\xBFПаспорт\nстрока");
    EXPECT_THROW(ui::write_report_file(QString::fromStdString((gui_test::data_dir() / "no/such/dir/r.txt").string()), "x"),
                 std::exception);

    MainWindow w;
    // Blank characters alone count as no report, so saving shows a hint instead of a file dialog.
    w.set_analysis_report(QStringLiteral("  \n\t \n"));
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    w.save_analysis_report();
    EXPECT_EQ(box.title, "Интеллектуальная подготовка");
    EXPECT_TRUE(box.text.startsWith("Нажмите «Запустить анализ»."));
    // Some text is set first, so that the empty view afterwards proves that nullopt clears it.
    w.set_analysis_report(QStringLiteral("text"));
    w.set_analysis_report(std::nullopt);
    EXPECT_EQ(gui_test::parts(w).analysis.analysis_report_text->toPlainText(), "");
}

TEST(MainWindowGuard, ExceptionInASlotIsJournaledAndTheWindowGoesOn) {
    MainWindow w;
    QTimer timer;
    // Qt doesn't support exceptions leaving a slot, so guarded() has to catch this one and journal
    // it under the given slot name.
    QObject::connect(&timer, &QTimer::timeout, &w, qt_support::guarded("test_slot", [] { throw errors::ValueError("boom"); }));
    timer.setSingleShot(true);
    timer.start(0);
    // The zero timer fires only from the event loop. It is single-shot, so further passes can't
    // add a second event.
    QApplication::processEvents();
    QApplication::processEvents();
    const auto events = w.services.diagnostics->events("UNHANDLED_EXCEPTION");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields["where"], "test_slot");
    EXPECT_EQ(events[0].fields["error"], "ValueError: boom");
}

TEST(MainWindowPicture, StartScreenIsSavedForInspection) {
    MainWindow w;
    w.resize(1280, 800);
    w.show();
    // Waits for the window system to expose the window, so layout and first paint don't race the
    // checks and the grab.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
    EXPECT_EQ(w.statusBar()->currentMessage(), "Подготовка");
    EXPECT_EQ(w.windowTitle(), "Мурвейн");
    EXPECT_GE(w.minimumWidth(), 980);
    EXPECT_GE(w.minimumHeight(), 620);
    const QImage picture = w.grab().toImage();
    ASSERT_FALSE(picture.isNull());
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);
    EXPECT_TRUE(picture.save(QString::fromStdString((dir / "main_window_start.png").string())));
}

TEST(MainWindowReport, SaveThroughTheDialogForcesTxtAndTrims) {
    MainWindow w;
    w.show();
    w.set_analysis_report(QStringLiteral("\n  Паспорт модели\nстрока 2  \n\n"));
    const fs::path chosen = gui_test::data_dir() / "dialog_report.md";
    // Removes the result of an earlier run; otherwise the existence check below could pass without
    // a save.
    fs::remove(gui_test::data_dir() / "dialog_report.txt");
    // save_analysis_report() blocks inside its dialog, so the answer comes from a timer started
    // beforehand, which keeps ticking in the dialog's own event loop.
    auto* timer = new QTimer(&w);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, chosen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            // Until the dialog is on screen this finds nothing and the next tick tries again.
            if (!dialog || !dialog->isVisible()) continue;
            timer->stop();
            dialog->selectFile(QString::fromStdString(chosen.string()));
            // Queued, so the dialog closes after this handler has returned and not while it is
            // still running.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            return;
        }
    });
    timer->start();
    w.save_analysis_report();
    const fs::path saved = gui_test::data_dir() / "dialog_report.txt";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(chosen));
    // Blank space is trimmed at both ends only; the line break inside the report stays.
    EXPECT_EQ(read_bytes(saved), "\xEF\xBB\xBFПаспорт модели\nстрока 2");
    EXPECT_EQ(w.statusBar()->currentMessage(), "Отчёт сохранён");
}
