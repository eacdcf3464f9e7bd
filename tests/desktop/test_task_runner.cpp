/*
 * Runs jobs through a TaskRunner off the GUI thread and checks what comes back on it. The tests
 * use two entries: start hands one completion the whole outcome, while run splits it into a typed
 * finish and an on_failure, with signals around both. Results arrive while the GUI thread waits in
 * wait_until, so nothing completes between a start and the next wait. Cancel tests first wait for
 * the job to report that it is running, so that the cancel meets a job already in its loop. Order
 * is checked by appending names to shared vectors and comparing them whole.
 */
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <type_traits>
#include <vector>

#include "units/task_runner.h"
#include "engine/slicer_adapter.h"
#include "gui_test_support.h"

using namespace murvane;
using main::TaskCall;
using main::TaskEnd;
using main::TaskOutcome;
using main::TaskRunner;
using workers::Job;
using workers::JobArguments;

namespace {

// A job that reports two stages and returns its value.
Job<int> staged_job(int value) {
    Job<int> job;
    // The call below uses args.progress_callback without testing it, so the job has to ask for one
    // here.
    job.takes_progress_callback = true;
    // The value is captured by copy because the job runs after staged_job has returned.
    job.call = [value](const JobArguments& args) {
        args.progress_callback(30, "first");
        args.progress_callback(60, "second");
        return value;
    };
    return job;
}

// A job that runs until its cancel flag is set, then says so.
Job<int> until_cancelled(std::atomic<bool>& running) {
    Job<int> job;
    job.takes_cancel_event = true;
    // The flag is captured by reference, so it must outlive the job; the destructor test declares
    // it outside the runner's scope for that reason.
    job.call = [&running](const JobArguments& args) -> int {
        // Set from the job's thread, which is why it is atomic; tests wait for it before they
        // cancel or destroy the runner.
        running = true;
        while (!args.cancel_event->is_set()) QThread::msleep(1);
        // Leaving by an exception means a cancelled job yields an error and no value.
        throw errors::RuntimeError("stopped");
    };
    return job;
}

// Keeps the event names in the order they arrive and drops their JSON details. The sink holds a
// pointer to this object, so it must stay in place while the runner can report.
struct Journal {
    std::vector<std::string> events;
    TaskRunner::Journal sink() {
        return [this](const std::string& event, const json_io::Json&) { events.push_back(event); };
    }
};

}  // namespace

TEST(TaskRunner, CompletionRunsOnTheGuiThreadWhenIdleAndMayStartTheNextTask) {
    workers::register_metatypes();
    TaskRunner runner;
    Journal journal;
    runner.set_journal(journal.sink());
    QSignalSpy progress(&runner, &TaskRunner::progress);
    std::vector<int> results;
    bool idle_inside = false, gui_thread = false;

    // The runner is already idle when the completion runs, which is what lets the nested start
    // succeed instead of being refused.
    ASSERT_TRUE(runner.start("first", staged_job(1), {{"function", "f"}}, [&](const TaskOutcome<int>& outcome) {
        idle_inside = !runner.busy();
        gui_thread = QThread::currentThread() == qApp->thread();
        results.push_back(outcome.value.value());
        EXPECT_EQ(outcome.task_name, "first");
        EXPECT_FALSE(outcome.error);
        // The next task starts from inside the completion.
        EXPECT_TRUE(runner.start("second", staged_job(2), {}, [&](const TaskOutcome<int>& next) {
            results.push_back(next.value.value());
        }));
    }));
    // Still busy however fast the job is, since its completion needs the GUI thread and that
    // thread has not waited yet.
    EXPECT_TRUE(runner.busy());
    // If the refused job ran after all, its 3 would break the comparison of results below.
    EXPECT_FALSE(runner.start("refused", staged_job(3), {}, [&](const TaskOutcome<int>&) { results.push_back(3); }));
    ASSERT_TRUE(gui_test::wait_until([&] { return results.size() == 2u; }));
    EXPECT_EQ(results, (std::vector<int>{1, 2}));
    EXPECT_TRUE(idle_inside);
    EXPECT_TRUE(gui_thread);
    ASSERT_TRUE(gui_test::wait_until([&] { return !runner.busy(); }));
    EXPECT_EQ(progress.count(), 6);  // "Запуск задачи", first, second for each task
    // One start event, then a start and finish pair for each of the three progress reports. A
    // stage ends when the next one is reported, and the last ends with the task. The refused start
    // leaves no event.
    const std::vector<std::string> one_task = {"TASK_STARTED",        "TASK_STAGE_STARTED", "TASK_STAGE_FINISHED",
                                               "TASK_STAGE_STARTED",  "TASK_STAGE_FINISHED", "TASK_STAGE_STARTED",
                                               "TASK_STAGE_FINISHED"};
    std::vector<std::string> both = one_task;
    both.insert(both.end(), one_task.begin(), one_task.end());
    EXPECT_EQ(journal.events, both);
}

TEST(TaskRunner, CancelSetsTheFlagInterruptsAndTheOutcomeSaysSo) {
    workers::register_metatypes();
    TaskRunner runner;
    int interrupts = 0;
    runner.set_interrupt([&] { ++interrupts; });
    EXPECT_FALSE(runner.cancel());  // idle: nothing to cancel
    EXPECT_EQ(interrupts, 0);

    std::atomic<bool> running = false;
    std::optional<TaskOutcome<int>> seen;
    // The outcome is copied out so that it can be examined after the completion has returned.
    ASSERT_TRUE(runner.start("long", until_cancelled(running), {}, [&](const TaskOutcome<int>& o) { seen = o; }));
    ASSERT_TRUE(gui_test::wait_until([&] { return running.load(); }));
    EXPECT_TRUE(runner.cancel());
    // The interrupt has run by the time cancel returns, as no events are handled in between.
    EXPECT_EQ(interrupts, 1);
    ASSERT_TRUE(gui_test::wait_until([&] { return seen.has_value(); }));
    // A plain failure also has an error and no value; this flag is what tells a cancel apart.
    EXPECT_TRUE(seen->cancel_requested);
    EXPECT_TRUE(seen->error);
    EXPECT_FALSE(seen->value.has_value());
}

// A finish for another result type does not compile.
static_assert(!std::is_assignable_v<decltype(TaskCall<int>::finish)&, void (*)(const std::string&)>);
// The accepted case shows that the refusal above comes from the argument type and not from finish
// rejecting function pointers altogether.
static_assert(std::is_assignable_v<decltype(TaskCall<int>::finish)&, void (*)(const int&)>);

// The one task entry: the completion gets the job's own type; a refusal, a failure and a cancel
// each take their own road, and on_failure runs before the failure is shown.
TEST(TaskRunner, RunHandsTheTypedResultToTheFinishAndFailuresToTheFailurePath) {
    workers::register_metatypes();
    TaskRunner runner;
    Journal journal;
    runner.set_journal(journal.sink());
    std::vector<std::string> seen;
    // Declared after the vector its slots write to, so it is destroyed first and takes the
    // connections with it.
    QObject context;
    QObject::connect(&runner, &TaskRunner::refused, &context, [&] { seen.push_back("refused"); });
    QObject::connect(&runner, &TaskRunner::task_started, &context,
                     [&](const QString& name) { seen.push_back("started " + name.toStdString()); });
    QObject::connect(&runner, &TaskRunner::task_finished, &context, [&](const TaskEnd& end, bool ok) {
        seen.push_back("finished " + end.task_name.toStdString() + (ok ? " ok" : " not ok"));
    });
    QObject::connect(&runner, &TaskRunner::task_failed, &context, [&](const TaskEnd& end, const QString& title) {
        seen.push_back("failed " + end.task_name.toStdString() + " " + title.toStdString() +
                       (end.cancel_requested ? " cancelled" : ""));
    });

    std::vector<std::string> words;
    TaskCall<std::vector<std::string>> words_task{"f", json_io::Json::array({1}), json_io::Json::object(),
                                                  {[](const JobArguments&) { return std::vector<std::string>{"a", "b"}; }}};
    words_task.finish = [&](const std::vector<std::string>& value) {
        words = value;
        seen.push_back("finish");
    };
    words_task.on_failure = [&] { seen.push_back("on_failure"); };
    ASSERT_TRUE(runner.run("words", words_task));
    // The same call object is refused while its first run is under way, and the refusal is logged
    // before that run's finish.
    EXPECT_FALSE(runner.run("refused", words_task));
    ASSERT_TRUE(gui_test::wait_until([&] { return !runner.busy(); }));
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(journal.events.front(), "TASK_STARTED");

    // A worker child's failed run is a result, not a failure: its finish runs, journalled not ok.
    TaskCall<slicer_adapter::CommandResult> child{"g", json_io::Json::array(), json_io::Json::object(),
                                                  {[](const JobArguments&) { return slicer_adapter::CommandResult{}; }}};
    // Becomes true only if finish runs and the result is not ok, as a default CommandResult is.
    bool child_finished = false;
    child.finish = [&](const slicer_adapter::CommandResult& result) { child_finished = !result.ok; };
    ASSERT_TRUE(runner.run("child", child));
    ASSERT_TRUE(gui_test::wait_until([&] { return child_finished && !runner.busy(); }));

    TaskCall<int> failing{"h", json_io::Json::array(), json_io::Json::object(),
                          {[](const JobArguments&) -> int { throw errors::ValueError("bad"); }}};
    // Shared by the failing and the cancelled task; either finish running would raise it above
    // zero.
    int wrong_finishes = 0;
    failing.finish = [&](int) { ++wrong_finishes; };
    failing.on_failure = [&] { seen.push_back("on_failure"); };
    // This key reaches task_failed as the title. The cancelled task below leaves it unset and gets
    // slice_error.
    failing.error_title_key = "analyze_error";
    ASSERT_TRUE(runner.run("failing", failing));
    ASSERT_TRUE(gui_test::wait_until([&] { return !runner.busy(); }));

    std::atomic<bool> running = false;
    TaskCall<int> cancelled{"i", json_io::Json::array(), json_io::Json::object(), until_cancelled(running)};
    cancelled.finish = [&](int) { ++wrong_finishes; };
    cancelled.on_failure = [&] { seen.push_back("on_failure"); };
    ASSERT_TRUE(runner.run("cancelled", cancelled));
    ASSERT_TRUE(gui_test::wait_until([&] { return running.load(); }));
    runner.cancel();
    ASSERT_TRUE(gui_test::wait_until([&] { return !runner.busy(); }));

    // For a success the task_finished signal comes before finish; for a failure on_failure comes
    // before task_failed. The child has no finish entry because its finish sets a flag instead of
    // logging.
    const std::vector<std::string> expected = {
        "started words",     "refused",    "finished words ok",          "finish",
        "started child",     "finished child not ok",
        "started failing",   "on_failure", "failed failing analyze_error",
        "started cancelled", "on_failure", "failed cancelled slice_error cancelled"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(wrong_finishes, 0);
}

TEST(TaskRunner, CloseWhenIdleEndsWithoutTheCompletion) {
    workers::register_metatypes();
    TaskRunner runner;
    QSignalSpy idle(&runner, &TaskRunner::idle);
    QSignalSpy close(&runner, &TaskRunner::close_requested);
    std::atomic<bool> running = false;
    bool completed = false;
    ASSERT_TRUE(runner.start("long", until_cancelled(running), {}, [&](const TaskOutcome<int>&) { completed = true; }));
    ASSERT_TRUE(gui_test::wait_until([&] { return running.load(); }));
    // Asked while the job is still running, so the close has to wait; the cancel that follows lets
    // the job end.
    runner.close_when_idle();
    runner.cancel();
    ASSERT_TRUE(gui_test::wait_until([&] { return close.count() == 1; }));
    EXPECT_EQ(idle.count(), 1);
    // With a close pending the ended task skips its completion, while idle is still emitted once.
    EXPECT_FALSE(completed);
    EXPECT_FALSE(runner.busy());
}

TEST(TaskRunner, DestroyingTheRunnerCancelsAndWaitsForTheThread) {
    workers::register_metatypes();
    std::atomic<bool> running = false;
    int interrupts = 0;
    bool completed = false;
    {
        // The inner block ends the runner's life while the job is looping, and the values its
        // callbacks refer to outlive it.
        TaskRunner runner;
        runner.set_interrupt([&] { ++interrupts; });
        ASSERT_TRUE(runner.start("long", until_cancelled(running), {}, [&](const TaskOutcome<int>&) { completed = true; }));
        ASSERT_TRUE(gui_test::wait_until([&] { return running.load(); }));
    }
    // The job has returned (or the destructor would still be waiting); nothing completes later.
    EXPECT_EQ(interrupts, 1);
    // Delivers anything still queued for the GUI thread, so a late completion would show up in the
    // next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(completed);
}
