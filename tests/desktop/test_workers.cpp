/*
 * Checks how a worker runs a job on its own thread and reports back through signals. Most tests
 * wrap a Job in a shared body, hand that body to a new CommandWorker and pass the worker to
 * `run_on_thread`, which returns what the signals carried. The job's value does not travel in the
 * signals, so the tests read it from the body they kept. One test skips the thread and calls
 * `report_progress` directly under a signal spy.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include "units/workers.h"
#include "engine/slicer_adapter.h"

using namespace murvane;
using workers::CommandWorker;
using workers::Job;
using workers::JobArguments;

namespace {

struct Outcome {
    QString task;
    std::exception_ptr error;
    std::vector<std::pair<int, QString>> progress;
    bool finished_on_gui_thread = false;
};

// Runs the worker the way the task runner does: moved to a fresh thread, started by the
// thread's start, signals received queued on this thread.
Outcome run_on_thread(CommandWorker* worker) {
    // The handlers below write to these locals by reference without a lock. That holds because
    // `receiver` lives on the calling thread, so the worker's signals are queued and the handlers
    // run only inside `processEvents` here.
    Outcome out;
    QThread thread;
    worker->moveToThread(&thread);
    QObject receiver;
    QObject::connect(worker, &CommandWorker::progress, &receiver,
                     [&](int percent, const QString& label) { out.progress.emplace_back(percent, label); });
    bool done = false;
    QObject::connect(worker, &CommandWorker::finished, &receiver,
                     [&](const QString& task, std::exception_ptr error) {
                         out.task = task;
                         out.error = error;
                         out.finished_on_gui_thread = QThread::currentThread() == receiver.thread();
                         done = true;
                     });
    QObject::connect(&thread, &QThread::started, worker, &CommandWorker::run);
    // The worker deletes itself after finishing, so callers pass one made with `new` and must not
    // touch the pointer once this function returns.
    QObject::connect(worker, &CommandWorker::finished, worker, &QObject::deleteLater);
    thread.start();
    // The wait ends after 10 seconds at the latest; a run that never reported its finish leaves
    // `task` empty and `error` null.
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    thread.quit();
    // A QThread must not be destroyed while it is still running, and `thread` is a local.
    thread.wait();
    QCoreApplication::processEvents();
    return out;
}

}  // namespace

TEST(CommandWorker, JobWithoutOptionalInputsGetsOnlyItsStoredArguments) {
    workers::register_metatypes();
    // Both start as true, so reading false later also proves that the job ran and assigned them.
    bool saw_progress = true, saw_cancel = true;
    Job<int> job{[&](const JobArguments& args) {
        saw_progress = static_cast<bool>(args.progress_callback);
        saw_cancel = args.cancel_event.has_value();
        return 42;
    }};
    const auto body = workers::make_body(job);
    auto* worker = new CommandWorker("analyze", body, {}, cancel::CancelFlag{});
    const Outcome out = run_on_thread(worker);
    EXPECT_FALSE(saw_progress);
    EXPECT_FALSE(saw_cancel);
    EXPECT_EQ(out.task, "analyze");
    ASSERT_FALSE(out.error);
    ASSERT_TRUE(body->value().has_value());
    EXPECT_EQ(*body->value(), 42);
    ASSERT_FALSE(out.progress.empty());
    // The job was given no callback, so this first entry comes from the worker itself.
    EXPECT_EQ(out.progress.front(), std::make_pair(1, QStringLiteral("Запуск задачи")));
    EXPECT_TRUE(out.finished_on_gui_thread);
}

TEST(CommandWorker, DeclaredInputsReplaceStoredOnesAndProgressIsClamped) {
    cancel::CancelFlag flag;
    bool got_flag = false;
    // The two trailing flags declare that the job takes a progress callback and a cancel event;
    // the worker then supplies its own in place of the stored ones.
    Job<slicer_adapter::CommandResult> job{[&](const JobArguments& args) {
                got_flag = args.cancel_event.has_value();
                args.progress_callback(250, "high");
                args.progress_callback(-3, "low");
                args.progress_callback(50, "half");
                slicer_adapter::CommandResult result;
                result.ok = true;
                return result;
            },
            true, true};
    JobArguments stored;
    bool stored_called = false;
    stored.progress_callback = [&](int, const std::string&) { stored_called = true; };
    const auto body = workers::make_body(job);
    auto* worker = new CommandWorker("slice", body, stored, flag);
    const Outcome out = run_on_thread(worker);
    EXPECT_TRUE(got_flag);
    EXPECT_FALSE(stored_called);
    // After the worker's own starting entry, 250 is cut to 100, -3 is raised to 0 and 50 passes
    // unchanged, in the order reported.
    std::vector<std::pair<int, QString>> expected{{1, "Запуск задачи"}, {100, "high"}, {0, "low"}, {50, "half"}};
    EXPECT_EQ(out.progress, expected);
    ASSERT_FALSE(out.error);
    const auto& result = body->value();
    ASSERT_TRUE(result.has_value());
    // The job sets only `ok`, yet a duration is expected in the stored result.
    ASSERT_TRUE(result->duration_seconds.has_value());
    EXPECT_GE(*result->duration_seconds, 0.0);
}

TEST(CommandWorker, ReportProgressRules) {
    // This worker is never run, so an empty job is enough and it can live on the stack.
    CommandWorker worker("preview", Job<void>{});
    QSignalSpy spy(&worker, &CommandWorker::progress);
    worker.report_progress(250, QStringLiteral("a"));
    worker.report_progress(-3, QStringLiteral("b"));
    worker.report_progress(99.9, QStringLiteral("c"));
    worker.report_progress(10, QVariant(2.5));
    worker.report_progress(10, QVariant(7));
    ASSERT_EQ(spy.count(), 5);
    // 99.9 gives 99, not 100: fractions are dropped, not rounded. Numeric labels arrive as their
    // text.
    const int percents[] = {100, 0, 99, 10, 10};
    const char* labels[] = {"a", "b", "c", "2.5", "7"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(spy.at(i).at(0).toInt(), percents[i]);
        EXPECT_EQ(spy.at(i).at(1).toString(), QString::fromLatin1(labels[i]));
    }
}

TEST(CommandWorker, StoredInputsPassUnchangedToAJobThatDoesNotDeclareThem) {
    bool stored_called = false;
    Job<void> job{[&](const JobArguments& args) {
        if (args.progress_callback) args.progress_callback(5, "own");
    }};
    JobArguments stored;
    stored.progress_callback = [&](int, const std::string&) { stored_called = true; };
    const auto body = workers::make_body(job);
    const Outcome out = run_on_thread(new CommandWorker("preview", body, stored));
    // The flag is set on the worker's thread; reading it here is in order because `run_on_thread`
    // has already waited for that thread to end.
    EXPECT_TRUE(stored_called);
    EXPECT_TRUE(body->has_value());  // a job that returns nothing still ran to its end
    EXPECT_FALSE(out.error);
}

TEST(CommandWorker, FailuresAndCancelsTravelAsErrors) {
    struct Case {
        const char* name;
        std::function<int()> body;
        // Tells whether the error must arrive as OperationCancelled; no cancel flag is raised, the
        // body just throws.
        bool cancel;
    } cases[] = {
        {"failure", []() -> int { throw errors::ValueError("bad input"); }, false},
        {"cancel", []() -> int { throw slicer_adapter::OperationCancelled(); }, true},
    };
    for (const Case& c : cases) {
        const auto body = workers::make_body(Job<int>{[run = c.body](const JobArguments&) { return run(); }});
        const Outcome out = run_on_thread(new CommandWorker(c.name, body));
        EXPECT_EQ(out.task, c.name);
        EXPECT_FALSE(body->has_value());
        // Must stop the test here, since rethrowing a null exception pointer is undefined.
        ASSERT_TRUE(out.error);
        // The cancel type is caught ahead of the general one, so the flag shows that the exception
        // kept its concrete type on its way between threads.
        bool is_cancel = false;
        try {
            std::rethrow_exception(out.error);
        } catch (const slicer_adapter::OperationCancelled&) {
            is_cancel = true;
        } catch (const std::exception&) {
        }
        EXPECT_EQ(is_cancel, c.cancel) << c.name;
    }
}
