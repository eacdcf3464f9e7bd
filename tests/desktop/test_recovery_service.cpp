/*
 * Checks what is offered, written and removed when a session ends cleanly, crashes or runs beside
 * another one. Two files carry the state: a session marker naming a process, and a recovery
 * snapshot of the project. A test seeds them, lets start_session judge the marker, then calls
 * offer_crash_recovery, which asks its question within the call. Answers to message boxes must
 * therefore be armed before that call. The last two tests replace the seeded files by a real child
 * process that is killed.
 */
#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "document/project_document.h"
#include "gui_test_support.h"
#include "units/project_controller.h"
#include "units/slice_controller.h"
#include "core/json_io.h"
#include "units/diagnostics.h"
#include "window/main_window.h"
#include "recovery_test_support.h"
#include "units/project_serializer.h"
#include "units/recovery_service.h"
#include "ui/project_workspace.h"
#include "units/report_service.h"
#include "ui/project_files_dock.h"
#include "ui/settings_dock.h"
#include "tests/desktop/window_parts.h"

namespace {

namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::main::MainWindow;
using session_test::PrivateDataDir;

using session_test::read_text;
using session_test::write_text;

std::size_t event_count(MainWindow& w, const std::string& name) {
    // Counts add up over the window's life, so a second opening or discard in the same test is
    // expected as 2.
    return w.services.diagnostics->events(name).size();
}

// A process id that certainly ran and has ended.
pid_t dead_pid() {
    // The child leaves through _exit, which skips the exit handlers and stdio buffers it inherited
    // from the test program. The wait then reaps it, so the id does not linger as a zombie that
    // would still look like a process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A second copy of this very program (same executable), idle until killed.
struct IdleTwin {
    // The fork runs as the member is initialised, so parent and child both enter the constructor
    // body. The child sees 0 there and never leaves the loop, which keeps it from running the rest
    // of the test a second time. The loop is needed because pause returns after a handled signal.
    pid_t pid = ::fork();
    IdleTwin() {
        if (pid == 0) {
            for (;;) ::pause();
        }
    }
    ~IdleTwin() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// The id is a long long written as a bare JSON number, so tests can also seed values that no
// process has, such as 0 and -5. Version and start time are fixed; the cases differ by the id
// alone.
void write_marker(const fs::path& path, long long pid) {
    write_text(path, "{\n  \"version\": \"1.303\",\n  \"pid\": " + std::to_string(pid) +
                         ",\n  \"started_at\": \"2026-01-01T00:00:00\"\n}");
}

// A snapshot that the project loader accepts, attached to `original`.
void write_snapshot(const fs::path& path, const std::string& original) {
    // The empty file list leaves the loader no model to look for. An empty `original` stands for a
    // project that was never saved.
    Json doc{{"format", "ostrevin-project"},
             {"format_version", 2},
             {"files", Json::array()},
             {"_recovery", {{"version", "1.303"}, {"created_at", "2026-01-01T00:00:00"},
                            {"original_project_path", original}, {"last_gcode_path", ""}}}};
    write_text(path, murvane::json_io::dumps_pretty(doc));
}

// The steps of start-up that concern the marker, for a window built over seeded files.
void start_up(MainWindow& w) {
    // Tests seed their files after the window is built, so this call is what makes the window
    // judge the marker lying there now. It can be repeated on the same window, as the crash test
    // does before and after the kill.
    w.recovery().start_session();
}

}  // namespace

TEST(RecoveryService, FreshStartAsksNothingAndWritesTheMarker) {
    // Declared before the window, so it is destroyed after it and the folder outlives everything
    // the window does while closing.
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    // Clears the recovery folder after the window has settled, so that start-up finds neither an
    // old marker nor a snapshot.
    fs::remove_all(w.folders.recovery_dir);
    start_up(w);
    EXPECT_FALSE(w.recovery().previous_session_unclean());
    ASSERT_TRUE(fs::exists(w.folders.session_marker_path));
    const std::string text = read_text(w.folders.session_marker_path);
    EXPECT_NE(text.back(), '\n');
    const Json marker = Json::parse(text);
    // The keys are compared as a list, in iteration order. The expected order is not alphabetical,
    // so this also requires that Json keeps insertion order.
    std::vector<std::string> keys;
    for (auto it = marker.begin(); it != marker.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "pid", "started_at"}));
    EXPECT_EQ(marker["pid"], ::getpid());
    // 19 characters is the length of a form like 2026-01-01T00:00:00: 10 for the date, 1 for the T
    // and 8 for the time, with no fraction or zone.
    EXPECT_EQ(marker["started_at"].get<std::string>().size(), 19u);

    session_test::SeenBox seen;
    // No box is expected, so the watcher would stay armed. The pointer is kept to stop it after
    // the call, before it can answer some later box; QPointer turns null if the timer is deleted
    // first.
    QPointer<QTimer> watch = session_test::click_next_box(QMessageBox::Cancel, &seen);
    w.recovery().offer_crash_recovery();  // a question would be open and answered within the call
    session_test::stop_watching(watch);
    EXPECT_FALSE(seen.seen);
}

TEST(RecoveryService, OnlyAMarkerTogetherWithASnapshotAsks) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    struct Case {
        bool marker, snapshot, asks;
    };
    // A marker alone has nothing to open, and a snapshot alone has no sign of a crash. The trace
    // labels read 10, 01 and 11 for marker and snapshot.
    for (const Case c : {Case{true, false, false}, Case{false, true, false}, Case{true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.marker) + std::to_string(c.snapshot));
        // Each case starts from an empty folder; otherwise the marker written by the previous
        // start_up would be taken for part of this case.
        fs::remove_all(w.folders.recovery_dir);
        if (c.marker) write_marker(w.folders.session_marker_path, dead_pid());
        if (c.snapshot) write_snapshot(w.folders.recovery_path, "");
        start_up(w);
        session_test::SeenBox seen;
        QPointer<QTimer> watch = session_test::click_next_box(QMessageBox::Cancel, &seen);
        w.recovery().offer_crash_recovery();
        session_test::stop_watching(watch);
        EXPECT_EQ(seen.seen, c.asks);
        if (c.asks) {
            EXPECT_EQ(seen.title, QStringLiteral("Восстановление проекта"));
            EXPECT_EQ(seen.text, QStringLiteral("Предыдущий сеанс завершился некорректно. Открыть временный файл восстановления?"));
            // The third button is the standard Cancel that the armed click presses.
            EXPECT_EQ(seen.buttons.size(), 3);
            EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Открыть")));
            EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Удалить")));
            // Cancel keeps the file and opens nothing.
            EXPECT_TRUE(fs::exists(w.folders.recovery_path));
            EXPECT_FALSE(w.project().project_file_path().has_value());
        }
    }
}

TEST(RecoveryService, OpenAttachesTheOriginalProjectOnlyWhenTheOpenSucceeds) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    // Just a path: no project file is written there, so attaching must not depend on the file
    // existing.
    const fs::path original = dir.scratch("projects") / "wall.ostv";
    const QString snapshot_text = QString::fromStdString(w.folders.recovery_path.string());

    // A snapshot the loader accepts: opened, then attached to the project's own file; the
    // snapshot leaves the recent list (also when written another way), the file stays.
    write_marker(w.folders.session_marker_path, dead_pid());
    write_snapshot(w.folders.recovery_path, original.string());
    start_up(w);
    // The extra "." component names the same file with a different string. The recent list must
    // drop this entry as well, which a plain text comparison with the snapshot path would miss.
    const QString other_spelling =
        QString::fromStdString((w.folders.recovery_dir / "." / w.folders.recovery_path.filename()).string());
    w.serializer().add_recent_project(other_spelling);
    // An unrelated entry, to show that the removal takes out the snapshot and leaves the rest of
    // the list alone.
    w.serializer().add_recent_project(QStringLiteral("/elsewhere/a.ostv"));
    session_test::click_next_box(QStringLiteral("Открыть"));
    w.recovery().offer_crash_recovery();
    ASSERT_TRUE(w.project().project_file_path().has_value());
    EXPECT_EQ(*w.project().project_file_path(), original);
    EXPECT_EQ(w.project().recent_projects(), QStringList{QStringLiteral("/elsewhere/a.ostv")});
    EXPECT_EQ(gui_test::parts(w).central.project_workspace->paths(), QStringList{QStringLiteral("/elsewhere/a.ostv")});
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Восстановление проекта"));
    auto opened = w.services.diagnostics->events("RECOVERY_OPENED");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].fields["original_project"], original.string());
    EXPECT_EQ(opened[0].fields["recovery_file"], w.folders.recovery_path.string());
    EXPECT_TRUE(fs::exists(w.folders.recovery_path));

    // A never-saved project: opened and left without a file, so Save asks for one.
    w.project().set_project_file_path(std::nullopt);
    // There is no new start_up here or below. The window still counts the previous session as
    // unclean, so replacing the snapshot is enough to have the question asked again.
    write_snapshot(w.folders.recovery_path, "");
    session_test::click_next_box(QStringLiteral("Открыть"));
    w.recovery().offer_crash_recovery();
    EXPECT_FALSE(w.project().project_file_path().has_value());
    EXPECT_EQ(event_count(w, "RECOVERY_OPENED"), 2u);

    // A snapshot the open refuses: the window stays unattached, nothing is logged as opened,
    // and the refusal is shown.
    w.project().set_project_file_path(std::nullopt);
    // This is valid JSON with a readable _recovery block, but "files" is a string instead of an
    // array. The refusal thus comes from opening the project, after the original path could
    // already be read, and that path must still not be attached.
    write_text(w.folders.recovery_path,
               R"({"format": "ostrevin-project", "format_version": 2, "files": "none", "_recovery": {"original_project_path": ")" +
                   original.string() + R"("}})");
    session_test::SeenBox error_box;
    // Two boxes follow each other within one call, so both answers are armed beforehand: the first
    // for the question, the second for the error box.
    session_test::click_next_box(QStringLiteral("Открыть"));
    session_test::click_next_box(QMessageBox::Ok, &error_box);
    w.recovery().offer_crash_recovery();
    EXPECT_FALSE(w.project().project_file_path().has_value());
    EXPECT_EQ(event_count(w, "RECOVERY_OPENED"), 2u);
    EXPECT_TRUE(error_box.seen);

    // A snapshot that cannot be read as one: the error box names the damaged file in the
    // operator's words, never the parser's; nothing opens.
    const QString damaged = QStringLiteral("Файл восстановления повреждён и не может быть открыт: ") +
                            QString::fromStdString(w.folders.recovery_path.string());
    // The cases are text that is not JSON, binary bytes, and valid JSON whose _recovery is a
    // number. The second gives its length, 1 + 1 + 7 = 9, because a string built from the bare
    // literal would end at the leading zero byte and be empty.
    for (const std::string& garbage : {std::string("{not json"), std::string("\0\x01garbage", 9), std::string(R"({"_recovery": 5})")}) {
        SCOPED_TRACE(garbage);
        write_text(w.folders.recovery_path, garbage);
        session_test::SeenBox parse_box;
        session_test::click_next_box(QStringLiteral("Открыть"));
        session_test::click_next_box(QMessageBox::Ok, &parse_box);
        w.recovery().offer_crash_recovery();
        EXPECT_TRUE(parse_box.seen);
        EXPECT_EQ(parse_box.title, QStringLiteral("Восстановление проекта"));
        EXPECT_EQ(parse_box.text, damaged);
        EXPECT_FALSE(w.project().project_file_path().has_value());
    }
}

// Opening a FIFO for reading normally blocks until a writer comes, which in the window's thread
// would freeze the interface. The refusal must therefore come from the kind of file, before any
// blocking read.
TEST(RecoveryService, ARecoveryFileThatIsAFifoIsRefusedWithoutWaiting) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    write_marker(w.folders.session_marker_path, dead_pid());
    const fs::path fifo = w.folders.recovery_path;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    start_up(w);
    // A writer that comes and goes at once: a reader that waited on the FIFO would find it empty
    // instead of freezing the test with the window.
    std::thread writer([fifo] {
        // This open blocks in its own thread until some reader opens the FIFO. If the program
        // refuses the file as expected, no reader has come by the time the offer returns.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    session_test::SeenBox error_box;
    session_test::click_next_box(QStringLiteral("Открыть"));
    session_test::click_next_box(QMessageBox::Ok, &error_box);
    w.recovery().offer_crash_recovery();
    // The writer's open waits for a reader: this one lets it go.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The reader above stays open until the writer has ended. Closed earlier, it could be gone
    // before the thread reached its open, which would then wait for a reader that never comes, and
    // the join with it.
    writer.join();
    if (release >= 0) ::close(release);
    EXPECT_TRUE(error_box.seen);
    EXPECT_EQ(error_box.title, QStringLiteral("Восстановление проекта"));
    EXPECT_TRUE(error_box.text.contains(QStringLiteral("Not a regular file"))) << error_box.text.toStdString();
    EXPECT_FALSE(w.project().project_file_path().has_value());
    // Checked by event as well as by path, since a refused file must not be logged as opened.
    EXPECT_EQ(event_count(w, "RECOVERY_OPENED"), 0u);
}

TEST(RecoveryService, DeleteRemovesTheSnapshotAndLogsTheDiscard) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    write_marker(w.folders.session_marker_path, dead_pid());
    write_snapshot(w.folders.recovery_path, "");
    start_up(w);
    session_test::click_next_box(QStringLiteral("Удалить"));
    w.recovery().offer_crash_recovery();
    EXPECT_FALSE(fs::exists(w.folders.recovery_path));
    EXPECT_EQ(event_count(w, "RECOVERY_DISCARDED"), 1u);
    EXPECT_FALSE(w.project().project_file_path().has_value());

    // The file vanished while the question was open: no error line, the discard is logged.
    write_snapshot(w.folders.recovery_path, "");
    const fs::path snapshot = w.folders.recovery_path;
    // The callback runs while the question is open, so the file disappears between the asking and
    // the answer. The path is captured by value, and the button is found by its text because the
    // callback has to do the click itself.
    session_test::on_next<QMessageBox>([snapshot](QMessageBox* box) {
        fs::remove(snapshot);
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("Удалить")) button->click();
    });
    w.recovery().offer_crash_recovery();
    // 2 is the discard above plus this one: a file that is already gone counts as discarded.
    EXPECT_EQ(event_count(w, "RECOVERY_DISCARDED"), 2u);
    EXPECT_FALSE(gui_test::parts(w).log.log->toPlainText().contains(QStringLiteral("Recovery discard failed")));
}

TEST(RecoveryService, TimerIntervalFollowsTheSettingClampedToFiveToSixtyMinutes) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    QSpinBox* spin = gui_test::parts(w).left.settings->recovery_interval;
    ASSERT_TRUE(spin);
    // The test needs a timer whether or not building the window made one. The window is its parent
    // and deletes it.
    if (!w.recovery().recovery_timer) w.recovery().recovery_timer = new QTimer(&w);
    QTimer* timer = w.recovery().recovery_timer;
    // Stopped first, so that the isActive check in the loop shows that changing the interval does
    // not start a stopped timer.
    timer->stop();
    // Without the wider range the spin box could clamp 4 or 61 itself, and the limits inside the
    // method would go untested.
    spin->setRange(0, 100);  // values outside the box's own range reach the method too
    for (const auto& [minutes, expected] : {std::pair{4, 5}, {5, 5}, {10, 10}, {60, 60}, {61, 60}}) {
        spin->setValue(minutes);
        w.recovery().update_recovery_timer_interval();
        // The setting is in minutes and the timer in milliseconds: 4 is raised to 5, giving 5 * 60
        // * 1000 = 300000, and 61 is lowered to 60, giving 3600000.
        EXPECT_EQ(timer->interval(), expected * 60 * 1000) << minutes;
        EXPECT_FALSE(timer->isActive()) << "only construction starts the timer";
    }
    // A running timer starts a full new interval from the change.
    spin->setValue(5);
    w.recovery().update_recovery_timer_interval();
    timer->start();
    // A timer of minutes may keep whole seconds: the clock runs on until it shows.
    ASSERT_TRUE(gui_test::wait_until([&] { return timer->remainingTime() < 5 * 60 * 1000 - 1000; }));
    // The minutes are passed as an argument here, where the calls above take them from the spin
    // box.
    w.recovery().update_recovery_timer_interval(5);
    EXPECT_GT(timer->remainingTime(), 5 * 60 * 1000 - 500);
    timer->stop();
}

TEST(RecoveryService, SnapshotOnlyWithFilesThroughATemporarySibling) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    fs::remove_all(w.folders.recovery_dir);
    w.document().set_files({});

    // No files: nothing written, logged or touched.
    write_text(w.folders.recovery_path, "older");
    // The old text "older" must survive, so the check for files has to come before anything is
    // written to the snapshot path.
    EXPECT_FALSE(w.recovery().write_recovery_snapshot());
    EXPECT_EQ(read_text(w.folders.recovery_path), "older");
    EXPECT_EQ(event_count(w, "RECOVERY_SNAPSHOT_WRITTEN"), 0u);

    const fs::path models = dir.scratch("models");
    write_text(models / "wall.stl", "solid wall\nendsolid wall\n");
    // The document and the dock's file list are separate objects, and the test fills both with the
    // same path so that they agree.
    w.document().add_file(QString::fromStdString((models / "wall.stl").string()));
    gui_test::parts(w).left.project_files->add_file(QString::fromStdString((models / "wall.stl").string()));
    const fs::path original = models / "wall.ostv";
    w.project().set_project_file_path(original);
    w.slice().set_last_gcode_path(models / "wall.gcode");
    ASSERT_TRUE(w.recovery().write_recovery_snapshot());

    const std::string text = read_text(w.folders.recovery_path);
    EXPECT_NE(text.back(), '\n');
    const Json snapshot = Json::parse(text);
    // The loop leaves the last key in iteration order, which shows that the recovery block is
    // appended after the project's own keys.
    std::string last_key;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) last_key = it.key();
    EXPECT_EQ(last_key, "_recovery");
    const Json& block = snapshot["_recovery"];
    std::vector<std::string> keys;
    for (auto it = block.begin(); it != block.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "created_at", "original_project_path", "last_gcode_path"}));
    EXPECT_EQ(block["original_project_path"], original.string());
    EXPECT_EQ(block["last_gcode_path"], (models / "wall.gcode").string());
    EXPECT_EQ(snapshot["files"].size(), 1u);
    EXPECT_EQ(snapshot["files"][0]["path_type"], "relative");
    // Only the snapshot is left in the folder: the temporary sibling was moved over it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(w.folders.recovery_dir)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{w.folders.recovery_path.filename().string()});
    const auto written = w.services.diagnostics->events("RECOVERY_SNAPSHOT_WRITTEN");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].fields["path"], w.folders.recovery_path.string());
    // The newest log line is the last one. Its beginning, up to the "]", is left unchecked and
    // only the message and path are compared.
    const QString line = gui_test::parts(w).log.log->toPlainText().split('\n').last();
    EXPECT_TRUE(line.endsWith(QStringLiteral("] Временный файл восстановления: ") +
                              QString::fromStdString(w.folders.recovery_path.string())))
        << line.toStdString();

    // A folder that cannot be made: the failure is a log line, the old snapshot stays.
    const fs::path saved_dir = w.folders.recovery_dir, saved_path = w.folders.recovery_path;
    write_text(dir.scratch("blocked") / "file", "x");
    // "file" is a regular file, so no folder can be created beneath it. This fails whatever rights
    // the test runs with, which a folder without write permission would not do for root.
    w.folders.recovery_dir = dir.scratch("blocked") / "file" / "recovery";
    w.folders.recovery_path = w.folders.recovery_dir / "recovery.ostv";
    EXPECT_FALSE(w.recovery().write_recovery_snapshot());
    EXPECT_TRUE(gui_test::parts(w).log.log->toPlainText().split('\n').last().contains(QStringLiteral("] Recovery autosave failed: ")));
    // Still 1 from the successful write above: a failed write logs no snapshot event.
    EXPECT_EQ(event_count(w, "RECOVERY_SNAPSHOT_WRITTEN"), 1u);
    // The window goes on using these paths until it is destroyed, so they are put back to the
    // private folder.
    w.folders.recovery_dir = saved_dir;
    w.folders.recovery_path = saved_path;
    w.document().set_files({});
}

TEST(RecoveryService, CleanCloseRemovesMarkerAndSnapshot) {
    PrivateDataDir dir;
    // Built on the heap so that the files can be checked after close but before the delete. Their
    // removal is thus the work of closing and not of the destructor.
    auto* w = new MainWindow;
    session_test::settle();
    start_up(*w);
    write_snapshot(w->folders.recovery_path, "");
    ASSERT_TRUE(fs::exists(w->folders.session_marker_path));
    const fs::path marker = w->folders.session_marker_path, snapshot = w->folders.recovery_path;
    w->show();
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(snapshot));
    delete w;

    // Removing what is already gone is no error.
    MainWindow again;
    session_test::settle();
    // Removes the whole folder, so both clean-up calls below meet a missing directory as well as
    // missing files.
    fs::remove_all(again.folders.recovery_dir);
    again.recovery().clear_recovery_state();
    again.recovery().clear_recovery_snapshot();
    EXPECT_FALSE(gui_test::parts(again).log.log->toPlainText().contains(QStringLiteral("Recovery cleanup failed")));
}

TEST(RecoveryService, AMarkerOfARunningInstanceIsNoUncleanExit) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    // Lives to the end of the test and runs the same executable as this process, which makes its
    // marker look like that of another open instance.
    IdleTwin twin;
    ASSERT_GT(twin.pid, 0);
    write_marker(w.folders.session_marker_path, twin.pid);
    write_snapshot(w.folders.recovery_path, "/projects/theirs.ostv");
    const std::string their_marker = read_text(w.folders.session_marker_path);
    const std::string their_snapshot = read_text(w.folders.recovery_path);

    start_up(w);
    EXPECT_FALSE(w.recovery().previous_session_unclean());
    EXPECT_EQ(read_text(w.folders.session_marker_path), their_marker);
    // Even told otherwise, this instance neither offers, overwrites nor removes their files.
    w.recovery().set_previous_session_unclean(true);
    session_test::SeenBox seen;
    // Armed with the delete answer: if the question did appear, the snapshot would be removed and
    // the comparison at the end would fail too.
    QPointer<QTimer> watch = session_test::click_next_box(QStringLiteral("Удалить"), &seen);
    w.recovery().offer_crash_recovery();  // a question would be open and answered within the call
    session_test::stop_watching(watch);
    EXPECT_FALSE(seen.seen);
    const fs::path models = dir.scratch("models");
    write_text(models / "a.stl", "solid a\nendsolid a\n");
    // The project must hold a file here, because an empty one gets false from
    // write_recovery_snapshot anyway and would prove nothing about the other instance.
    w.document().add_file(QString::fromStdString((models / "a.stl").string()));
    gui_test::parts(w).left.project_files->add_file(QString::fromStdString((models / "a.stl").string()));
    EXPECT_FALSE(w.recovery().write_recovery_snapshot());
    w.recovery().clear_recovery_snapshot();
    w.recovery().clear_recovery_state();
    // Content is compared, not mere existence, so replacing a file with one of this instance's own
    // would be noticed.
    EXPECT_EQ(read_text(w.folders.session_marker_path), their_marker);
    EXPECT_EQ(read_text(w.folders.recovery_path), their_snapshot);
    w.document().set_files({});
}

TEST(RecoveryService, MarkersOfEndedOrOtherProcessesAreUncleanExits) {
    PrivateDataDir dir;
    const fs::path marker = dir.data() / "marker.json";
    // An ended process, this very process (a reused id) and a process of another program.
    const pid_t other = ::fork();
    // The child becomes a sleeping process of another program. If exec fails it leaves with _exit
    // and does not run on into the test code.
    if (other == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string self_exe = fs::read_symlink("/proc/self/exe").string();
    // Until exec has happened, the child's /proc entry still names this test program and it would
    // pass for a second instance. The wait ends once the link differs; the error_code form returns
    // an empty path on failure instead of throwing.
    EXPECT_TRUE(gui_test::wait_until([&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(other) + "/exe", ec).string() != self_exe;
    }));
    // 0 and -5 are not ids of a process. This process's own id counts as unclean because the
    // marker is judged before a session writes its own, so a match must come from an earlier run.
    for (const long long pid : {static_cast<long long>(dead_pid()), static_cast<long long>(::getpid()),
                                static_cast<long long>(other), 0LL, -5LL}) {
        write_marker(marker, pid);
        EXPECT_TRUE(murvane::main::session_marker_unclean(marker)) << pid;
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    // A marker that cannot be parsed still shows that a session did not remove it, so it counts as
    // unclean; a missing marker does not.
    write_text(marker, "not json");
    EXPECT_TRUE(murvane::main::session_marker_unclean(marker));
    fs::remove(marker);
    EXPECT_FALSE(murvane::main::session_marker_unclean(marker));
}

// The child side of the crash scenario below: a session with a project and a snapshot, waiting
// to be killed. Run only by that test.
TEST(RecoveryCrash, DISABLED_SessionWaitingToBeKilled) {
    const char* data = std::getenv("MURVANE_CRASH_CHILD_DATA");
    const char* model = std::getenv("MURVANE_CRASH_CHILD_MODEL");
    const char* project = std::getenv("MURVANE_CRASH_CHILD_PROJECT");
    // The three variables come from the parent test. Started without them, the test fails here
    // before it builds a window.
    ASSERT_TRUE(data && model && project);
    ::setenv("MURVANE_USER_DATA_DIR", data, 1);
    MainWindow w;
    session_test::settle();
    start_up(w);
    w.document().add_file(QString::fromUtf8(model));
    gui_test::parts(w).left.project_files->add_file(QString::fromUtf8(model));
    w.project().set_project_file_path(fs::path(project));
    ASSERT_TRUE(w.recovery().write_recovery_snapshot());
    // Written last, as the signal the parent polls for: once it exists, the marker and the
    // snapshot are already in place.
    write_text(fs::path(data) / "child_ready", "ready");
    // Nothing ends this loop from inside, so the kill arrives with the window open and no closing
    // code removes the files.
    QEventLoop until_killed;
    until_killed.exec();
}

TEST(RecoveryCrash, KilledSessionIsOfferedAndOpensIntoTheOriginalProject) {
    PrivateDataDir dir;
    const fs::path models = dir.scratch("models");
    write_text(models / "wall.stl", "solid wall\nendsolid wall\n");
    const fs::path project = models / "wall.ostv";

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets this test's own data folder, so both processes work on the same marker and
    // snapshot.
    env.insert(QStringLiteral("MURVANE_CRASH_CHILD_DATA"), QString::fromStdString(dir.data().string()));
    env.insert(QStringLiteral("MURVANE_CRASH_CHILD_MODEL"), QString::fromStdString((models / "wall.stl").string()));
    env.insert(QStringLiteral("MURVANE_CRASH_CHILD_PROJECT"), QString::fromStdString(project.string()));
    child.setProcessEnvironment(env);
    // Forwards only the error channel. Standard output stays captured and is printed if the child
    // never reports ready.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same executable, so that the child's marker names a process of the same program.
    // The filter picks the one waiting test, and the second flag is needed because its DISABLED_
    // prefix would otherwise skip it.
    child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                {QStringLiteral("--gtest_filter=RecoveryCrash.DISABLED_SessionWaitingToBeKilled"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(10000));
    // The result is not used, because the assertion on the next line checks the file again and
    // prints the child's output. The limit of 60000 ms leaves time for a whole window to start.
    gui_test::wait_until([&] { return fs::exists(dir.data() / "child_ready"); }, 60000);
    ASSERT_TRUE(fs::exists(dir.data() / "child_ready")) << child.readAllStandardOutput().toStdString();

    MainWindow w;

    session_test::settle();
    // While the first session runs, this one is a second instance: no question.
    start_up(w);
    EXPECT_FALSE(w.recovery().previous_session_unclean());

    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    // Also reaps the child. Until then the killed process would remain as a zombie and its id
    // would still be taken when the marker is judged again.
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // The restart after the kill: marker and snapshot are left, the question comes, Open
    // attaches the window to the project's own file.
    start_up(w);
    ASSERT_TRUE(w.recovery().previous_session_unclean());
    // Read before the question is answered, to show that the child stored the path of a project
    // file that was never written.
    const Json snapshot = murvane::json_io::load_file(w.folders.recovery_path);
    EXPECT_EQ(snapshot["_recovery"]["original_project_path"], project.string());
    session_test::SeenBox seen;
    session_test::click_next_box(QStringLiteral("Открыть"), &seen);
    w.recovery().offer_crash_recovery();
    EXPECT_TRUE(seen.seen);
    ASSERT_TRUE(w.project().project_file_path().has_value());
    EXPECT_EQ(*w.project().project_file_path(), project);
    EXPECT_EQ(event_count(w, "RECOVERY_OPENED"), 1u);

    // Save writes the project's own file and the snapshot goes.
    ASSERT_FALSE(fs::exists(project));
    // The project file must not exist before this call, so opening the snapshot attached the path
    // without saving. Writing to the attached path is what makes the snapshot obsolete and removes
    // it.
    ASSERT_TRUE(w.serializer().write_project_to(*w.project().project_file_path()));
    EXPECT_TRUE(fs::exists(project));
    EXPECT_FALSE(fs::exists(w.folders.recovery_path));
}
