#pragma once
// The job object of the interface's background tasks: runs one job once on a worker thread and
// reports only through `progress` and `finished`, which reach the GUI thread queued. A job
// declares its result type; its body keeps the typed result, so nothing on the way to the
// completion holds an untyped value.
#include <QObject>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/cancel.h"
#include "core/errors.h"

namespace murvane::slicer_adapter {
struct CommandResult;
}

namespace murvane::workers {

// The optional inputs every long operation may take. The runner may store its own; the worker
// replaces each one with its own only for a job that declares it.
struct JobArguments {
    cancel::ProgressCallback progress_callback;
    std::optional<cancel::CancelFlag> cancel_event;
};

// What a job of result type R hands its completion: R itself, or an empty value for a job that
// returns nothing.
template <class R>
using ResultOf = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// A job and its declaration: whether it takes the progress callback and the cancel flag.
// Positional inputs are bound into `call`.
template <class R>
struct Job {
    std::function<R(const JobArguments&)> call;
    bool takes_progress_callback = false;
    bool takes_cancel_event = false;
};

// A worker's run records the job's wall time in a worker child's result.
void record_duration(slicer_adapter::CommandResult& result, double seconds);
// Whether a worker child's run succeeded, as TASK_FINISHED journals it.
bool result_ok(const slicer_adapter::CommandResult& result);

// The part of a job the worker runs: it learns only whether the job returned or threw.
class TaskBody {
public:
    virtual ~TaskBody() = default;
    virtual bool takes_progress_callback() const = 0;
    virtual bool takes_cancel_event() const = 0;
    // Runs the job and keeps what it returned; raises what the job raises.
    virtual void run(const JobArguments& args) = 0;
    virtual void set_duration(double seconds) = 0;
    // Drops a kept result (after a failure nothing may reach a completion).
    virtual void clear() = 0;
    virtual bool has_value() const = 0;
};

template <class R>
class TypedBody final : public TaskBody {
public:
    explicit TypedBody(Job<R> job) : job_(std::move(job)) {}

    bool takes_progress_callback() const override { return job_.takes_progress_callback; }
    bool takes_cancel_event() const override { return job_.takes_cancel_event; }
    void run(const JobArguments& args) override {
        if (!job_.call) throw errors::TypeError("job is not callable");
        if constexpr (std::is_void_v<R>) {
            job_.call(args);
            value_.emplace();
        } else {
            value_.emplace(job_.call(args));
        }
    }
    void set_duration(double seconds) override {
        if constexpr (std::is_same_v<R, slicer_adapter::CommandResult>)
            if (value_) record_duration(*value_, seconds);
    }
    void clear() override { value_.reset(); }
    bool has_value() const override { return value_.has_value(); }
    // The job's result once it returned; none before, or after a failure.
    const std::optional<ResultOf<R>>& value() const { return value_; }

private:
    Job<R> job_;
    std::optional<ResultOf<R>> value_;
};

template <class R>
std::shared_ptr<TypedBody<R>> make_body(Job<R> job) {
    return std::make_shared<TypedBody<R>>(std::move(job));
}

class CommandWorker : public QObject {
    Q_OBJECT

public:
    CommandWorker(QString task_name, std::shared_ptr<TaskBody> body, JobArguments kwargs = {},
                  std::optional<cancel::CancelFlag> cancel_event = std::nullopt);
    template <class R>
    CommandWorker(QString name, Job<R> job, JobArguments stored = {}, std::optional<cancel::CancelFlag> flag = std::nullopt)
        : CommandWorker(std::move(name), make_body(std::move(job)), std::move(stored), std::move(flag)) {}

    const QString task_name;
    const std::shared_ptr<TaskBody> body;
    const JobArguments kwargs;
    const std::optional<cancel::CancelFlag> cancel_event;

    // Runs the job once and ends with exactly one `finished`. Connect to the thread's start.
    void run();

    // The progress callback handed to jobs: percent truncated toward zero and clamped to 0..100.
    void report_progress(double value, const QVariant& label);

signals:
    // No error: the body holds the job's result.
    void finished(const QString& task_name, std::exception_ptr error);
    void progress(int percent, const QString& label);
};

void register_metatypes();

}  // namespace murvane::workers
