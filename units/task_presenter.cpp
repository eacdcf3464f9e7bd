/*
 * Carries a background task's life into what the operator sees. Runner signals lock the action
 * widgets on start, move the progress bar while work runs and unlock on idle, while failures and
 * finishes go to the log. A failed task's exception becomes a message, is stripped of its worker
 * trace, passes through the runtime translation and reaches the error callback; a cancelled one
 * gets only a notice and log entries. Widgets and services are mostly optional and tested before
 * use, so a partly filled set still works.
 */
#include "units/task_presenter.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "units/task_runner.h"
#include "core/gcode_preview.h"
#include "core/mesh_preview_cache.h"
#include "core/worker_exchange.h"
#include "engine/slicer_adapter.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "units/report_service.h"

namespace murvane::main {

using i18n::t;
using qt_support::guarded;

// Text without the trace header comes back unchanged. With the header but no line of the four
// kinds, the original text is returned with the header still in it, which is how
// operator_error_text knows it must search for the error line itself.
QString slice_error_message(const QString& combined) {
    if (!combined.contains(QString::fromLatin1(worker_exchange::TRACE_HEADER))) return combined;
    QStringList lines;
    for (const QString& line : combined.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines << trimmed;
    }
    const std::string message = worker_exchange::message_from_trace(lines.join(QLatin1Char('\n')).toStdString());
    // The scan only decides whether the message computed above is used; which line matches does
    // not change the text returned.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        for (const char* kind : {"ValueError:", "RuntimeError:", "TypeError:", "FileNotFoundError:"})
            if (it->startsWith(QLatin1String(kind))) return qt_text::from_std(message);
    return combined;
}

namespace {

// The three errors that mean "cancelled".
bool is_cancel_kind(std::exception_ptr error) {
    // Rethrowing is the way to test the stored exception's type. std::rethrow_exception needs a
    // non-null pointer, so the caller must pass a real exception.
    try {
        std::rethrow_exception(error);
    } catch (const slicer_adapter::OperationCancelled&) {
        return true;
    } catch (const mesh_preview_cache::PreviewCancelled&) {
        return true;
    } catch (const gcode_preview::PreviewPreparationCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString error_message(std::exception_ptr error) {
    return QString::fromStdString(diagnostics::exception_message(error));
}

}  // namespace

// A worker's failure arrives as its trace; the operator is shown what its error line says. Where
// that line is of none of the four kinds a slice result looks for, the first line after the
// header and the indented "where" lines is the error line: its message and the lines after it.
QString operator_error_text(const QString& text) {
    const QString message = slice_error_message(text);
    const QString header = QString::fromLatin1(worker_exchange::TRACE_HEADER);
    if (!message.contains(header)) return message;
    // Anything before the header is dropped, and the first piece is whatever follows the header on
    // its own line. For example, an indented "where" line, then "KeyError: speed", then "more"
    // gives "speed" and "more" on two lines.
    const QStringList lines = message.mid(message.indexOf(header) + header.size()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        // The blank test must come first, because front() may not be called on an empty string.
        if (line.trimmed().isEmpty() || line.front().isSpace()) continue;
        // Only the first colon splits, so "KeyError: a: b" gives "a: b"; a line without a colon is
        // kept whole.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        QStringList out{colon < 0 ? line.trimmed() : line.mid(colon + 1).trimmed()};
        for (qsizetype k = i + 1; k < lines.size(); ++k) out << lines[k];
        return out.join(QLatin1Char('\n')).trimmed();
    }
    // Reached when every line after the header is blank or indented; the whole text is shown
    // rather than nothing.
    return message;
}

// The runner is kept by reference and used again on cancel, so it must outlive this object.
// Passing this as the context of each connection drops the connection when the presenter is
// destroyed.
TaskPresenter::TaskPresenter(TaskRunner& runner, Widgets widgets, Services services, QObject* parent)
    : QObject(parent), runner_(runner), widgets_(std::move(widgets)), services_(std::move(services)) {
    connect(&runner_, &TaskRunner::refused, this, guarded("show_busy_box", [this] { show_busy_box(); }));
    connect(&runner_, &TaskRunner::task_started, this, guarded("_on_task_started", [this] { on_task_started(); }));
    connect(&runner_, &TaskRunner::progress, this,
            guarded("_on_worker_progress", [this](int value, const QString& label) { on_worker_progress(value, label); }));
    connect(&runner_, &TaskRunner::idle, this, guarded("_on_task_idle", [this] { on_task_idle(); }));
    // A task stopped for the close leaves no stale percent under the questions that follow.
    connect(&runner_, &TaskRunner::outcome_dropped, this,
            guarded("_on_task_dropped", [this] { show_cancelled_progress(); }));
    connect(&runner_, &TaskRunner::task_failed, this,
            guarded("_on_task_failed",
                    [this](const TaskEnd& end, const QString& title) { on_task_failed(end, title); }));
    connect(&runner_, &TaskRunner::task_finished, this,
            guarded("_on_task_finished", [this](const TaskEnd& end, bool ok) { on_task_finished(end, ok); }));
    if (widgets_.cancel_button)
        connect(widgets_.cancel_button, &QPushButton::clicked, this,
                guarded("cancel_current_task", [this] { cancel_current_task(); }));
    // The timer is owned by the presenter and stays idle until start_memory_refresh.
    memory_timer_ = new QTimer(this);
    memory_timer_->setInterval(MEMORY_REFRESH_MS);
    connect(memory_timer_, &QTimer::timeout, this, guarded("update_memory_status", [this] { update_memory_status(); }));
}

// Asked anew for each text, so a language switch shows from the next message on; Russian is the
// fallback without a callback.
QString TaskPresenter::language() const {
    return services_.language ? services_.language() : QStringLiteral("ru");
}

// ---- progress and busy state ----

void TaskPresenter::set_actions_enabled(bool enabled) {
    // A QPointer turns null when its widget is deleted, so actions that are already gone are
    // skipped.
    for (const QPointer<QWidget>& action : widgets_.task_actions)
        if (action) action->setEnabled(enabled);
}

void TaskPresenter::set_progress(double value, const QString& label) {
    if (QProgressBar* bar = widgets_.progress_bar) {
        // NaN and infinities become 0 here, since converting them to int is undefined. Then 42.9
        // gives 42, 130 gives 100 and -3 gives 0.
        double whole = std::isfinite(value) ? std::trunc(value) : 0.0;
        whole = std::clamp(whole, 0.0, 100.0);
        // The range is set before the value because QProgressBar ignores a value outside its
        // current range.
        bar->setRange(0, 100);
        bar->setValue(static_cast<int>(whole));
    }
    if (widgets_.progress_label) widgets_.progress_label->setText(label);
}

void TaskPresenter::start_busy(const QString& label) {
    if (widgets_.progress_label) widgets_.progress_label->setText(label);
    if (QProgressBar* bar = widgets_.progress_bar) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    if (widgets_.status_bar) widgets_.status_bar->showMessage(label);
    if (services_.report) services_.report->log_message(QStringLiteral("\n") + label);
}

void TaskPresenter::finish_progress(bool ok) {
    if (QProgressBar* bar = widgets_.progress_bar) {
        bar->setRange(0, 100);
        bar->setValue(ok ? 100 : 0);
    }
    if (widgets_.progress_label)
        widgets_.progress_label->setText(
            t(language(), ok ? QStringLiteral("progress_done") : QStringLiteral("progress_failed")));
}

void TaskPresenter::show_cancelled_progress() {
    // This first writes the "failed" label, so the cancelled text must be set after it.
    finish_progress(false);
    const QString text = t(language(), QStringLiteral("operation_cancelled"));
    if (widgets_.progress_label) widgets_.progress_label->setText(text);
    if (widgets_.status_bar) widgets_.status_bar->showMessage(text);
}

void TaskPresenter::show_busy_box() {
    const QString lang = language();
    QMessageBox::information(widgets_.box_parent, t(lang, QStringLiteral("status_ready")),
                             t(lang, QStringLiteral("progress_busy")), QMessageBox::Ok);
}

void TaskPresenter::on_task_started() {
    set_actions_enabled(false);
    if (QPushButton* button = widgets_.cancel_button) {
        // A cancel request disables the button, so it is enabled again for each new task.
        button->setEnabled(true);
        button->show();
    }
}

void TaskPresenter::on_worker_progress(int value, const QString& label) {
    set_progress(value, i18n::runtime_text(language(), label));
}

void TaskPresenter::on_task_idle() {
    set_actions_enabled(true);
    if (QPushButton* button = widgets_.cancel_button) {
        button->hide();
        button->setEnabled(true);
    }
}

void TaskPresenter::on_task_failed(const TaskEnd& end, const QString& error_title_key) {
    const QString lang = language();
    const std::string name = end.task_name.toStdString();
    // A cancel request outweighs the kind of error: a task that fails with, say, a ValueError
    // after the operator pressed cancel is still reported as cancelled, with no error box and no
    // diagnostics record.
    if (is_cancel_kind(end.error) || end.cancel_requested) {
        show_cancelled_progress();
        if (services_.report) {
            services_.report->log_event("TASK_CANCELLED", {{"task", name}, {"seconds", end.seconds}});
            services_.report->log_message(t(lang, QStringLiteral("operation_cancelled_log")), "WARNING");
        }
        return;
    }
    finish_progress(false);
    // An exception from writing the diagnostics is swallowed so that the operator still gets the
    // error message below.
    try {
        if (services_.diagnostics)
            services_.diagnostics->exception("TASK_FAILED", end.error, {{"task", name}, {"seconds", end.seconds}});
    } catch (...) {
    }
    if (services_.show_error)
        services_.show_error(t(lang, error_title_key),
                             i18n::runtime_text(lang, operator_error_text(error_message(end.error))));
}

// Records the outcome only; the progress bar and label are not touched here.
void TaskPresenter::on_task_finished(const TaskEnd& end, bool ok) {
    if (services_.report)
        services_.report->log_event("TASK_FINISHED", {{"task", end.task_name.toStdString()}, {"seconds", end.seconds}, {"ok", ok}});
}

// ---- cancel ----

void TaskPresenter::cancel_current_task() {
    if (!runner_.busy()) return;
    runner_.cancel();
    const QString lang = language();
    // Blocks repeated requests for the same task; the start and idle handlers enable the button
    // again.
    if (widgets_.cancel_button) widgets_.cancel_button->setEnabled(false);
    if (widgets_.progress_label) widgets_.progress_label->setText(t(lang, QStringLiteral("cancel_operation")));
    if (services_.report) {
        services_.report->log_message(t(lang, QStringLiteral("cancel_requested_log")), "WARNING");
        services_.report->log_event("TASK_CANCEL_REQUESTED", {{"task", runner_.task_name().toStdString()}});
    }
}

// ---- memory label ----

QString memory_status_text(const QString& lang, std::optional<double> rss, long long source, long long preview) {
    QString text = rss ? qt_text::fill(t(lang, QStringLiteral("memory_value")), {{"value", *rss}})
                       : t(lang, QStringLiteral("memory_unavailable"));
    // The face counts depend on the source count alone: with source 0 they are left out even if
    // preview is not 0.
    if (source != 0)
        text += QStringLiteral(" | ") + t(lang, QStringLiteral("preview_faces"))
                                            .replace(QStringLiteral("{preview}"), qt_text::grouped_count(preview))
                                            .replace(QStringLiteral("{source}"), qt_text::grouped_count(source));
    return text;
}

void TaskPresenter::start_memory_refresh() {
    memory_timer_->start();
    // The timer first fires after a full interval, so the label is filled at once.
    update_memory_status();
}

void TaskPresenter::update_memory_status() {
    if (!widgets_.memory_label) return;
    const std::optional<double> rss = mesh_preview_cache::process_memory_mb();
    // Without a callback both counts are 0, which leaves only the memory part in the label.
    const auto [source, preview] = services_.face_counts ? services_.face_counts() : std::pair<long long, long long>{0, 0};
    widgets_.memory_label->setText(memory_status_text(language(), rss, source, preview));
}

}  // namespace murvane::main
