#pragma once
// One background task at a time, on a thread of its own. The runner owns what a running task
// keeps true: busy, the cancel flag, the task's name, its start and the current stage's start.
// Each task declares its result type and carries its own completion for exactly that type, run
// on the GUI thread after the task's thread has stopped, so nobody dispatches on task names or
// casts a result. What the operator sees of a task follows the runner's signals (TaskPresenter).
// Destroying the runner cancels the task and waits for its thread.
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "units/workers.h"
#include "core/cancel.h"
#include "core/json_io.h"

class QThread;

namespace murvane::main {

// Durations journalled by the runner: 4 decimals, 0.0 for none.
double journal_seconds(std::optional<double> seconds);

// How a task ended, whatever its result type.
struct TaskEnd {
    QString task_name;
    std::exception_ptr error;  // none: the job returned
    bool cancel_requested = false;  // the cancel flag was set while it ran
    double seconds = 0.0;           // whole task, as journals write it (4 decimals, 0.0 for none)
};

// How a task of result type R ended, as its completion receives it.
template <class R>
struct TaskOutcome : TaskEnd {
    std::optional<workers::ResultOf<R>> value;  // present when the job returned
};

// One background task: the job, its name in the journal ("SlicerAdapter.slice_mesh") and its
// arguments as journal values, and what its outcome does. The runner adds the progress callback
// and the cancel flag.
template <class R>
struct TaskCall {
    std::string function;
    json_io::Json args = json_io::Json::array();
    json_io::Json kwargs = json_io::Json::object();
    workers::Job<R> job;
    // Run with the job's result when it returned.
    std::function<void(const workers::ResultOf<R>&)> finish{};
    // Run first when the job failed or was cancelled.
    std::function<void()> on_failure{};
    // The title key of the error box of a failure.
    QString error_title_key = QStringLiteral("slice_error");
};

class TaskRunner : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    using Completion = std::function<void(const TaskEnd&)>;
    // Where the runner journals TASK_STARTED and the stage events.
    using Journal = std::function<void(const std::string& event, const json_io::Json& fields)>;

    explicit TaskRunner(QObject* parent = nullptr);
    ~TaskRunner() override;

    void set_journal(Journal journal) { journal_ = std::move(journal); }
    // Stops what the job waits on (a worker child) when the task is cancelled.
    void set_interrupt(std::function<void()> interrupt) { interrupt_ = std::move(interrupt); }

    // The one entry of every task. Refused with `refused` while busy; otherwise `task_started`,
    // then the job. Its end goes through deliver.
    template <class R>
    bool run(const QString& task_name, TaskCall<R> task);
    // What a task's end does: on a failure the task's on_failure, then `task_failed`; otherwise
    // `task_finished`, then the task's finish with the result.
    template <class R>
    void deliver(const TaskOutcome<R>& outcome, const TaskCall<R>& task);

    // Starts the job; false, with nothing started, while busy (a task runs, or its outcome has
    // not been delivered yet). `journal_call` is the {function, args, kwargs} of TASK_STARTED.
    bool start(const QString& task_name, std::shared_ptr<workers::TaskBody> body, const json_io::Json& journal_call,
               Completion done);
    template <class R>
    bool start(const QString& task_name, workers::Job<R> job, const json_io::Json& journal_call,
               std::type_identity_t<std::function<void(const TaskOutcome<R>&)>> done) {
        auto body = workers::make_body(std::move(job));
        return start(task_name, body, journal_call, [body, done = std::move(done)](const TaskEnd& end) {
            if (done) done(TaskOutcome<R>{end, end.error ? std::nullopt : body->value()});
        });
    }

    bool busy() const { return busy_; }
    const QString& task_name() const { return task_name_; }
    const cancel::CancelFlag& cancel_flag() const { return cancel_; }
    bool cancel_requested() const { return cancel_.is_set(); }
    // Sets the cancel flag and interrupts the job; false (and nothing done) when idle.
    bool cancel();

    // A task's progress: journals the end of the last stage and the start of a new one (a
    // changed label), then emits `progress`. A percent below one already shown keeps that one.
    void report_progress(int percent, const QString& label);

    // Once the running task's thread has stopped, emit `close_requested` instead of completing.
    void close_when_idle() { close_when_idle_ = true; }
    bool closing() const { return close_when_idle_; }
    void keep_open() { close_when_idle_ = false; }

    // While a question about the running task is open, a task that ends keeps its outcome (and
    // stays busy) until release_held: delivered on a later turn, or dropped (idle at once).
    // release_held is false when no task ended meanwhile.
    void hold_outcomes(bool hold) { hold_outcomes_ = hold; }
    bool release_held(bool deliver);

    // For tests: a task marked as running without a thread, and its end.
    void simulate_busy(const QString& task_name);
    void end_simulated_busy();
    // A task's thread exists (it may have ended its job already).
    bool running() const { return thread_ != nullptr; }

signals:
    // A task was refused because one runs.
    void refused();
    // A task is about to start.
    void task_started(const QString& task_name);
    // A task failed or was cancelled; the error box of a failure takes error_title_key.
    void task_failed(const murvane::main::TaskEnd& end, const QString& error_title_key);
    // A task's job returned; ok is false only for a worker child's failed run.
    void task_finished(const murvane::main::TaskEnd& end, bool ok);
    void progress(int percent, const QString& label);
    // A task was stopped for the window's close: its outcome goes undelivered.
    void outcome_dropped();
    // Busy went false; emitted before the completion runs, so it may start the next task.
    void idle();
    void close_requested();

private:
    void on_job_finished(std::exception_ptr error);
    void on_thread_finished();
    void reset_to_idle();
    // Back to idle, then `idle`.
    void go_idle();
    void journal_stage_end(Clock::time_point now) const;
    void complete(const std::shared_ptr<TaskEnd>& outcome, const Completion& done);
    void journal(const std::string& event, const json_io::Json& fields) const;

    Journal journal_;
    std::function<void()> interrupt_;
    bool busy_ = false;
    bool close_when_idle_ = false;
    bool hold_outcomes_ = false;
    // An outcome (possibly none) and its completion, held while a question is open.
    std::optional<std::pair<std::shared_ptr<TaskEnd>, Completion>> held_;
    cancel::CancelFlag cancel_;
    QString task_name_;
    std::optional<Clock::time_point> started_at_;
    QString stage_name_;  // null: no stage yet
    int last_percent_ = 0;  // the task's highest percent so far
    std::optional<Clock::time_point> stage_started_at_;
    QThread* thread_ = nullptr;
    QPointer<workers::CommandWorker> worker_;
    Completion completion_;
    std::shared_ptr<TaskEnd> pending_;
};

template <class R>
bool TaskRunner::run(const QString& task_name, TaskCall<R> task) {
    if (busy_) {
        emit refused();
        return false;
    }
    emit task_started(task_name);
    const json_io::Json call = {{"function", task.function}, {"args", task.args}, {"kwargs", task.kwargs}};
    auto body = workers::make_body(std::move(task.job));
    return start(task_name, body, call, [this, body, task = std::move(task)](const TaskEnd& end) {
        deliver(TaskOutcome<R>{end, end.error ? std::nullopt : body->value()}, task);
    });
}

template <class R>
void TaskRunner::deliver(const TaskOutcome<R>& outcome, const TaskCall<R>& task) {
    if (outcome.error) {
        // Files of a failed batch must not look done to the next command.
        if (task.on_failure) task.on_failure();
        emit task_failed(outcome, task.error_title_key);
        return;
    }
    if (!outcome.value) return;  // a job that returned always has one
    bool ok = true;
    if constexpr (std::is_same_v<R, slicer_adapter::CommandResult>) ok = workers::result_ok(*outcome.value);
    emit task_finished(outcome, ok);
    if (task.finish) task.finish(*outcome.value);
}

}  // namespace murvane::main
