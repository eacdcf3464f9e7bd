#pragma once
// The job object of the interface's background tasks: runs one job once on a worker thread and
// reports only through `progress` and `finished`, which reach the GUI thread queued.
#include <QObject>
#include <QString>
#include <QVariant>

#include <any>
#include <exception>
#include <functional>
#include <optional>

#include "core/cancel.h"

namespace murvane::workers {

// What a job returned; empty when it returned nothing.
struct TaskResult {
    std::any value;
    bool has_value() const { return value.has_value(); }
    template <class T>
    const T* get() const { return std::any_cast<T>(&value); }
};

// The optional inputs every long operation may take. The runner may store its own; the worker
// replaces each one with its own only for a job that declares it.
struct JobArguments {
    cancel::ProgressCallback progress_callback;
    std::optional<cancel::CancelFlag> cancel_event;
};

// A job and its declaration: whether it takes the progress callback and the cancel flag.
// Positional inputs are bound into `call`.
struct Job {
    std::function<std::any(const JobArguments&)> call;
    bool takes_progress_callback = false;
    bool takes_cancel_event = false;
};

class CommandWorker : public QObject {
    Q_OBJECT

public:
    CommandWorker(QString task_name, Job func, JobArguments kwargs = {},
                  std::optional<cancel::CancelFlag> cancel_event = std::nullopt);

    const QString task_name;
    const Job func;
    const JobArguments kwargs;
    const std::optional<cancel::CancelFlag> cancel_event;

    // Runs the job once and ends with exactly one `finished`. Connect to the thread's start.
    void run();

    // The progress callback handed to jobs: percent truncated toward zero and clamped to 0..100.
    void report_progress(double value, const QVariant& label);

signals:
    void finished(const QString& task_name, const murvane::workers::TaskResult& result, std::exception_ptr error);
    void progress(int percent, const QString& label);
};

void register_metatypes();

}  // namespace murvane::workers

Q_DECLARE_METATYPE(murvane::workers::TaskResult)
