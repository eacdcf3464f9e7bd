/*
 * Turns the progress of a running task into journal events and status widgets, passes on a cancel
 * request, and keeps the memory label current. Stage timing lives in w.task: a new label closes
 * the stage before it and opens its own. The slice controller connects the progress handler to the
 * task runner. The memory label combines the process memory with the face counts of the viewport's
 * models.
 */
#include "controllers/import_controller.h"

#include <QLabel>
#include <QPushButton>

#include <malloc.h>

#include "controllers/slice_controller.h"
#include "core/mesh_preview_cache.h"
#include "core/pynum.h"
#include "engine/slicer_adapter.h"
#include "qt_ui/diagnostics.h"
#include "qt_ui/i18n.h"
#include "qt_ui/main_window.h"
#include "qt_ui/qt_text.h"
#include "qt_ui/viewport.h"
#include "services/report_service.h"

namespace murvane::main {

using i18n::t;

// The flag is set before the slicer is called, so the request stands even if that call throws.
// Such a failure goes to diagnostics, and a failure there is dropped, so the widgets and the
// journal are still updated. The button stays disabled until on_task_idle or the next
// run_background enables it.
void ImportController::cancel_current_task() {
    if (!w.task.busy) return;
    w.task.cancel_event.set();
    try {
        if (w.services.slicer) w.services.slicer->cancel_current();
    } catch (...) {
        try {
            if (w.services.diagnostics) w.services.diagnostics->exception("CANCEL_SIGNAL_FAILED", std::current_exception());
        } catch (...) {
        }
    }
    if (w.status.cancel_task_button) w.status.cancel_task_button->setEnabled(false);
    if (w.status.progress_label) w.status.progress_label->setText(t(w.state.language, QStringLiteral("cancel_operation")));
    w.report().log_message(t(w.state.language, QStringLiteral("cancel_requested_log")), "WARNING");
    w.report().log_event("TASK_CANCEL_REQUESTED", {{"task", w.task.task_name.toStdString()}});
}

// Labels A, A, B journal the start of A, then its finish and the start of B; the repeated A only
// moves the bar. The last stage gets no finish event here, since no later label closes it.
void ImportController::on_worker_progress(int value, const QString& label) {
    const Clock::time_point now = Clock::now();
    if (w.task.last_stage_name.isNull() || label != w.task.last_stage_name) {
        if (!w.task.last_stage_name.isNull() && w.task.last_stage_started_at)
            w.report().log_event(
                "TASK_STAGE_FINISHED",
                {{"task", w.task.task_name.toStdString()},
                 {"stage", w.task.last_stage_name.toStdString()},
                 {"seconds", pynum::round_to(std::chrono::duration<double>(now - *w.task.last_stage_started_at).count(), 4)}});
        // A null label would read as "no stage": keep it as an empty, non-null text.
        w.task.last_stage_name = label.isNull() ? QStringLiteral("") : label;
        w.task.last_stage_started_at = now;
        w.report().log_event("TASK_STAGE_STARTED",
                             {{"task", w.task.task_name.toStdString()}, {"stage", label.toStdString()}, {"progress", value}});
    }
    w.slice().set_progress(value, i18n::runtime_text(w.state.language, label));
}

// The sign is split off so that only digits are grouped: -1234567 becomes "-1 234 567".
QString grouped_count(long long value) {
    const std::string digits = pynum::str(value < 0 ? -value : value);
    return qt_text::from_std((value < 0 ? "-" : "") + pynum::group_thousands(digits, ' '));
}

QString memory_status_text(const QString& lang, std::optional<double> rss, long long source, long long preview) {
    QString text = rss ? qt_text::fill(t(lang, QStringLiteral("memory_value")), {{"value", *rss}})
                       : t(lang, QStringLiteral("memory_unavailable"));
    // With no source faces counted, the label shows the memory part alone.
    if (source != 0)
        text += QStringLiteral(" | ") + t(lang, QStringLiteral("preview_faces"))
                                            .replace(QStringLiteral("{preview}"), grouped_count(preview))
                                            .replace(QStringLiteral("{source}"), grouped_count(source));
    return text;
}

void ImportController::update_memory_status() {
    if (!w.status.memory_status_label) return;
    const QString& lang = w.state.language;
    const std::optional<double> rss = mesh_preview_cache::process_memory_mb();
    long long source = 0, preview = 0;
    if (w.central.viewport)
        for (const auto& model : w.central.viewport->models) {
            // Only STL and OBJ models count; one whose face counts are not set adds 0.
            if (!model || !model->kind || (*model->kind != "stl" && *model->kind != "obj")) continue;
            source += model->source_faces.value_or(0);
            preview += model->preview_faces.value_or(0);
        }
    const QString text = memory_status_text(lang, rss, source, preview);
    w.status.memory_status_label->setText(text);
}

void ImportController::release_post_slice_memory() {
    // Slicing leaves large freed blocks in the heap; hand them back to the system.
    malloc_trim(0);
    // Refreshed after the trim, so the label shows what is left.
    update_memory_status();
}

}  // namespace murvane::main
