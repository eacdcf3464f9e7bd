/*
 * Exercises a runner that carries out one job at a time on another thread and hands the outcome to
 * a completion callback on the GUI thread. Two kinds of job drive it: one reports two stages and
 * returns at once, the other holds its thread until it is cancelled. Each test registers the
 * metatypes before it builds a runner, and then waits through gui_test::wait_until for results
 * that arrive later. Between them the tests fix the order of completion, idle state, cancel, close
 * and destruction.
 */
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "controllers/task_runner.h"
#include "gui_test_support.h"

using namespace murvane;
using main::TaskOutcome;
using main::TaskRunner;
using workers::Job;
using workers::JobArguments;

namespace {

// A job that reports two stages and returns its value.
Job staged_job(int value) {
    Job job;
    job.takes_progress_callback = true;
    job.call = [value](const JobArguments& args) -> std::any {
        args.progress_callback(30, "first");
        args.progress_callback(60, "second");
        return value;
    };
    return job;
}

// A job that runs until its cancel flag is set, then says so.
Job until_cancelled(std::atomic<bool>& running) {
    Job job;
    job.takes_cancel_event = true;
    job.call = [&running](const JobArguments& args) -> std::any {
        // The job's thread sets this flag while the test thread polls it, hence the atomic.
        // Waiting for it before a cancel proves that the cancel meets a job already inside its
        // loop.
        running = true;
        while (!args.cancel_event->is_set()) QThread::msleep(1);
        throw errors::RuntimeError("stopped");
    };
    return job;
}

struct Journal {
    std::vector<std::string> events;
    // The returned function captures this, so the Journal must stay where it is while events can
    // still arrive. Only event names are kept; the JSON payload is dropped.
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

    ASSERT_TRUE(runner.start("first", staged_job(1), {{"function", "f"}}, [&](const TaskOutcome& outcome) {
        // Read inside the callback, because the runner must already count as idle here for the
        // nested start below to be accepted.
        idle_inside = !runner.busy();
        gui_thread = QThread::currentThread() == qApp->thread();
        results.push_back(std::any_cast<int>(outcome.result.value));
        EXPECT_EQ(outcome.task_name, "first");
        EXPECT_FALSE(outcome.error);
        // The next task starts from inside the completion.
        EXPECT_TRUE(runner.start("second", staged_job(2), {}, [&](const TaskOutcome& next) {
            results.push_back(std::any_cast<int>(next.result.value));
        }));
    }));
    EXPECT_TRUE(runner.busy());
    // The first task still occupies the runner, so this start returns false and its callback must
    // never run; a 3 in the results would show that it did.
    EXPECT_FALSE(runner.start("refused", staged_job(3), {}, [&](const TaskOutcome&) { results.push_back(3); }));
    ASSERT_TRUE(gui_test::wait_until([&] { return results.size() == 2u; }));
    EXPECT_EQ(results, (std::vector<int>{1, 2}));
    EXPECT_TRUE(idle_inside);
    EXPECT_TRUE(gui_thread);
    ASSERT_TRUE(gui_test::wait_until([&] { return !runner.busy(); }));
    EXPECT_EQ(progress.count(), 6);  // "Запуск задачи", first, second for each task
    // Seven events for a task: one TASK_STARTED, then a started and finished pair for each of its
    // three progress stages. The refused start leaves no entry.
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
    std::optional<TaskOutcome> seen;
    ASSERT_TRUE(runner.start("long", until_cancelled(running), {}, [&](const TaskOutcome& o) { seen = o; }));
    ASSERT_TRUE(gui_test::wait_until([&] { return running.load(); }));
    EXPECT_TRUE(runner.cancel());
    // The one accepted cancel calls the interrupt hook once; the idle cancel above left the count
    // at 0.
    EXPECT_EQ(interrupts, 1);
    ASSERT_TRUE(gui_test::wait_until([&] { return seen.has_value(); }));
    EXPECT_TRUE(seen->cancel_requested);
    EXPECT_TRUE(seen->error);
}

TEST(TaskRunner, CloseWhenIdleEndsWithoutTheCompletion) {
    workers::register_metatypes();
    TaskRunner runner;
    QSignalSpy idle(&runner, &TaskRunner::idle);
    QSignalSpy close(&runner, &TaskRunner::close_requested);
    std::atomic<bool> running = false;
    bool completed = false;
    ASSERT_TRUE(runner.start("long", until_cancelled(running), {}, [&](const TaskOutcome&) { completed = true; }));
    ASSERT_TRUE(gui_test::wait_until([&] { return running.load(); }));
    // Asked for while the job still runs, so the close has to wait until the cancel below ends it.
    runner.close_when_idle();
    runner.cancel();
    ASSERT_TRUE(gui_test::wait_until([&] { return close.count() == 1; }));
    EXPECT_EQ(idle.count(), 1);
    EXPECT_FALSE(completed);
    EXPECT_FALSE(runner.busy());
}

TEST(TaskRunner, DestroyingTheRunnerCancelsAndWaitsForTheThread) {
    workers::register_metatypes();
    std::atomic<bool> running = false;
    int interrupts = 0;
    bool completed = false;
    {
        TaskRunner runner;
        runner.set_interrupt([&] { ++interrupts; });
        // Both captured locals are declared outside the block, so they outlive the runner and the
        // job that refer to them.
        ASSERT_TRUE(runner.start("long", until_cancelled(running), {}, [&](const TaskOutcome&) { completed = true; }));
        ASSERT_TRUE(gui_test::wait_until([&] { return running.load(); }));
    }
    // The job has returned (or the destructor would still be waiting); nothing completes later.
    EXPECT_EQ(interrupts, 1);
    // Gives a completion still queued for this thread its chance to run before the flag is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(completed);
}
