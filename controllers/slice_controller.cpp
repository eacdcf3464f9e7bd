/*
 * Runs background tasks for the window and shows their state. run_background locks the actions and
 * starts the runner; progress comes back through the import controller, and the outcome through
 * deliver_background_result, which sorts it into cancelled, failed or finished. on_task_idle then
 * unlocks the actions. connect_task_runner must have run first, or progress and idle signals reach
 * nobody. The rest writes the progress widgets and command log, raises docks and wires buttons to
 * their handlers.
 */
#include "controllers/slice_controller.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

#include <cmath>

#include "controllers/import_controller.h"
#include "core/gcode_preview.h"
#include "core/mesh_preview_cache.h"
#include "core/pynum.h"
#include "core/worker_exchange.h"
#include "engine/slicer_adapter.h"
#include "qt_ui/diagnostics.h"
#include "qt_ui/dock_layout.h"
#include "qt_ui/i18n.h"
#include "qt_ui/main_window.h"
#include "qt_ui/qt_support.h"
#include "qt_ui/qt_text.h"
#include "services/report_service.h"
#include "qt_ui/viewport.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

using i18n::t;
using qt_support::guarded;

namespace {

// The three errors that mean "cancelled".
bool is_cancel_kind(std::exception_ptr error) {
    // Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be
    // null; deliver_background_result calls this only when an error is set.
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

// A worker's failure arrives as its trace; the operator is shown what its error line says. Where
// that line is of none of the four kinds a slice result looks for, the first line after the
// header and the indented "where" lines is the error line: its message and the lines after it.
QString operator_error_text(const QString& text) {
    const QString message = slice_error_message(text);
    const QString header = QString::fromLatin1(worker_exchange::TRACE_HEADER);
    // Without a trace header there is nothing to strip, and the message is shown as it is.
    if (!message.contains(header)) return message;
    const QStringList lines = message.mid(message.indexOf(header) + header.size()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        // The empty test comes first because front() needs a non-empty string. Indented lines
        // belong to the trace, so the first line starting at the margin is taken as the error
        // line.
        if (line.trimmed().isEmpty() || line.front().isSpace()) continue;
        // Only the first colon splits: "ValueError: bad layer: 3" gives "bad layer: 3". A line
        // without a colon is kept whole.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        QStringList out{colon < 0 ? line.trimmed() : line.mid(colon + 1).trimmed()};
        for (qsizetype k = i + 1; k < lines.size(); ++k) out << lines[k];
        return out.join(QLatin1Char('\n')).trimmed();
    }
    // Reached when every line after the header is blank or indented; the whole message is better
    // than an empty box.
    return message;
}

}  // namespace

// ---- runner ----

void SliceController::show_busy_box() {
    const QString& lang = w.language();
    QMessageBox::information(&w, t(lang, QStringLiteral("status_ready")), t(lang, QStringLiteral("progress_busy")),
                             QMessageBox::Ok);
}

// Call this once per window: a second call would connect every slot again, and each progress
// signal would be handled twice. The window is the context object of the connections, so they end
// when it is destroyed.
void SliceController::connect_task_runner() {
    TaskRunner& runner = w.runner();
    runner.set_journal([this](const std::string& event, const json_io::Json& fields) { w.report().log_event(event, fields); });
    runner.set_interrupt([this] {
        // An exception from the slicer is reported and goes no further, so the runner that calls
        // this interrupt never sees it; a failure of the report itself is dropped too.
        try {
            if (w.services.slicer) w.services.slicer->cancel_current();
        } catch (...) {
            try {
                if (w.services.diagnostics) w.services.diagnostics->exception("CANCEL_SIGNAL_FAILED", std::current_exception());
            } catch (...) {
            }
        }
    });
    QObject::connect(&runner, &TaskRunner::progress, &w,
                     guarded("_on_worker_progress",
                             [this](int value, const QString& label) { w.import().on_worker_progress(value, label); }));
    QObject::connect(&runner, &TaskRunner::idle, &w, guarded("_on_task_idle", [this] { on_task_idle(); }));
    // A task stopped for the close leaves no stale percent under the questions that follow.
    QObject::connect(&runner, &TaskRunner::outcome_dropped, &w,
                     guarded("_on_task_dropped", [this] { show_cancelled_progress(); }));
    QObject::connect(&runner, &TaskRunner::close_requested, &w, guarded("close", [this] {
                         // The zero timer defers the close to the event loop, so the window does
                         // not close inside the runner's own signal.
                         QTimer::singleShot(0, &w, guarded("close", [this] { w.close(); }));
                     }));
}

// One task at a time: a second request only gets the busy box, and its task is dropped, not
// queued. The busy test precedes any widget change, so a refusal leaves the running task's display
// alone.
void SliceController::run_background(const QString& task_name, TaskCall task) {
    TaskRunner& runner = w.runner();
    if (runner.busy()) {
        show_busy_box();
        return;
    }
    set_actions_enabled(false);
    if (w.status.cancel_task_button) {
        w.status.cancel_task_button->setEnabled(true);
        w.status.cancel_task_button->show();
    }
    // The call and the job are copied out before `task` is moved into the callback below; the
    // order in which arguments are evaluated is not fixed, so reading them there could find a
    // moved-from task.
    const json_io::Json call = {{"function", task.function}, {"args", task.args}, {"kwargs", task.kwargs}};
    const workers::Job job = task.job;
    runner.start(task_name, job, call, [this, task = std::move(task)](const TaskOutcome& outcome) {
        deliver_background_result(outcome, task);
    });
}

// Undoes what run_background did to the widgets. The cancel button is enabled again although
// hidden, because a cancel request disables it.
void SliceController::on_task_idle() {
    set_actions_enabled(true);
    if (w.status.cancel_task_button) {
        w.status.cancel_task_button->hide();
        w.status.cancel_task_button->setEnabled(true);
    }
}

void SliceController::deliver_background_result(const TaskOutcome& outcome, const TaskCall& task) {
    const QString& lang = w.language();
    const std::string name = outcome.task_name.toStdString();
    const double seconds = outcome.seconds;

    if (outcome.error) {
        // Files of a failed batch must not look done to the next command.
        if (task.on_failure) task.on_failure();
        // An error of any type counts as cancelled once a cancel was requested, since stopping the
        // worker can surface as an ordinary failure. This way the operator gets no error box for a
        // stop they asked for.
        if (is_cancel_kind(outcome.error) || outcome.cancel_requested) {
            show_cancelled_progress();
            w.report().log_event("TASK_CANCELLED", {{"task", name}, {"seconds", seconds}});
            w.report().log_message(t(lang, QStringLiteral("operation_cancelled_log")), "WARNING");
            return;
        }
        finish_progress(false);
        // A failure while writing diagnostics must not keep the error box below from appearing.
        try {
            if (w.services.diagnostics)
                w.services.diagnostics->exception("TASK_FAILED", outcome.error, {{"task", name}, {"seconds", seconds}});
        } catch (...) {
        }
        w.show_error(t(lang, task.error_title_key), operator_error_text(error_message(outcome.error)));
        return;
    }

    // A result that is no CommandResult counts as ok. One with ok false is still journalled as
    // finished and handed to task.finish, which has to judge it; the progress bar is not set to
    // done here.
    bool ok = true;
    const auto* command_result = outcome.result.get<slicer_adapter::CommandResult>();
    if (command_result) ok = command_result->ok;
    w.report().log_event("TASK_FINISHED", {{"task", name}, {"seconds", seconds}, {"ok", ok}});
    if (task.finish) task.finish(outcome.result);
}

// ---- progress, busy state, command log ----

void SliceController::set_actions_enabled(bool enabled) {
    ui::ProfileBar* bar = w.toolbars.profile_bar;
    if (!bar) return;
    if (bar->open_button) bar->open_button->setEnabled(enabled);
    if (bar->slice_button) bar->slice_button->setEnabled(enabled);
}

void SliceController::set_progress(double value, const QString& label) {
    if (w.status.progress_bar) {
        // The fraction is cut and the range limited: 99.9 gives 99, 140 gives 100, -5 gives 0. NaN
        // and infinity become 0 first, since a clamp does not catch NaN, and converting such a
        // value to int is undefined.
        double whole = std::isfinite(value) ? std::trunc(value) : 0.0;
        whole = std::clamp(whole, 0.0, 100.0);
        w.status.progress_bar->setRange(0, 100);
        w.status.progress_bar->setValue(static_cast<int>(whole));
    }
    if (w.status.progress_label) w.status.progress_label->setText(label);
}

void SliceController::start_busy(const QString& label) {
    if (w.status.progress_label) w.status.progress_label->setText(label);
    if (w.status.progress_bar) {
        w.status.progress_bar->setRange(0, 100);
        w.status.progress_bar->setValue(0);
    }
    w.statusBar()->showMessage(label);
    w.report().log_message(QStringLiteral("\n") + label);
}

void SliceController::finish_progress(bool ok) {
    if (w.status.progress_bar) {
        w.status.progress_bar->setRange(0, 100);
        w.status.progress_bar->setValue(ok ? 100 : 0);
    }
    if (w.status.progress_label)
        w.status.progress_label->setText(t(w.language(), ok ? QStringLiteral("progress_done") : QStringLiteral("progress_failed")));
}

void SliceController::show_cancelled_progress() {
    // finish_progress writes the "failed" text, so it has to run before the label gets the
    // cancelled text.
    finish_progress(false);
    const QString text = t(w.language(), QStringLiteral("operation_cancelled"));
    if (w.status.progress_label) w.status.progress_label->setText(text);
    w.statusBar()->showMessage(text);
}

// Words with a space are put in quotes so that their limits stay visible: slicer and "a b.stl"
// read as two words. Nothing else is escaped; the text is meant for the log.
QString command_line_text(const std::vector<std::string>& cmd) {
    QStringList words;
    for (const std::string& word : cmd) {
        const QString text = qt_text::from_std(word);
        words << (word.find(' ') != std::string::npos ? QStringLiteral("\"") + text + QStringLiteral("\"") : text);
    }
    return words.join(QLatin1Char(' '));
}

void SliceController::log_command(const std::vector<std::string>& cmd) {
    w.report().log_message(QStringLiteral("\n") + t(w.language(), QStringLiteral("cmd")) + QStringLiteral(":"));
    w.report().log_message(command_line_text(cmd));
}

// raise() brings the dock to the front when it shares a tab group, which show() alone need not do.
// The toggle buttons are updated last, to match the new visibility.
void SliceController::show_placement_panel() {
    if (!w.right.placement) return;
    w.right.placement->show();
    w.right.placement->raise();
    w.docks().update_panel_toggle_buttons();
}

void SliceController::show_project_files_panel() {
    if (!w.left.left_dock) return;
    w.left.left_dock->show();
    w.left.left_dock->raise();
    w.docks().update_panel_toggle_buttons();
}

void SliceController::show_log_panel() {
    if (!w.log.log_dock) return;
    w.log.log_dock->show();
    w.log.log_dock->raise();
    w.docks().update_panel_toggle_buttons();
}

// ---- wiring ----

void SliceController::connect_profile_bar() {
    ui::ProfileBar* bar = w.toolbars.profile_bar;
    if (bar == nullptr) return;
    // Absent buttons are skipped. The handler is captured by value because the connection outlives
    // this helper, and the clicked(bool) argument is dropped as the handlers take none.
    const auto command = [this](QPushButton* button, const char* where, void (SliceController::*handler)()) {
        if (button) QObject::connect(button, &QPushButton::clicked, &w, guarded(where, [this, handler] { (this->*handler)(); }));
    };
    command(bar->analyze_button, "analyze_model", &SliceController::analyze_model);
    command(bar->slice_button, "slice_model", &SliceController::slice_model);
    command(bar->export_button, "export_gcode", &SliceController::export_gcode);
}

void SliceController::connect_view_controls() {
    ui::PlacementDock* dock = w.right.placement;
    if (dock == nullptr) return;
    // The view handlers read the boxes and the layer selector themselves.
    const auto on = [this](auto* sender, auto signal, const char* where, void (SliceController::*handler)()) {
        if (sender) QObject::connect(sender, signal, &w, guarded(where, [this, handler] { (this->*handler)(); }));
    };
    on(dock->show_print, &QCheckBox::toggled, "update_gcode_visibility", &SliceController::update_gcode_visibility);
    on(dock->show_travel, &QCheckBox::toggled, "update_gcode_visibility", &SliceController::update_gcode_visibility);
    for (QCheckBox* box : {dock->show_pump, dock->show_early_stop, dock->show_contour_markers})
        on(box, &QCheckBox::toggled, "update_gcode_detail_visibility", &SliceController::update_gcode_detail_visibility);
    on(dock->show_all_layers, &QCheckBox::toggled, "update_gcode_layer_filter", &SliceController::update_gcode_layer_filter);
    on(dock->show_model_with_toolpath, &QCheckBox::toggled, "update_toolpath_model_overlay",
       &SliceController::update_toolpath_model_overlay);
    // The layer box and the "all layers" box share one handler, so a change in either applies the
    // filter anew.
    on(dock->layer_slider, &QSpinBox::valueChanged, "update_gcode_layer_filter", &SliceController::update_gcode_layer_filter);
    on(dock->load_gcode_button, &QPushButton::clicked, "open_last_gcode_in_editor",
       &SliceController::open_last_gcode_in_editor);
    on(dock->save_gcode_button, &QPushButton::clicked, "export_gcode", &SliceController::export_gcode);
}

}  // namespace murvane::main
