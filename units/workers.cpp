/*
 * Runs a job body on the calling thread, times it and turns success or failure into one finished
 * signal. The result stays in the body; the signal carries only the task name and an exception
 * pointer, which is null on success. Progress is normalised before it is emitted.
 */
#include "units/workers.h"

#include <chrono>
#include <cmath>

#include "engine/slicer_adapter.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"

namespace murvane::workers {

// Defined here because the header's template sees CommandResult only as a forward declaration.
void record_duration(slicer_adapter::CommandResult& result, double seconds) { result.duration_seconds = seconds; }

bool result_ok(const slicer_adapter::CommandResult& result) { return result.ok; }

CommandWorker::CommandWorker(QString task_name_, std::shared_ptr<TaskBody> body_, JobArguments kwargs_,
                             std::optional<cancel::CancelFlag> cancel_event_)
    : QObject(nullptr),
      task_name(std::move(task_name_)),
      body(std::move(body_)),
      kwargs(std::move(kwargs_)),
      cancel_event(std::move(cancel_event_)) {}

void CommandWorker::report_progress(double value, const QVariant& label) {
    // NaN and infinities become 0, since converting them to int is undefined. 99.9 gives 99, 130
    // gives 100.
    double truncated = std::isfinite(value) ? std::trunc(value) : 0.0;
    if (truncated < 0.0) truncated = 0.0;
    if (truncated > 100.0) truncated = 100.0;
    QString text;
    const int type = label.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float)
        text = qt_text::repr(label.toDouble());
    else
        text = label.toString();
    emit progress(static_cast<int>(truncated), text);
}

void CommandWorker::run() {
    std::exception_ptr failure;
    try {
        const auto started = std::chrono::steady_clock::now();
        // A copy, because the stored arguments are const.
        JobArguments call_args = kwargs;
        if (body && body->takes_progress_callback()) {
            call_args.progress_callback = [this](int percent, const std::string& label) {
                report_progress(percent, qt_text::from_std(label));
            };
        }
        if (body && body->takes_cancel_event()) call_args.cancel_event = cancel_event;
        report_progress(1, QStringLiteral("Запуск задачи"));
        if (!body) throw errors::TypeError("job is not callable");
        body->run(call_args);
        // Must follow the run: the duration is written into the kept result.
        body->set_duration(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    } catch (...) {
        // Covers a null body too, as the check above throws inside this try.
        failure = std::current_exception();
        if (body) body->clear();
    }
    emit finished(task_name, failure);
}

void register_metatypes() {
    qt_support::register_metatypes();
}

}  // namespace murvane::workers
