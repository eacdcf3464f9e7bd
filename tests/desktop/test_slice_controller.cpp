// Slice control on a real window: the task runner on a real QThread with fake jobs, progress,
// results and the values of a slice request.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "units/task_runner.h"
#include "units/import_controller.h"
#include "units/slice_controller.h"
#include "document/project_document.h"
#include "core/gcode_preview.h"
#include "core/mesh_preview_cache.h"
#include "core/profile_manager.h"
#include "engine/slicer_adapter.h"
#include "gui_test_support.h"
#include "import_fixture.h"
#include "tests/mesh_fixture.h"
#include "units/task_presenter.h"
#include "units/diagnostics.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::MainWindow;
using main::CommandTask;
using json_io::Json;
namespace fs = std::filesystem;

namespace {

// Fails the case when `done` does not come; the deadline is never below the suite's.
void wait_until(const std::function<bool()>& done, int ms = gui_test::WAIT_MS) {
    // ADD_FAILURE records the failure and lets the case go on, so the lines after a timed-out wait
    // still run and must cope with a state that never came.
    if (!gui_test::wait_until(done, std::max(ms, gui_test::WAIT_MS))) ADD_FAILURE() << "waited in vain";
}

// Runs the preview step a slice's result queued, now rather than after its pause.
void run_preview_step(MainWindow& w) {
    // The timers are found by object name among the window's children at any depth. When no
    // preview step is queued the loop has nothing to do, so the helper may be called after a case
    // whether or not it left a timer.
    for (QTimer* timer : w.findChildren<QTimer*>(QString::fromLatin1(main::PREVIEW_AFTER_SLICE_TIMER)))
        gui_test::fire(timer);
    // Deletions put off with deleteLater are carried out here, for all receivers. A timer released
    // that way is then gone from the window's children and cannot be found and fired again by the
    // next call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Waits on busy(), which stays true until an outcome has been delivered, and not on running(),
// which turns false as soon as the job is over. The extra turn of the event loop afterwards
// handles what the delivery itself posted.
void wait_idle(MainWindow& w) {
    wait_until([&] { return !w.runner().busy(); });
    QApplication::processEvents();
}

// Task events of the journal from `from` on: name, then the stage or the flag they carry.
std::vector<std::string> task_events(MainWindow& w, std::size_t from) {
    // `from` is a record index, taken with journal_size() before the action under test, so events
    // of earlier steps stay out. A finished record with ok = true becomes "TASK_FINISHED ok", and
    // a stage record with stage "A" becomes "TASK_STAGE_STARTED A".
    std::vector<std::string> out;
    const auto& records = w.services.diagnostics->records();
    for (std::size_t i = from; i < records.size(); ++i) {
        const auto& r = records[i];
        if (r.kind != "event" || !r.name.starts_with("TASK_")) continue;
        std::string line = r.name;
        // Both keys are asked for before they are read, because task events differ in what they
        // carry: a cancelled or failed task is expected as its bare name.
        if (r.fields.contains("stage")) line += " " + r.fields["stage"].get<std::string>();
        if (r.fields.contains("ok")) line += r.fields["ok"].get<bool>() ? " ok" : " not-ok";
        out.push_back(line);
    }
    return out;
}

// The count serves as a mark: taken before an action and handed to task_events(), it limits the
// list to what that action wrote.
std::size_t journal_size(MainWindow& w) { return w.services.diagnostics->records().size(); }

// Gives a pointer to the record itself, not a copy, or null when no event of that name exists. Use
// it right away and test it for null first, as most callers do with ASSERT_NE, because a null
// dereference would end the whole test program.
const diagnostics::JournalRecord* last_event(MainWindow& w, const std::string& name) {
    const auto& records = w.services.diagnostics->records();
    // The search runs backwards so that the latest of several events with one name wins, for
    // instance the SLICE_RESULT of the second of two results.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->kind == "event" && it->name == name) return &*it;
    return nullptr;
}

// A successful result that names no G-code file. That is why cases which hand it to the slice
// controller have to expect the "Проверка G-code" box as well.
slicer_adapter::CommandResult good_result() {
    slicer_adapter::CommandResult r;
    r.ok = true;
    r.command = {"worker", "mesh"};
    return r;
}

// A job that reports A, A, B and then returns, raises or waits as asked.
enum class Ending { Return, Raise, Cancelled, PreviewCancelled, PreparationCancelled, SetFlagRaise, SetFlagReturn };

// `hold`, when given, belongs to the caller and must outlive the job: the worker thread polls it
// and stays inside the job until it turns false. A test can thus keep the runner occupied for as
// long as it needs.
main::CommandTask fake_task(Ending ending, std::atomic<bool>* hold = nullptr) {
    workers::Job<slicer_adapter::CommandResult> job;
    // The job states which arguments it uses. This one reports progress and, for two endings, sets
    // the cancel event itself, so it asks for both.
    job.takes_progress_callback = true;
    job.takes_cancel_event = true;
    // The captures are copies because this function returns long before the worker thread calls
    // the lambda. For `hold` that copies the pointer only, and the flag stays shared with the
    // test.
    job.call = [ending, hold](const workers::JobArguments& args) -> slicer_adapter::CommandResult {
        // The same text twice with a rising percentage, then a new text: this lets a test check
        // that a repeated text does not open a second stage.
        args.progress_callback(40, "A");
        args.progress_callback(50, "A");
        args.progress_callback(60, "B");
        if (hold)
            while (hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The flag goes up before the job ends, so the runner already finds it set when it judges
        // the outcome.
        if (ending == Ending::SetFlagRaise || ending == Ending::SetFlagReturn) args.cancel_event->set();
        // Three different exception types stand for a cancelled job, one from each part that can
        // give up. Return and SetFlagReturn both reach the default branch and differ only in the
        // flag set above.
        switch (ending) {
            case Ending::Raise:
            case Ending::SetFlagRaise: throw errors::ValueError("bad value");
            case Ending::Cancelled: throw slicer_adapter::OperationCancelled();
            case Ending::PreviewCancelled: throw mesh_preview_cache::PreviewCancelled();
            case Ending::PreparationCancelled: throw gcode_preview::PreviewPreparationCancelled();
            default: return good_result();
        }
    };
    // The function name and the arguments here are descriptive data for the task; the lambda never
    // looks at "a.stl" or the layer height.
    return main::CommandTask{"SlicerAdapter.slice_mesh", Json::array({"a.stl"}), Json{{"layer_height", 20.0}}, job};
}

// GoogleTest builds the fixture anew for each test, so each one starts with its own window, runner
// and journal.
class SliceControl : public ::testing::Test {
protected:
    // The window has to stay declared before the controller reference below, since members are
    // initialised in order of declaration and the reference is taken from the window.
    MainWindow w;
    main::SliceController& slice = w.slice();
};

}  // namespace

// Runs seven endings one after another on the same window, so it also shows that the runner and
// the buttons recover after a failure or a cancellation and accept the next task.
TEST_F(SliceControl, RunnerOutcomesAndTheirJournalSequences) {
    struct Case {
        const char* name;
        Ending ending;
        std::vector<std::string> last;  // the events after the stages
        bool error_box;
    };
    // The way the job ends decides, not the cancel flag alone. With the flag set, an exception
    // counts as a cancellation and raises no error box, while a normal return is still a success.
    // Without the flag the same ValueError is a failure with a box.
    const std::vector<Case> cases = {
        {"return", Ending::Return, {"TASK_STAGE_FINISHED B", "TASK_FINISHED ok"}, false},
        {"failure", Ending::Raise, {"TASK_STAGE_FINISHED B", "TASK_FAILED"}, true},
        {"bridge cancel", Ending::Cancelled, {"TASK_STAGE_FINISHED B", "TASK_CANCELLED"}, false},
        {"preview cancel", Ending::PreviewCancelled, {"TASK_STAGE_FINISHED B", "TASK_CANCELLED"}, false},
        {"preparation cancel", Ending::PreparationCancelled, {"TASK_STAGE_FINISHED B", "TASK_CANCELLED"}, false},
        {"flag and failure", Ending::SetFlagRaise, {"TASK_STAGE_FINISHED B", "TASK_CANCELLED"}, false},
        {"flag and return", Ending::SetFlagReturn, {"TASK_STAGE_FINISHED B", "TASK_FINISHED ok"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = journal_size(w);
        const bool delivered = c.last.back() == "TASK_FINISHED ok";
        // The answer is set up before the action that opens the box: a modal box keeps its caller
        // waiting, so nothing after that call could answer it. The record is fresh in each pass,
        // so `seen` cannot carry over from an earlier case.
        gui_test::BoxAnswer box;
        // A delivered slice without G-code says so in a box.
        if (c.error_box || delivered) gui_test::answer_next_box(QMessageBox::Ok, &box);
        w.tasks().start_busy(QStringLiteral("busy"));
        // slice_task() adds the slice controller's handling of the outcome to the fake job. The
        // error title and the G-code check expected further down come from there, not from the
        // runner.
        w.runner().run(QStringLiteral("slice"), slice.slice_task(fake_task(c.ending)));
        EXPECT_TRUE(w.runner().busy());
        EXPECT_FALSE(gui_test::parts(w).toolbars.profile_bar->slice_button->isEnabled());
        wait_idle(w);
        // The runner opens a stage of its own before the job reports anything. The job then sends
        // A at 40, A at 50 and B at 60, yet A starts once: the report at 50 changes the percentage
        // within the stage and leaves no event. A stage is closed before the next one opens.
        std::vector<std::string> expected = {"TASK_STARTED",          "TASK_STAGE_STARTED Запуск задачи",
                                             "TASK_STAGE_FINISHED Запуск задачи", "TASK_STAGE_STARTED A",
                                             "TASK_STAGE_FINISHED A", "TASK_STAGE_STARTED B"};
        expected.insert(expected.end(), c.last.begin(), c.last.end());
        EXPECT_EQ(task_events(w, from), expected);
        EXPECT_TRUE(gui_test::parts(w).toolbars.profile_bar->slice_button->isEnabled());
        EXPECT_FALSE(gui_test::parts(w).status.cancel_task_button->isVisibleTo(&w));
        if (delivered) {
            // The runner may be idle before the box has been answered, so the box gets a wait of
            // its own. The 2000 ms is a lower bound, as wait_until() raises it to the suite's
            // limit when that is longer.
            wait_until([&] { return box.seen; }, 2000);
            EXPECT_EQ(box.title, QStringLiteral("Проверка G-code"));
        }
        if (c.error_box) {
            EXPECT_TRUE(box.seen);
            EXPECT_EQ(box.title, QStringLiteral("Ошибка нарезки"));
            // A plain exception message without a trace reaches the box word for word.
            EXPECT_EQ(box.text, QStringLiteral("bad value"));
            EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), QStringLiteral("Ошибка"));
        }
        if (c.last.back() == "TASK_CANCELLED") {
            EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), QStringLiteral("Операция отменена"));
            EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Операция отменена"));
            // The last report was 60, so a zero here shows that cancelling resets the bar and does
            // not leave it where the job stopped.
            EXPECT_EQ(gui_test::parts(w).status.progress_bar->value(), 0);
        }
        // Done inside the loop so that a step still pending from this case cannot fire in the
        // middle of the next one and disturb its events.
        run_preview_step(w);  // the preview step of a good slice finds no G-code
        QApplication::processEvents();
    }
}

// Checks that the reported percentage never falls within a task, both on the bar and in the
// journal, although the job itself reports 94, then 90, then 100.
TEST_F(SliceControl, ASlicesBarNeverGoesBackAndIsNotDoneBeforeItsPreview) {
    // The worker's last percent is past the bridge's step after it, as a real slice's is.
    workers::Job<slicer_adapter::CommandResult> job;
    // This job uses nothing but the callback and so leaves the cancel event unrequested.
    job.takes_progress_callback = true;
    job.call = [](const workers::JobArguments& args) -> slicer_adapter::CommandResult {
        args.progress_callback(94, "Траектория готова");
        args.progress_callback(90, "Запись G-code");
        args.progress_callback(100, "Нарезка завершена");
        return good_result();
    };
    std::vector<int> bar;
    // The window is the context object, so the lambda runs on the window's thread, where reading a
    // widget is allowed. The value it reads is the new one only because the window's own handler
    // of this signal has already run.
    QObject::connect(&w.runner(), &main::TaskRunner::progress, &w,
                     [&](int, const QString&) { bar.push_back(gui_test::parts(w).status.progress_bar->value()); });
    const std::size_t from = journal_size(w);
    gui_test::BoxAnswer missing;  // the G-code check finds no file
    gui_test::answer_next_box(QMessageBox::Ok, &missing);
    w.runner().run(QStringLiteral("slice"),
                         slice.slice_task(main::CommandTask{"SlicerAdapter.slice_mesh", Json::array(), Json::object(), job}));
    wait_idle(w);
    wait_until([&] { return missing.seen; });
    // The 1 belongs to the runner's starting stage. The report of 94 is shown as it is, the
    // following 90 is held at 94, and 100 passes: 1, 94, 94, 100.
    EXPECT_EQ(bar, (std::vector<int>{1, 94, 94, 100}));
    std::vector<int> journalled;
    const auto& records = w.services.diagnostics->records();
    // The four reports have four different texts, so each opens a stage and the journal gets one
    // start record for each. The numbers stored are the held ones, matching the bar and not the
    // raw 90 of the job.
    for (std::size_t i = from; i < records.size(); ++i)
        if (records[i].name == "TASK_STAGE_STARTED") journalled.push_back(records[i].fields["progress"].get<int>());
    EXPECT_EQ(journalled, (std::vector<int>{1, 94, 94, 100}));
    // The slice has ended, its preview step not begun: the bar says what is done so far.
    EXPECT_EQ(gui_test::parts(w).status.progress_bar->value(), 100);
    EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), QStringLiteral("G-code создан"));
    // The preview step is run to its end here so that it does not outlast the checks.
    run_preview_step(w);
}

TEST_F(SliceControl, AStartWhileAHeldOutcomeWaitsIsRefused) {
    // The slice ends while a question holds outcomes back; the answer releases it for a later
    // turn. Until it has been delivered the runner is still busy with it.
    std::atomic<bool> hold{true};
    // The fake task goes in without slice_task(), so the slice controller takes no part and no
    // G-code box has to be answered.
    w.runner().run(QStringLiteral("slice"), fake_task(Ending::Return, &hold));
    // Holding starts while the job is still caught in its loop. If `hold` were released first, the
    // outcome could be delivered before the runner was told to keep it, and there would be nothing
    // left to release.
    w.runner().hold_outcomes(true);
    hold = false;
    // The worker is done at this point but its outcome is not delivered: running() is false while
    // busy() is still true. The rest of the test lives in that gap.
    wait_until([&] { return !w.runner().running(); });
    w.runner().hold_outcomes(false);
    // Ending the hold does not deliver by itself; the kept outcome has to be released. The result
    // says whether there was one, and without it the remaining checks would mean nothing, hence
    // the ASSERT.
    ASSERT_TRUE(w.runner().release_held(true));

    // The lambda would set this on the worker thread. It is read after the runner has gone idle,
    // so no atomic is needed.
    bool second_ran = false;
    workers::Job<slicer_adapter::CommandResult> second;
    second.call = [&](const workers::JobArguments&) -> slicer_adapter::CommandResult {
        second_ran = true;
        return good_result();
    };
    // start() reports a refusal through its return value and shows nothing, which makes it the
    // form to test without a box. run() below answers the same situation with a message to the
    // user.
    EXPECT_FALSE(w.runner().start(QStringLiteral("third"), second, {}, [](const main::TaskOutcome<slicer_adapter::CommandResult>&) {}));
    EXPECT_FALSE(w.runner().running());
    // The window's own start shows the busy box (the delivery may come while it is open).
    gui_test::BoxAnswer busy;
    gui_test::answer_next_box(QMessageBox::Ok, &busy);
    w.runner().run(QStringLiteral("analyze"), main::CommandTask{"second", Json::array(), Json::object(), second});
    EXPECT_TRUE(busy.seen);

    // The held slice is delivered; nothing else ran.
    wait_idle(w);
    EXPECT_FALSE(second_ran);
    ASSERT_NE(last_event(w, "TASK_FINISHED"), nullptr);
    // The last finished task is still the slice, so neither refused start took its place or added
    // an outcome of its own.
    EXPECT_EQ(last_event(w, "TASK_FINISHED")->fields["task"], "slice");
}

TEST_F(SliceControl, SecondStartIsRefusedAndCancelIsReported) {
    std::atomic<bool> hold{true};
    // The held job keeps the runner occupied, so the second start below is certain to meet a
    // running task and not one that has just ended.
    w.runner().run(QStringLiteral("slice"), slice.slice_task(fake_task(Ending::Return, &hold)));
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    bool second_ran = false;
    workers::Job<slicer_adapter::CommandResult> second;
    second.call = [&](const workers::JobArguments&) -> slicer_adapter::CommandResult {
        second_ran = true;
        return good_result();
    };
    // The refused run returns once the box has been answered, so its title and text can be checked
    // directly without waiting.
    w.runner().run(QStringLiteral("analyze"), main::CommandTask{"second", Json::array(), Json::object(), second});
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, QStringLiteral("Готово"));
    EXPECT_EQ(box.text, QStringLiteral("Выполняется задача. Дождитесь завершения."));
    // A refused start must not overwrite the name of the task that is running, since the journal
    // entry for the cancel request below uses it.
    EXPECT_EQ(w.runner().task_name(), QStringLiteral("slice"));

    // The mark is taken after the refusal, so the list read later starts with the cancel request.
    const std::size_t from = journal_size(w);
    // Cancelling is a request: it raises the flag and changes the display, but the job goes on
    // until it looks at the flag. The button stays visible yet disabled meanwhile, so the request
    // cannot be made twice.
    w.tasks().cancel_current_task();
    EXPECT_TRUE(w.runner().cancel_requested());
    EXPECT_FALSE(gui_test::parts(w).status.cancel_task_button->isEnabled());
    EXPECT_TRUE(gui_test::parts(w).status.cancel_task_button->isVisibleTo(&w));
    EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), QStringLiteral("Отмена операции…"));
    const auto* cancel = last_event(w, "TASK_CANCEL_REQUESTED");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->fields["task"], "slice");
    // The job pays no heed to the request and ends as a success, so the usual check for the G-code
    // file follows and its box needs an answer.
    gui_test::BoxAnswer missing;
    gui_test::answer_next_box(QMessageBox::Ok, &missing);
    hold = false;
    wait_idle(w);
    wait_until([&] { return missing.seen; }, 2000);
    EXPECT_FALSE(second_ran);
    // The job ignored the flag and returned: a success.
    const auto events = task_events(w, from);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "TASK_FINISHED ok");
    // The button is enabled again although it is hidden; otherwise it would appear disabled with
    // the next task.
    EXPECT_TRUE(gui_test::parts(w).status.cancel_task_button->isEnabled());
    EXPECT_FALSE(gui_test::parts(w).status.cancel_task_button->isVisibleTo(&w));
    run_preview_step(w);
}

TEST_F(SliceControl, CancelWithoutATaskChangesNothing) {
    const std::size_t from = journal_size(w);
    // The label is remembered and compared, not checked against a fixed text, because the point is
    // that an idle cancel leaves it alone, whatever it says.
    const QString label = gui_test::parts(w).status.progress_label->text();
    w.tasks().cancel_current_task();
    EXPECT_FALSE(w.runner().cancel_requested());
    EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), label);
    // An equal record count proves that not even a TASK_CANCEL_REQUESTED entry was written.
    EXPECT_EQ(journal_size(w), from);
}

TEST_F(SliceControl, ClosePathDropsTheOutcomeAndHandlerMayStartTheNext) {
    // A handler that starts the next task at once is accepted: the runner is idle by then. The
    // prepared-imports handler starts the display-mesh task on the built worker.
    import_test::use_built_worker(w);
    const fs::path stl = gui_test::data_dir() / "runner_next_task.stl";
    import_test::write_box_stl(stl, 123, 45, 67);
    format_import::PreparedImport item{stl, stl, "3d", "stl", true, {}};
    workers::Job<std::vector<format_import::PreparedImport>> first;
    // The item is captured by value, as the worker thread runs the lambda on its own time and
    // returns a one-element list without doing any preparing.
    first.call = [item](const workers::JobArguments&) { return std::vector<format_import::PreparedImport>{item}; };
    main::TaskCall<std::vector<format_import::PreparedImport>> prepare{"prepare_imports", Json::array(), Json::object(), first};
    // The progress display of the first task is closed before the imports are taken over, because
    // that second call starts a task of its own. In the opposite order, finish_progress() would
    // mark the new task as done.
    prepare.finish = [this](const std::vector<format_import::PreparedImport>& prepared) {
        w.tasks().finish_progress(true);
        w.import().finish_prepared_imports(prepared);
    };
    w.runner().run(QStringLiteral("prepare_imports"), std::move(prepare));
    // The long limit leaves room for the built worker, which has to load the model before the file
    // shows up in the list.
    wait_until([&] { return !gui_test::parts(w).left.project_files->files.isEmpty(); }, 30000);
    EXPECT_EQ(gui_test::parts(w).left.project_files->files, QStringList{QString::fromStdString(stl.string())});
    // Reads the journal from the start, since what matters is that some task finished well and not
    // at which position.
    const auto events = task_events(w, 0);
    EXPECT_NE(std::find(events.begin(), events.end(), "TASK_FINISHED ok"), events.end());
    // The follow-up task must be over before the second half starts, or the slice below would be
    // refused as a second task.
    wait_idle(w);
    // An empty list: closing asks nothing.
    gui_test::parts(w).left.project_files->clear_files(true);

    // Close path: no handler, no task event, the window's close posted.
    const std::size_t from = journal_size(w);
    // The window must be shown first. A window that was never visible would pass the isVisible()
    // check at the end without having been closed.
    w.show();
    std::atomic<bool> hold{true};
    w.runner().run(QStringLiteral("slice"), slice.slice_task(fake_task(Ending::Return, &hold)));
    // Asked for while the job is still held, so the close has to wait for the worker to finish and
    // cannot happen on the spot.
    w.runner().close_when_idle();
    hold = false;
    wait_idle(w);
    wait_until([&] { return !w.isVisible(); }, 2000);
    const auto closing = task_events(w, from);
    // The prefix test covers a finish with and without the ok mark. No box answer is set up in
    // this half either, because the slice handler, which would open the G-code box, is not to run.
    EXPECT_EQ(std::count_if(closing.begin(), closing.end(), [](const std::string& e) { return e.starts_with("TASK_FINISHED"); }), 0);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(SliceControl, DurationsAndProgressDisplay) {
    // Seconds are rounded to four decimals, so 1.23456 becomes 1.2346, and a missing duration is
    // written as 0.0 rather than left empty.
    EXPECT_EQ(main::journal_seconds(1.23456), 1.2346);
    EXPECT_EQ(main::journal_seconds(std::nullopt), 0.0);

    // Values are limited to 0 to 100 and then cut to a whole number, not rounded: 150 shows 100,
    // -5 shows 0 and 42.9 shows 42.
    for (auto [value, shown] : std::vector<std::pair<double, int>>{{150, 100}, {-5, 0}, {42.9, 42}}) {
        w.tasks().set_progress(value, QStringLiteral("x"));
        EXPECT_EQ(gui_test::parts(w).status.progress_bar->value(), shown) << value;
    }
    w.tasks().finish_progress(false);
    EXPECT_EQ(gui_test::parts(w).status.progress_bar->value(), 0);
    EXPECT_EQ(gui_test::parts(w).status.progress_label->text(), QStringLiteral("Ошибка"));
    w.tasks().start_busy(QStringLiteral("Работа"));
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Работа"));

    ui::ProfileBar* bar = gui_test::parts(w).toolbars.profile_bar;
    // The lock covers opening and slicing here, while analysis and export stay available. Starting
    // an analysis during a task is therefore possible from the bar and must be refused by the
    // runner.
    w.tasks().set_actions_enabled(false);
    EXPECT_FALSE(bar->open_button->isEnabled());
    EXPECT_FALSE(bar->slice_button->isEnabled());
    EXPECT_TRUE(bar->analyze_button->isEnabled());
    EXPECT_TRUE(bar->export_button->isEnabled());
    w.tasks().set_actions_enabled(true);

    // The argument with a space is put in quotes and the others stay bare, so the line can be read
    // back as separate arguments. An empty list gives an empty text, with no stray quotes or
    // spaces.
    EXPECT_EQ(main::command_line_text({"MurvaneWorker", "/tmp/my model.stl", "--x"}),
              QStringLiteral("MurvaneWorker \"/tmp/my model.stl\" --x"));
    EXPECT_EQ(main::command_line_text({}), QString());
}

TEST(SliceErrorMessage, LastErrorLineOfATrace) {
    const QString header = QStringLiteral("Traceback (most recent call last):\n");
    // Without the trace header the text is passed through unchanged. With it, the last error line
    // wins, even an indented one, and the cut is made at the first colon, so "second: with colon"
    // keeps its own. Trailing blank lines are ignored. A KeyError carries just the key, and there
    // the whole trace is kept.
    const std::vector<std::pair<QString, QString>> cases = {
        {header + QStringLiteral("  File \"x\"\nValueError: first\n  RuntimeError: second: with colon\n"),
         QStringLiteral("second: with colon")},
        {QStringLiteral("ValueError: no header here"), QStringLiteral("ValueError: no header here")},
        {header + QStringLiteral("KeyError: 'k'"), header + QStringLiteral("KeyError: 'k'")},
        {header + QStringLiteral("FileNotFoundError: /a/b.stl\n\n"), QStringLiteral("/a/b.stl")},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(main::slice_error_message(text), message) << text.toStdString();
}

namespace {

// Empties the folder before use. Files left by an earlier run could otherwise be picked up, which
// matters most where the newest report in a folder is searched for. Each caller needs its own
// name, as an equal one would wipe the other's files.
fs::path fresh_dir(const std::string& name) {
    const fs::path dir = gui_test::data_dir() / "slice_tests" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void write_text(const fs::path& path, const std::string& text) {
    // Binary mode keeps line ends as written on every platform. The stream is a temporary, so the
    // file is flushed and closed at the end of this statement and can be read by the next one.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(OperatorReport, TextOfTheReportFile) {
    const fs::path dir = fresh_dir("report_text");
    struct Case {
        const char* json;
        QString text;
    };
    // The heading contains the file's name, so the cases all reuse r_report.json and differ in
    // content alone.
    const QString head = QStringLiteral("Итог интеллектуальной нарезки\nОтчёт: r_report.json");
    // Sections come in a fixed order: "safety" stands first in the JSON but is printed after
    // "topology_repair". Values are written in Python style, as True, None and 'x'. Errors come
    // before warnings, one line each. A known key without a label is printed by its raw name,
    // "layers" is left out, and a section with nothing but an unknown key is dropped, as is an
    // empty one.
    const std::vector<Case> cases = {
        {R"({"statistics": {"safety": {"safe": true, "low_overlap_layers": [1, "x", {"k": null}], "layers": []},
              "topology_repair": {"layers_checked": 3, "maximum_area_error_mm2": 2.0, "warnings": ["w1"], "errors": ["e1", "e2"]},
              "layer_timing": {"x": 1}}})",
         head + QStringLiteral("\n\nРемонт топологии слоёв\n  проверено слоёв: 3\n  максимальная погрешность площади, мм²: 2.0\n"
                               "  Ошибки: e1\n  Ошибки: e2\n  Предупреждения: w1\n\nУстойчивость и безопасность\n"
                               "  проверка пройдена: True\n  low_overlap_layers: [1, 'x', {'k': None}]")},
        {R"({"statistics": {"junctions": {"errors": [], "layers": [1]}, "surface_fill": {}}})",
         head + QStringLiteral("\n\nУзлы и переходы")},
        {R"({"other": 1})", head},
        {R"({"statistics": {"motion_control": {"minimum_feedrate_mm_min": null, "coverage_ratio": 1e-05}}})",
         head + QStringLiteral("\n\nДвижение и подача\n  минимальная подача, мм/мин: None\n  доля покрытия: 1e-05")},
    };
    for (const Case& c : cases) {
        write_text(dir / "r_report.json", c.json);
        // Compared as std::string so that a mismatch is printed as readable text, with the JSON of
        // the case next to it.
        EXPECT_EQ(main::operator_report_text(dir / "r_report.json").toStdString(), c.text.toStdString()) << c.json;
    }
}

TEST_F(SliceControl, NewestReportGoesToTheDockAndBrokenOneIsLogged) {
    const fs::path dir = fresh_dir("report_dock");
    write_text(dir / "old_report.json", R"({"statistics": {"safety": {"safe": false}}})");
    write_text(dir / "new_report.json", R"({"statistics": {"safety": {"safe": true}}})");
    // The two files are written within moments of each other, so their times are set by hand, an
    // hour apart. Otherwise the order could depend on the resolution of the file system's clock.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(dir / "old_report.json", now - std::chrono::hours(1));
    fs::last_write_time(dir / "new_report.json", now);
    slice.load_operator_report_into_analysis(dir);
    EXPECT_TRUE(gui_test::parts(w).analysis.analysis_report_text->toPlainText().startsWith(
        QStringLiteral("Итог интеллектуальной нарезки\nОтчёт: new_report.json")));

    // Rewriting the file also renews its time, so it remains the newest and is the one tried. The
    // older, readable report is not used in its place: the dock keeps its text and the log gets
    // the reason.
    write_text(dir / "new_report.json", "{broken");
    const QString before = gui_test::parts(w).analysis.analysis_report_text->toPlainText();
    slice.load_operator_report_into_analysis(dir);
    EXPECT_EQ(gui_test::parts(w).analysis.analysis_report_text->toPlainText(), before);
    EXPECT_TRUE(gui_test::parts(w).log.log->toPlainText().contains(QStringLiteral("Не удалось загрузить итоговый отчёт в панель анализа: ")));
}

TEST_F(SliceControl, AFailedTaskShowsNoTrace) {
    // A worker's trace reaches the box as its error line's message, of whatever kind.
    const std::string header = "Traceback (most recent call last):\n  File \"worker\", in main\n";
    const std::string refusal = "В файле OBJ bad.obj грань указывает на вершину, которой нет: строка 8 ссылается на "
                                "вершину 9, а вершин до этой строки: 4";
    const QString import_error = QStringLiteral("Ошибка импорта модели");
    // Each case gives the language, the raw error, and the text and title expected. Lines after
    // the error line belong to its message, so "second line" survives in the ParseError case, and
    // a text without a header is shown as it is.
    const struct {
        const char* lang;
        std::string error;
        QString text, title;
    } cases[] = {
        {"ru", header + "RuntimeError: Файл a.stl обрезан\n", QStringLiteral("Файл a.stl обрезан"), import_error},
        {"ru", header + "PermissionError: нет прав на доступ к '/m/a.stl'\n",
         QStringLiteral("нет прав на доступ к '/m/a.stl'"), import_error},
        {"ru", header + "ParseError: bad document\nsecond line\n", QStringLiteral("bad document\nsecond line"),
         import_error},
        {"ru", "plain words", QStringLiteral("plain words"), import_error},
        // The core's words in the interface's language.
        {"en", header + "PermissionError: нет прав на доступ к '/m/a.stl'\n",
         QStringLiteral("no permission to use '/m/a.stl'"), QStringLiteral("Model import error")},
        {"en", header + "RuntimeError: " + refusal + "\n",
         QStringLiteral("OBJ file bad.obj names a vertex it does not hold: line 8 refers to vertex 9, and 4 vertices "
                        "precede it"),
         QStringLiteral("Model import error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The language is set before delivery, because the title key and the worker's message are
        // both turned into words when the box is opened.
        w.set_language(QString::fromLatin1(c.lang));
        main::TaskCall<slicer_adapter::PreparedPreviewBatch> call;
        call.error_title_key = QStringLiteral("model_import_error");
        gui_test::BoxAnswer box;
        gui_test::answer_next_box(QMessageBox::Ok, &box);
        // The outcome is handed over directly, with an exception and no result, so the delivery is
        // tested without a thread or a job. No finish handler is set, as a failure has no result
        // to pass on.
        w.runner().deliver(main::TaskOutcome<slicer_adapter::PreparedPreviewBatch>{
                               {QStringLiteral("import_models"), std::make_exception_ptr(errors::RuntimeError(c.error))},
                               std::nullopt},
                           call);
        EXPECT_TRUE(box.seen);
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.text, c.text);
    }
    // Back to Russian, the language whose texts the neighbouring tests compare.
    w.set_language(QStringLiteral("ru"));
}

TEST_F(SliceControl, SliceResultRoads) {
    // Failed run: the error line of its trace under the slice title.
    slicer_adapter::CommandResult failed;
    failed.ok = false;
    failed.returncode = 1;
    failed.stderr_text = "Traceback (most recent call last):\n  File \"w\"\nRuntimeError: Mesh slicing failed";
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    // The handler is called directly. The box opens and is answered within this call, so its text
    // can be checked on the next line without a wait.
    slice.handle_slice_result(failed);
    EXPECT_EQ(box.text, QStringLiteral("Mesh slicing failed"));
    // A failed run is journalled too, under the same event name as a good one, with ok telling
    // them apart.
    EXPECT_EQ(last_event(w, "SLICE_RESULT")->fields["ok"], false);
    // The worker's words in the interface's language.
    w.set_language(QStringLiteral("en"));
    failed.stderr_text = "Traceback (most recent call last):\n  File \"w\"\nFileNotFoundError: '/m/a.stl' не существует";
    // The same record is used again, and the second box overwrites the first one's text.
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    slice.handle_slice_result(failed);
    EXPECT_EQ(box.text, QStringLiteral("'/m/a.stl' does not exist"));
    w.set_language(QStringLiteral("ru"));

    // Good run without a G-code to check: the warning box after the status text; the preview
    // timer finds nothing to show.
    gui_test::BoxAnswer missing;
    gui_test::answer_next_box(QMessageBox::Ok, &missing);
    slice.handle_slice_result(good_result());
    EXPECT_EQ(missing.title, QStringLiteral("Проверка G-code"));
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("G-code создан"));
    run_preview_step(w);
    // With no G-code to show, the preview step must end without starting a task.
    EXPECT_FALSE(w.runner().busy());
}

TEST_F(SliceControl, AnalysisRoutes) {
    // Nothing visible: the dock says "analysing" and the error box refuses.
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    // The dock's text is set before the visible models are looked at. It therefore still says that
    // the analysis is running after the refusal, while the runner was never started.
    slice.analyze_model();
    EXPECT_EQ(box.title, QStringLiteral("Ошибка анализа"));
    EXPECT_EQ(box.text, QStringLiteral("Нет видимых моделей для анализа."));
    EXPECT_EQ(gui_test::parts(w).analysis.analysis_report_text->toPlainText(), QStringLiteral("Идёт анализ модели..."));
    EXPECT_FALSE(w.runner().busy());

    // A visible mesh: the mesh analysis runs as the task "analyze" with the form's values.
    auto mesh = std::make_shared<scene::SceneModel>();
    // The test writes no file at this path. The real analysis is started and is expected to fail,
    // which is enough to see how it was called and where its error goes.
    mesh->path = (gui_test::data_dir() / "missing_cube.stl").string();
    mesh->kind = "stl";
    gui_test::add_scene_record(w, mesh);
    const std::size_t from = journal_size(w);
    gui_test::BoxAnswer failed;
    gui_test::answer_next_box(QMessageBox::Ok, &failed);
    slice.analyze_model();
    // Read before any waiting, which shows that the start is journalled within analyze_model()
    // itself along with the arguments the form supplied.
    const auto* started = last_event(w, "TASK_STARTED");
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->fields["function"], "SlicerAdapter.analyze_mesh");
    EXPECT_EQ(started->fields["kwargs"]["layer_height"], 20.0);
    EXPECT_EQ(started->fields["kwargs"]["minimum_support_ratio"], 0.1);
    wait_idle(w);
    // The analysis runs for real, so the error box may come well after the call and is waited for
    // apart from the runner.
    wait_until([&] { return failed.seen; }, 3000);
    EXPECT_EQ(failed.title, QStringLiteral("Ошибка анализа"));
    ASSERT_NE(last_event(w, "ANALYZE_RESULT"), nullptr);
    EXPECT_GT(journal_size(w), from);

    // A good result with a visible mesh turns the overhang map on without a second toggle.
    slice.handle_analyze_result(good_result());
    EXPECT_TRUE(gui_test::parts(w).central.viewport->overhang_map_enabled);
    EXPECT_TRUE(gui_test::parts(w).analysis.analysis_map_toggle->isChecked());
    // Changing the record's kind and updating the document with it leaves no visible mesh, so the
    // same good result must now leave the map alone.
    mesh->kind = "dxf";
    w.document().update_models({main::document_model_of(*mesh)});
    gui_test::parts(w).central.viewport->overhang_map_enabled = false;
    {
        // The toggle is set back with its signals blocked, so that its own handler does not run
        // and touch the map. The next check then depends on the result handler alone.
        const QSignalBlocker block(gui_test::parts(w).analysis.analysis_map_toggle);
        gui_test::parts(w).analysis.analysis_map_toggle->setChecked(false);
    }
    slice.handle_analyze_result(good_result());
    EXPECT_FALSE(gui_test::parts(w).central.viewport->overhang_map_enabled);
    EXPECT_FALSE(gui_test::parts(w).analysis.analysis_map_toggle->isChecked());
}

TEST_F(SliceControl, DrawingRouteWritesTheCombinedFileFirst) {
    auto drawing = std::make_shared<scene::SceneModel>();
    drawing->path = "plan.dxf";
    drawing->kind = "dxf";
    // A square of 100 by 100 whose first point is repeated at the end to close it; the bounds
    // below are set to match.
    drawing->contours = {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}};
    drawing->bounds = scene::XYBounds{0, 0, 100, 100};
    gui_test::add_scene_record(w, drawing);
    // A mesh is visible along with the drawing. The expected function is "SlicerAdapter.analyze"
    // and not "analyze_mesh", so a drawing decides the route even when a mesh is present.
    auto mesh = std::make_shared<scene::SceneModel>();
    mesh->path = "cube.stl";
    mesh->kind = "stl";
    gui_test::add_scene_record(w, mesh);
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    slice.analyze_model();
    const fs::path combined = w.services.slicer->session_root() / "combined" / "visible_models_combined.dxf";
    // Checked right after the call and before any wait: the combined file has to be complete when
    // the task starts, since the worker reads it.
    EXPECT_TRUE(fs::exists(combined));
    const auto* started = last_event(w, "TASK_STARTED");
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->fields["function"], "SlicerAdapter.analyze");
    EXPECT_TRUE(gui_test::parts(w).log.log->toPlainText().contains(QStringLiteral("Analyze: подготовлен общий 2D-файл из видимых деталей: ")));
    wait_idle(w);
    // The result's handler has run whole, box included, once its journal line is there.
    wait_until([&] { return box.seen || last_event(w, "ANALYZE_RESULT") != nullptr; });
    // If the run ended without a box, the answer set up earlier is still pending. It is taken back
    // so that it cannot answer a later, unrelated one.
    gui_test::withdraw_answers();
}

TEST_F(SliceControl, CombinedDrawingIsRefusedWhileATaskRuns) {
    auto drawing = std::make_shared<scene::SceneModel>();
    drawing->path = "plan.dxf";
    gui_test::add_scene_record(w, drawing);
    std::atomic<bool> hold{true};
    w.runner().run(QStringLiteral("slice"), slice.slice_task(fake_task(Ending::Return, &hold)));
    // The refusal comes as an exception, so a caller cannot go on with a path to a file that was
    // never written. analyze_model() below turns the same refusal into the busy box.
    EXPECT_THROW(slice.prepare_visible_models_for_core(QStringLiteral("Slice")), main::TaskBusyError);
    // The analysis shows the runner's busy box, once, and writes nothing.
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    slice.analyze_model();
    EXPECT_EQ(box.title, QStringLiteral("Готово"));
    EXPECT_EQ(box.text, QStringLiteral("Выполняется задача. Дождитесь завершения."));
    // A running task may be reading the combined file, so the refusal has to come before the file
    // is touched.
    EXPECT_FALSE(fs::exists(w.services.slicer->session_root() / "combined" / "visible_models_combined.dxf"));
    gui_test::BoxAnswer missing;
    gui_test::answer_next_box(QMessageBox::Ok, &missing);  // the slice left no G-code
    hold = false;
    wait_idle(w);
    wait_until([&] { return missing.seen; }, 2000);
}

namespace {

// Chooses the profile in the project without applying it to the form: the bar lists it and
// shows the document's choice with its signals blocked.
void select_profile(MainWindow& w, const QString& category, const QString& name) {
    auto* combo = gui_test::parts(w).toolbars.profile_bar->controls.value(category);
    // The block lasts until the function returns. Without it, adding the first item to an empty
    // box, which also selects it, or showing the document's choice would count as a change by the
    // user and apply the profile.
    const QSignalBlocker block(combo);
    // A profile saved by the test is not in the list yet, and a name the box does not hold could
    // not be shown as its choice.
    if (combo->findText(name) < 0) combo->addItem(name);
    w.document().set_profile(category, name);
}

}  // namespace

TEST_F(SliceControl, PostprocessorRuntimeWithoutScript) {
    auto& manager = *w.services.manager;
    // Three saved profiles for the cases where the name alone is not the whole story; the other
    // names below are selected without a saved profile by this test.
    manager.save("postprocessor", "Machine 7", Json::object());
    manager.save("postprocessor", "Octo", Json{{"controller", "Octopus Machine"}});
    manager.save("postprocessor", "Base all", Json{{"base_machine", "all"}});
    // A machine is found for each name, and without a script the path and digest stay empty. "
    // All  " is trimmed and lowered to "all", yet a profile whose base_machine is "all" gives
    // "zu1". "Octo" comes out as "mach3" although its controller text mentions Octopus.
    const std::vector<std::pair<QString, main::PostprocessorRuntime>> cases = {
        {"ZU1", {"zu1", std::nullopt, std::nullopt}},         {"Mach3", {"mach3", std::nullopt, std::nullopt}},
        {"REDA-R1e", {"reda_r1e", std::nullopt, std::nullopt}}, {"Octopus", {"octopus", std::nullopt, std::nullopt}},
        {"Machine 7", {"mach3", std::nullopt, std::nullopt}}, {"Octo", {"mach3", std::nullopt, std::nullopt}},
        {"  All  ", {"all", std::nullopt, std::nullopt}},     {"Base all", {"zu1", std::nullopt, std::nullopt}},
        {"plcm board", {"reda_r1e", std::nullopt, std::nullopt}},
    };
    for (const auto& [name, expected] : cases) {
        select_profile(w, QStringLiteral("postprocessor"), name);
        EXPECT_EQ(slice.selected_postprocessor_runtime(), expected) << name.toStdString();
    }
}

TEST_F(SliceControl, PostprocessorTrust) {
    auto& manager = *w.services.manager;
    const fs::path source = fresh_dir("scripts") / "post.py";
    write_text(source, "print('x')\n");
    // The import gives back the profile's name and the script's path. That path, and not the
    // source file, is what the question shows and the runtime carries.
    const auto [name, script] = manager.import_postprocessor_script(source);
    const QString qname = QString::fromStdString(name);
    select_profile(w, QStringLiteral("postprocessor"), qname);

    // Untrusted: asked with path and digest; No refuses and asks again next time.
    gui_test::BoxAnswer asked;
    gui_test::answer_next_box(QMessageBox::No, &asked);
    try {
        slice.selected_postprocessor_runtime();
        // Reaching this line means that no exception came, which would otherwise pass unnoticed
        // because nothing would enter the catch block.
        ADD_FAILURE() << "no refusal";
    } catch (const errors::RuntimeError& exc) {
        EXPECT_STREQ(exc.what(), "Запуск непроверенного постпроцессора отменён.");
    }
    EXPECT_EQ(asked.title, QStringLiteral("Непроверенный постпроцессор"));
    EXPECT_TRUE(asked.text.contains(QString::fromStdString(script.string())));

    gui_test::BoxAnswer yes;
    gui_test::answer_next_box(QMessageBox::Yes, &yes);
    // Yes records the script's SHA-256 digest, written as 64 hex digits for its 32 bytes, and the
    // runtime carries it together with the path.
    const main::PostprocessorRuntime runtime = slice.selected_postprocessor_runtime();
    EXPECT_TRUE(yes.seen);
    EXPECT_EQ(runtime.machine, "octopus");
    EXPECT_EQ(runtime.script, script.string());
    ASSERT_TRUE(runtime.sha256);
    EXPECT_EQ(runtime.sha256->size(), 64u);
    // No answer is set up for this call. The decision must have been stored, and the unchanged
    // script has to match its recorded digest.
    EXPECT_EQ(slice.selected_postprocessor_runtime(), runtime);  // no box this time

    // One byte more: blocked.
    std::ofstream(script, std::ios::app) << "#";
    EXPECT_THROW(slice.selected_postprocessor_runtime(), errors::RuntimeError);

    // The preset markers never trust a script, nor does a trusted flag without a pinned digest.
    for (const Json& marks : {Json{{"bundled_script", true}, {"base_machine", "zu1"}},
                              Json{{"script_sha256", ""}, {"trusted", true}}}) {
        Json profile = manager.load("postprocessor", name);
        // The profile is first put back to its undecided state and the markers are laid over it
        // afterwards, so the markers alone could have let the script run.
        profile.erase("script_sha256");
        profile["trusted"] = false;
        for (auto it = marks.begin(); it != marks.end(); ++it) profile[it.key()] = it.value();
        manager.save("postprocessor", name, profile);
        gui_test::BoxAnswer box;
        gui_test::answer_next_box(QMessageBox::No, &box);
        EXPECT_THROW(slice.selected_postprocessor_runtime(), errors::RuntimeError) << marks.dump();
        // Both a changed script and a declined question end in RuntimeError. Having seen the box
        // shows that this was the question and not the digest check.
        EXPECT_TRUE(box.seen) << marks.dump();
    }
}

TEST_F(SliceControl, ProfileValuesEdgeCases) {
    auto& manager = *w.services.manager;
    // Height 250 plus gap 30 is more than the safe height of 50. The two results below, 50 and
    // 280, depend on whether models are printed one after another.
    manager.save("printer", "P", Json{{"safe_z_mm", 50}, {"head_height_mm", 250}, {"head_safety_gap_mm", 30}});
    manager.save("process", "Q", Json{{"minimum_corner_speed_percent", 5}, {"maximum_feedrate_step_percent", 100},
                                      {"path_direction_mode", "unified"}});
    manager.save("material", "M", Json{{"pump_start_delay_ms", 300.9}});
    manager.save("postprocessor", "E axis", Json{{"extrusion_axis", " e "}});
    select_profile(w, QStringLiteral("printer"), QStringLiteral("P"));
    select_profile(w, QStringLiteral("process"), QStringLiteral("Q"));
    select_profile(w, QStringLiteral("material"), QStringLiteral("M"));
    select_profile(w, QStringLiteral("postprocessor"), QStringLiteral("E axis"));

    const Json form = Json{{"bead_width", 60.0}, {"print_feedrate", 4000.0}, {"minimum_support_ratio", 1.5}};
    Json v = slice.selected_gcode_profile_values(form);
    // The size is pinned so that a value added to the request or dropped from it is noticed here;
    // change it together with the request.
    EXPECT_EQ(v.size(), 26u);
    EXPECT_EQ(v["safe_z_mm"], 50.0);
    EXPECT_EQ(v["minimum_corner_speed_percent"], 5.0);
    EXPECT_EQ(v["maximum_feedrate_step_percent"], 100.0);
    // Derived values: " e " is trimmed and raised to "E", 300.9 ms is cut to 300, and a support
    // ratio of 1.5 is capped at 1.0. With no travel feedrate in the profile the print feedrate of
    // 4000 is taken, and the minimum bead width becomes 30, half of the form's 60.
    EXPECT_EQ(v["extrusion_axis"], "E");
    EXPECT_EQ(v["pump_start_delay_ms"], 300);
    EXPECT_EQ(v["minimum_support_ratio"], 1.0);
    EXPECT_EQ(v["path_direction_mode"], "unified");
    EXPECT_EQ(v["print_feedrate"], 4000.0);
    EXPECT_EQ(v["travel_feedrate"], 4000.0);
    EXPECT_EQ(v["minimum_bead_width"], 30.0);
    EXPECT_EQ(v["default_s"], 1560);
    // Printing models in sequence means the head has to pass over finished ones, so the safe
    // height rises to 250 + 30 = 280 and the profile's 50 no longer applies.
    gui_test::parts(w).right.placement->set_print_sequence_mode(QStringLiteral("sequential"));
    EXPECT_EQ(slice.selected_gcode_profile_values(form)["safe_z_mm"], 280.0);

    // A zero volume would scale material figures by 10^12: refused with the field's name.
    manager.save("postprocessor", "E axis", Json{{"volume_per_axis_mm3", 0}});
    try {
        slice.selected_gcode_profile_values(form);
        ADD_FAILURE() << "zero volume accepted";
    } catch (const errors::ValueError& exc) {
        EXPECT_TRUE(std::string(exc.what()).starts_with("volume_per_axis_mm3 must be a finite number greater than zero"));
    }

    gui_test::parts(w).left.settings->workspace_x->setValue(3000);
    gui_test::parts(w).left.settings->workspace_y->setValue(2500);
    const Json options = slice.gcode_analysis_options();
    EXPECT_EQ(options.size(), 9u);
    // The warning length is half the diagonal of the work area: the root of 3000² + 2500² is about
    // 3905.12, and half of that is 1952.56. For 600 by 400 the half is about 360.6, and the lower
    // limit of 500 takes over.
    EXPECT_NEAR(options["long_travel_warning_mm"].get<double>(), 1952.56, 0.01);
    gui_test::parts(w).left.settings->workspace_x->setValue(600);
    gui_test::parts(w).left.settings->workspace_y->setValue(400);
    EXPECT_EQ(slice.gcode_analysis_options()["long_travel_warning_mm"], 500.0);
}

TEST_F(SliceControl, ProfileValuesBeyondAnyMachineAreRefused) {
    auto& manager = *w.services.manager;
    // The expected text quotes the value as the profile holds it, so 1e15 appears as
    // 1000000000000000.0 and the string "-500" keeps its quotes. Some cases spell out the profile,
    // its category and the range, others just the key and value, as the text is searched for and
    // not compared whole.
    struct Case {
        const char* category;
        const char* key;
        Json value;
        std::string shown;  // the profile key, its value, the profile and the range
    };
    // Above the range and below it, also where the request would clamp the value to its floor.
    const Case cases[] = {
        {"printer", "safe_z_mm", 1e300, "safe_z_mm = 1e+300 в профиле «Typo» (Принтер) вне допустимого диапазона 0…100000"},
        {"printer", "safe_z_mm", -500, "safe_z_mm = -500 в профиле «Typo» (Принтер) вне допустимого диапазона 0…100000"},
        {"printer", "end_z_mm", 1e300, "end_z_mm = 1e+300 в профиле «Typo»"},
        {"printer", "end_z_mm", -1.5, "end_z_mm = -1.5 в профиле «Typo»"},
        {"printer", "transition_lift_mm", 1e300, "transition_lift_mm = 1e+300"},
        {"printer", "transition_lift_mm", -20, "transition_lift_mm = -20"},
        {"printer", "head_left_mm", 1e15, "head_left_mm = 1000000000000000.0"},
        {"printer", "head_back_mm", -130, "head_back_mm = -130"},
        {"printer", "safe_z_mm", "-500", "safe_z_mm = '-500'"},
        {"material", "pump_start_delay_ms", 1e15, "pump_start_delay_ms = 1000000000000000.0"},
        {"material", "pump_start_delay_ms", -200, "pump_start_delay_ms = -200 в профиле «Typo» (Материал)"},
        {"material", "minimum_layer_time_s", 1e9, "minimum_layer_time_s = 1000000000.0"},
        {"material", "minimum_layer_time_s", -1, "minimum_layer_time_s = -1"},
        {"material", "minimum_bead_width_mm", 0, "minimum_bead_width_mm = 0"},
        {"process", "travel_feedrate_mm_min", 1e12, "travel_feedrate_mm_min = 1000000000000.0 в профиле «Typo» (Процесс)"},
        {"process", "travel_feedrate_mm_min", -5000, "travel_feedrate_mm_min = -5000"},
        {"process", "minimum_corner_speed_percent", 0, "minimum_corner_speed_percent = 0 в профиле «Typo» (Процесс) вне допустимого диапазона 5…100"},
        {"process", "minimum_corner_speed_percent", 2, "minimum_corner_speed_percent = 2"},
        {"process", "maximum_feedrate_step_percent", 0, "maximum_feedrate_step_percent = 0"},
        {"process", "maximum_feedrate_step_percent", 250, "maximum_feedrate_step_percent = 250"},
        {"postprocessor", "default_s", -1, "default_s = -1 в профиле «Typo» (Постпроцессор)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
        const QString category = QString::fromLatin1(c.category);
        manager.save(c.category, "Typo", Json{{c.key, c.value}});
        select_profile(w, category, QStringLiteral("Typo"));
        try {
            // The form holds only a bead width, so an exception can be put down to the one value
            // saved in the profile.
            slice.selected_gcode_profile_values(Json{{"bead_width", 50.0}});
            ADD_FAILURE() << "accepted";
        } catch (const errors::ValueError& exc) {
            const std::string text = exc.what();
            EXPECT_NE(text.find(c.shown), std::string::npos) << text;
            EXPECT_NE(text.find("\u2026"), std::string::npos) << text;  // the allowed range
        }
        // The emptied profile stays selected. It shows that the refusal came from that value
        // alone, and it keeps the case from spoiling the next one, since the categories are read
        // together.
        manager.save(c.category, "Typo", Json::object());
        EXPECT_NO_THROW(slice.selected_gcode_profile_values(Json{{"bead_width", 50.0}}));
    }
    // The bounds themselves are values in range.
    manager.save("printer", "Typo", Json{{"safe_z_mm", 0}, {"end_z_mm", 100000}});
    select_profile(w, QStringLiteral("printer"), QStringLiteral("Typo"));
    // Checks both ends of the range, 0 and 100000, as values that are still accepted.
    EXPECT_NO_THROW(slice.selected_gcode_profile_values(Json{{"bead_width", 50.0}}));
}

TEST_F(SliceControl, UnsafeMeshQuestionListsTwelveOfFifteen) {
    std::vector<mesh_spec::MeshSpec> specs;
    for (int i = 1; i <= 15; ++i) {
        mesh_diagnostics::MeshDiagnosticReport report;
        report.open_edges = i;
        const std::string path = "/models/m" + std::to_string(i) + ".stl";
        // The reports go straight into the import cache under the model's path, so the question
        // can be built although no such files exist. Model i has i open edges, which lets a line
        // in the box be traced to its model.
        w.import().imports.mesh_diagnostics[QString::fromStdString(path)] = report;
        specs.push_back({.path = path});
    }
    // A spec without a path has no report and no name to show, and must not add a line.
    specs.push_back({.path = ""});
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::No, &box);
    EXPECT_FALSE(slice.confirm_unsafe_mesh_slicing(specs));
    EXPECT_EQ(box.title, QStringLiteral("Небезопасная топология модели"));
    EXPECT_TRUE(box.text.contains(QStringLiteral("• m12.stl: открытых рёбер 12, неманифолдных 0, самопересечений 0")));
    EXPECT_FALSE(box.text.contains(QStringLiteral("m13.stl"))) << box.text.toStdString();
    // Twelve bullets for fifteen faulty models keep the box to a readable height; the thirteenth
    // name is already missing.
    EXPECT_EQ(box.text.count(QStringLiteral("•")), 12);

    // A closed mesh turned inside out has no open, non-manifold or crossing edge: the line says why.
    mesh_diagnostics::MeshDiagnosticReport inside_out;
    // All three edge counts are zero here, so a test on edges alone would let the model pass. The
    // reversed shell by itself must be enough to ask.
    inside_out.open_edges = 0;
    inside_out.inside_out_shells = 1;
    w.import().imports.mesh_diagnostics[QStringLiteral("/models/flipped.stl")] = inside_out;
    gui_test::answer_next_box(QMessageBox::No, &box);
    EXPECT_FALSE(slice.confirm_unsafe_mesh_slicing({{.path = "/models/flipped.stl"}}));
    EXPECT_TRUE(box.text.contains(
        QStringLiteral("• flipped.stl: открытых рёбер 0, неманифолдных 0, самопересечений 0, вывернутых оболочек 1")))
        << box.text.toStdString();

    // A model without a cached report is analysed once; a clean one asks nothing.
    const fs::path clean = gui_test::data_dir() / "unsafe_question_clean.stl";
    // A closed box of 10 by 10 by 10, written as a real file because no report is cached for it
    // and the mesh has to be read.
    test_fixture::write_box_stl(clean.string(), {0, 0, 0}, {10, 10, 10});
    const std::vector<mesh_spec::MeshSpec> fresh = {{.path = clean.string()}};
    EXPECT_TRUE(slice.confirm_unsafe_mesh_slicing(fresh));
    EXPECT_TRUE(slice.confirm_unsafe_mesh_slicing(fresh));
    // Two confirmations leave one diagnostic event, so the second took its report from the cache.
    // The models cached by hand above added none.
    EXPECT_EQ(w.services.diagnostics->events("MESH_DIAGNOSTIC").size(), 1u);
    // With no models there is nothing to ask about, and the answer is yes.
    EXPECT_TRUE(slice.confirm_unsafe_mesh_slicing({}));
}

TEST(MemoryLabel, Texts) {
    // Memory is rounded to whole megabytes, 412.6 to 413, and the counts are grouped by thousands.
    // The total comes before the shown count in the arguments but after it in the text.
    EXPECT_EQ(main::memory_status_text("en", 412.6, 2345678, 300000),
              QStringLiteral("Memory: 413 MB | Preview: 300 000/2 345 678 faces"));
    // An unknown memory figure is shown as "н/д", and a total of zero faces drops the preview part
    // altogether. A shown count above the total, 1000 of 999, is printed as given and not limited.
    EXPECT_EQ(main::memory_status_text("ru", std::nullopt, 0, 50), QStringLiteral("Память: н/д"));
    EXPECT_EQ(main::memory_status_text("en", 10.0, 999, 1000), QStringLiteral("Memory: 10 MB | Preview: 1 000/999 faces"));
}

TEST_F(SliceControl, StatusBarPictureWhileATaskRuns) {
    // A fixed size gives the progress bar enough width for the pixel samples below, and the window
    // must be shown for its layout to be settled.
    w.resize(1400, 900);
    w.show();
    QApplication::processEvents();
    std::atomic<bool> hold{true};
    workers::Job<gcode_preview::PreparedGCodePreview> job;
    job.takes_progress_callback = true;
    // The flag is captured by reference, which holds because the test waits for the runner to go
    // idle before the flag goes out of scope.
    job.call = [&hold](const workers::JobArguments& args) {
        args.progress_callback(50, "Нарезка");
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return gcode_preview::PreparedGCodePreview{};
    };
    main::TaskCall<gcode_preview::PreparedGCodePreview> preview{"job", Json::array(), Json::object(), job};
    preview.finish = [this](const gcode_preview::PreparedGCodePreview& prepared) { slice.apply_prepared_preview(prepared); };
    w.runner().run(QStringLiteral("preview"), std::move(preview));
    // The report crosses from the worker thread through the event loop, so the picture has to wait
    // until the bar has taken the value.
    wait_until([&] { return gui_test::parts(w).status.progress_bar->value() == 50; }, 5000);
    QApplication::processEvents();
    const QImage shot = w.statusBar()->grab().toImage();
    // The picture is kept beside the test program for viewing by eye; the checks below use the
    // image in memory.
    shot.save(QString::fromStdString((fs::path(QCoreApplication::applicationDirPath().toStdString()) /
                                      "status_bar_progress_50.png").string()));
    EXPECT_TRUE(gui_test::parts(w).status.cancel_task_button->isVisible());
    QProgressBar* bar = gui_test::parts(w).status.progress_bar;
    const QPoint origin = bar->mapTo(w.statusBar(), QPoint(0, bar->height() / 2));
    // Reads the colour at a share of the bar's width, along its middle row. At 50 percent the
    // point at 0.3 lies in the filled part, while 0.7 and 0.9 both lie in the empty part and must
    // look alike.
    const auto at = [&](double share) { return shot.pixel(origin.x() + static_cast<int>(bar->width() * share), origin.y()); };
    EXPECT_NE(at(0.3), at(0.7));
    EXPECT_EQ(at(0.7), at(0.9));
    gui_test::BoxAnswer nothing_prepared;
    gui_test::answer_next_box(QMessageBox::Ok, &nothing_prepared);  // the job returned no preview
    hold = false;
    wait_idle(w);
    wait_until([&] { return nothing_prepared.seen; }, 2000);
    // The window is visible in this test, so isVisible() is enough here, where cases with a hidden
    // window have to ask isVisibleTo().
    EXPECT_FALSE(gui_test::parts(w).status.cancel_task_button->isVisible());
}
