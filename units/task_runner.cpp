#include "units/task_runner.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QPointer>
#include <QThread>
#include <QTimer>

#include "core/pynum.h"
#include "gui_base/qt_support.h"

namespace murvane::main {

using qt_support::guarded;

namespace {

double seconds_between(TaskRunner::Clock::time_point from, TaskRunner::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A task's result can be large (a toolpath preview with its layer analysis) and is copied on its
// way to the completion. Once freed, those pages stay with the allocator, most of them in the
// arena of the task's thread, which no later task reuses; handed back, the program no longer
// grows from one slice to the next.
void return_freed_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

double journal_seconds(std::optional<double> seconds) {
    if (!seconds || *seconds == 0.0) return 0.0;
    return pynum::round_to(*seconds, 4);
}

TaskRunner::TaskRunner(QObject* parent) : QObject(parent) {}

TaskRunner::~TaskRunner() {
    if (!thread_) return;
    // Nothing may run on after the runner: stop the job, then wait for its thread.
    cancel_.set();
    try {
        if (interrupt_) interrupt_();
    } catch (...) {
    }
    thread_->quit();
    thread_->wait();
    // The thread's end runs the worker's deferred delete; one that never got that far goes here.
    delete worker_.data();
}

void TaskRunner::journal(const std::string& event, const json_io::Json& fields) const {
    if (journal_) journal_(event, fields);
}

bool TaskRunner::start(const QString& task_name, std::shared_ptr<workers::TaskBody> body,
                       const json_io::Json& journal_call, Completion done) {
    // Busy also covers a task whose thread has ended and whose outcome waits to be delivered.
    if (busy_) return false;
    busy_ = true;
    cancel_ = cancel::CancelFlag();
    started_at_ = Clock::now();
    task_name_ = task_name;
    stage_name_ = QString();
    stage_started_at_.reset();
    last_percent_ = 0;
    completion_ = std::move(done);
    pending_.reset();

    auto* thread = new QThread(this);
    auto* worker = new workers::CommandWorker(task_name, std::move(body), workers::JobArguments{}, cancel_);
    thread_ = thread;
    worker_ = worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &workers::CommandWorker::run);
    connect(worker, &workers::CommandWorker::progress, this,
            guarded("_on_worker_progress", [this](int value, const QString& label) { report_progress(value, label); }));
    connect(worker, &workers::CommandWorker::finished, this,
            guarded("on_background_finished",
                    [this](const QString&, std::exception_ptr error) { on_job_finished(error); }));
    connect(worker, &workers::CommandWorker::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this,
            guarded("_on_background_thread_finished", [this] { on_thread_finished(); }));

    const auto part = [&journal_call](const char* key, json_io::Json fallback) {
        return journal_call.is_object() && journal_call.contains(key) ? journal_call.at(key) : fallback;
    };
    json_io::Json fields = json_io::Json::object();
    fields["task"] = task_name.toStdString();
    fields["function"] = part("function", std::string());
    fields["args"] = part("args", json_io::Json::array());
    fields["kwargs"] = part("kwargs", json_io::Json::object());
    journal("TASK_STARTED", fields);
    thread->start();
    return true;
}

bool TaskRunner::cancel() {
    if (!busy_) return false;
    cancel_.set();
    if (interrupt_) interrupt_();
    return true;
}

void TaskRunner::journal_stage_end(Clock::time_point now) const {
    if (stage_name_.isNull() || !stage_started_at_) return;
    journal("TASK_STAGE_FINISHED", {{"task", task_name_.toStdString()},
                                    {"stage", stage_name_.toStdString()},
                                    {"seconds", pynum::round_to(seconds_between(*stage_started_at_, now), 4)}});
}

void TaskRunner::report_progress(int percent, const QString& label) {
    // The steps of one task may each count from their own start; the operator's bar never goes back.
    percent = std::max(percent, last_percent_);
    last_percent_ = percent;
    const Clock::time_point now = Clock::now();
    if (stage_name_.isNull() || label != stage_name_) {
        journal_stage_end(now);
        // A null label would read as "no stage": keep it as an empty, non-null text.
        stage_name_ = label.isNull() ? QStringLiteral("") : label;
        stage_started_at_ = now;
        journal("TASK_STAGE_STARTED",
                {{"task", task_name_.toStdString()}, {"stage", label.toStdString()}, {"progress", percent}});
    }
    emit progress(percent, label);
}

void TaskRunner::on_job_finished(std::exception_ptr error) {
    pending_ = std::make_shared<TaskEnd>(TaskEnd{task_name_, error});
    if (thread_) thread_->quit();
}

void TaskRunner::reset_to_idle() {
    busy_ = false;
    task_name_ = QString();
    started_at_.reset();
    stage_name_ = QString();
    stage_started_at_.reset();
}

void TaskRunner::go_idle() {
    reset_to_idle();
    emit idle();
}

void TaskRunner::on_thread_finished() {
    const std::shared_ptr<TaskEnd> outcome = std::move(pending_);
    pending_.reset();
    Completion done = std::move(completion_);
    completion_ = nullptr;
    if (thread_) thread_->deleteLater();
    thread_ = nullptr;
    worker_ = nullptr;

    if (close_when_idle_) {
        emit outcome_dropped();
        go_idle();
        emit close_requested();
        return;
    }
    if (hold_outcomes_) {
        held_.emplace(outcome, std::move(done));
        return;
    }
    complete(outcome, done);
    done = nullptr;  // the job and its result go with the completion
    return_freed_memory();
}

bool TaskRunner::release_held(bool deliver) {
    if (!held_) return false;
    auto [outcome, done] = std::move(*held_);
    held_.reset();
    if (deliver && outcome) {
        // On a later turn: the handler that asked has returned by then.
        QTimer::singleShot(0, this, guarded("deliver_held_completion", [this, outcome, done] { complete(outcome, done); }));
    } else {
        if (outcome) emit outcome_dropped();
        go_idle();
    }
    return true;
}

void TaskRunner::simulate_busy(const QString& task_name) {
    busy_ = true;
    task_name_ = task_name;
}

void TaskRunner::end_simulated_busy() {
    if (!thread_) reset_to_idle();
}

void TaskRunner::complete(const std::shared_ptr<TaskEnd>& outcome, const Completion& done) {
    if (!outcome) {
        go_idle();
        return;
    }
    const Clock::time_point now = Clock::now();
    std::optional<double> duration;
    if (started_at_) duration = seconds_between(*started_at_, now);
    outcome->seconds = journal_seconds(duration);
    outcome->cancel_requested = cancel_.is_set();
    journal_stage_end(now);
    // Idle before the completion runs, so it may start the next task at once.
    go_idle();
    if (done) done(*outcome);
}

}  // namespace murvane::main
