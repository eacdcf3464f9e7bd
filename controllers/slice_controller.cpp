#include "controllers/slice_controller.h"

#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cmath>

#include "controllers/import_controller.h"
#include "core/gcode_preview.h"
#include "core/mesh_preview_cache.h"
#include "core/pynum.h"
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

double journal_seconds(std::optional<double> seconds) {
    if (!seconds || *seconds == 0.0) return 0.0;
    return pynum::round_to(*seconds, 4);
}

namespace {

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The three errors that mean "cancelled".
bool is_cancel_kind(std::exception_ptr error) {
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

QString error_title_key(const QString& task_name) {
    if (task_name == QLatin1String("prepare_imports") || task_name == QLatin1String("import_models"))
        return QStringLiteral("model_import_error");
    if (task_name == QLatin1String("analyze")) return QStringLiteral("analyze_error");
    return QStringLiteral("slice_error");
}

}  // namespace

// ---- runner ----

void SliceController::show_busy_box() {
    const QString& lang = w.state.language;
    QMessageBox::information(&w, t(lang, QStringLiteral("status_ready")), t(lang, QStringLiteral("progress_busy")),
                             QMessageBox::Ok);
}

void SliceController::run_background(const QString& task_name, TaskCall task) {
    if (w.task.busy && w.task.worker_thread) {
        show_busy_box();
        return;
    }
    w.task.busy = true;
    w.task.cancel_event = cancel::CancelFlag();
    w.task.task_started_at = Clock::now();
    w.task.task_name = task_name;
    w.task.last_stage_name = QString();
    w.task.last_stage_started_at.reset();

    set_actions_enabled(false);
    if (w.status.cancel_task_button) {
        w.status.cancel_task_button->setEnabled(true);
        w.status.cancel_task_button->show();
    }

    auto* thread = new QThread(&w);
    auto* worker = new workers::CommandWorker(task_name, task.job, workers::JobArguments{}, w.task.cancel_event);
    w.task.worker_thread = thread;
    w.task.worker = worker;
    w.task.pending_background_completion.reset();

    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &workers::CommandWorker::run);
    QObject::connect(worker, &workers::CommandWorker::progress, &w,
                     guarded("_on_worker_progress",
                             [this](int value, const QString& label) { w.import().on_worker_progress(value, label); }));
    QObject::connect(worker, &workers::CommandWorker::finished, &w,
                     guarded("on_background_finished",
                             [this](const QString& name, const workers::TaskResult& result, std::exception_ptr error) {
                                 on_background_finished(name, result, error);
                             }));
    QObject::connect(worker, &workers::CommandWorker::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, &w,
                     guarded("_on_background_thread_finished", [this] { on_background_thread_finished(); }));

    w.report().log_event("TASK_STARTED", {{"task", task_name.toStdString()},
                                          {"function", task.function},
                                          {"args", task.args},
                                          {"kwargs", task.kwargs}});
    thread->start();
}

void SliceController::on_background_finished(const QString& task_name, const workers::TaskResult& result,
                                             std::exception_ptr error) {
    w.task.pending_background_completion = std::make_shared<const PendingCompletion>(PendingCompletion{task_name, result, error});
    if (w.task.worker_thread) w.task.worker_thread->quit();
}

void SliceController::on_background_thread_finished() {
    const std::shared_ptr<const PendingCompletion> pending = std::move(w.task.pending_background_completion);
    w.task.pending_background_completion.reset();
    QThread* thread = w.task.worker_thread;
    w.task.worker_thread = nullptr;
    w.task.worker = nullptr;
    if (thread) thread->deleteLater();

    if (w.task.close_after_background) {
        drop_finished_task();
        QTimer::singleShot(0, &w, guarded("close", [this] { w.close(); }));
        return;
    }
    // The operator is being asked whether to stop it: its outcome opens no box under the
    // question and waits for the answer (release_held_completion).
    if (w.task.close_question_open) {
        w.task.held_completion = pending;
        return;
    }
    if (!pending) return;
    deliver_background_result(pending->task_name, pending->result, pending->error);
}

void SliceController::drop_finished_task() {
    w.task.busy = false;
    set_actions_enabled(true);
    if (w.status.cancel_task_button) {
        w.status.cancel_task_button->hide();
        w.status.cancel_task_button->setEnabled(true);
    }
    w.task.task_name = QString();
    w.task.task_started_at.reset();
    w.task.last_stage_name = QString();
    w.task.last_stage_started_at.reset();
}

bool SliceController::release_held_completion(bool deliver) {
    if (!w.task.held_completion) return false;
    const std::shared_ptr<const PendingCompletion> held = std::move(*w.task.held_completion);
    w.task.held_completion.reset();
    if (deliver && held) {
        // On a later turn: the close event that asked has returned by then.
        QTimer::singleShot(0, &w, guarded("deliver_held_completion", [this, held] {
                               deliver_background_result(held->task_name, held->result, held->error);
                           }));
    } else {
        drop_finished_task();
    }
    return true;
}

void SliceController::deliver_background_result(const QString& task_name, const workers::TaskResult& result,
                                                std::exception_ptr error) {
    const QString& lang = w.state.language;
    const Clock::time_point finished_at = Clock::now();
    std::optional<double> duration;
    if (w.task.task_started_at) duration = seconds_between(*w.task.task_started_at, finished_at);
    const double seconds = journal_seconds(duration);
    const std::string task = task_name.toStdString();

    if (!w.task.last_stage_name.isNull() && w.task.last_stage_started_at)
        w.report().log_event("TASK_STAGE_FINISHED",
                             {{"task", task},
                              {"stage", w.task.last_stage_name.toStdString()},
                              {"seconds", pynum::round_to(seconds_between(*w.task.last_stage_started_at, finished_at), 4)}});

    // Idle before any handler runs, so a handler may start the next task at once.
    w.task.busy = false;
    set_actions_enabled(true);
    if (w.status.cancel_task_button) {
        w.status.cancel_task_button->hide();
        w.status.cancel_task_button->setEnabled(true);
    }
    w.task.task_name = QString();
    w.task.task_started_at.reset();
    w.task.last_stage_name = QString();
    w.task.last_stage_started_at.reset();

    if (error) {
        // Files of a failed display-mesh batch must not look imported to the next add command.
        if (task_name == QLatin1String("import_models")) w.import().forget_failed_import_batch();
        if (is_cancel_kind(error) || w.task.cancel_event.is_set()) {
            finish_progress(false);
            const QString text = t(lang, QStringLiteral("operation_cancelled"));
            if (w.status.progress_label) w.status.progress_label->setText(text);
            w.statusBar()->showMessage(text);
            w.report().log_event("TASK_CANCELLED", {{"task", task}, {"seconds", seconds}});
            w.report().log_message(t(lang, QStringLiteral("operation_cancelled_log")), "WARNING");
            return;
        }
        finish_progress(false);
        try {
            if (w.services.diagnostics) w.services.diagnostics->exception("TASK_FAILED", error, {{"task", task}, {"seconds", seconds}});
        } catch (...) {
        }
        w.show_error(t(lang, error_title_key(task_name)), error_message(error));
        return;
    }

    bool ok = true;
    const auto* command_result = result.get<slicer_adapter::CommandResult>();
    if (command_result) ok = command_result->ok;
    w.report().log_event("TASK_FINISHED", {{"task", task}, {"seconds", seconds}, {"ok", ok}});

    if (task_name == QLatin1String("analyze")) {
        if (command_result) handle_analyze_result(*command_result);
    } else if (task_name == QLatin1String("slice")) {
        if (command_result) handle_slice_result(*command_result);
        QTimer::singleShot(0, &w, guarded("_release_post_slice_memory", [this] { w.import().release_post_slice_memory(); }));
    } else if (task_name == QLatin1String("prepare_imports")) {
        finish_progress(true);
        w.import().finish_prepared_imports(result);
    } else if (task_name == QLatin1String("import_models")) {
        finish_progress(true);
        w.import().finish_mesh_import(result);
    } else if (task_name == QLatin1String("preview")) {
        apply_prepared_preview(result);
    }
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
        w.status.progress_label->setText(t(w.state.language, ok ? QStringLiteral("progress_done") : QStringLiteral("progress_failed")));
}

QString command_line_text(const std::vector<std::string>& cmd) {
    QStringList words;
    for (const std::string& word : cmd) {
        const QString text = qt_text::from_std(word);
        words << (word.find(' ') != std::string::npos ? QStringLiteral("\"") + text + QStringLiteral("\"") : text);
    }
    return words.join(QLatin1Char(' '));
}

void SliceController::log_command(const std::vector<std::string>& cmd) {
    w.report().log_message(QStringLiteral("\n") + t(w.state.language, QStringLiteral("cmd")) + QStringLiteral(":"));
    w.report().log_message(command_line_text(cmd));
}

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

}  // namespace murvane::main
