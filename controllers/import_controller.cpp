#include "controllers/import_controller.h"

#include <QLabel>
#include <QPushButton>

#include "engine/slicer_adapter.h"
#include "qt_ui/i18n.h"
#include "qt_ui/main_window.h"
#include "services/report_service.h"

namespace murvane::main {

void ImportController::cancel_current_task() {
    if (!w.task.busy) return;
    w.task.cancel_event.set();
    try {
        if (w.services.slicer) w.services.slicer->cancel_current();
    } catch (const std::exception& exc) {
        w.report().log_event("CANCEL_SIGNAL_FAILED", {{"error", exc.what()}});
    }
    if (w.status.cancel_task_button) w.status.cancel_task_button->setEnabled(false);
    if (w.status.progress_label) w.status.progress_label->setText(i18n::t(w.state.language, QStringLiteral("cancel_operation")));
    w.report().log_message(i18n::t(w.state.language, QStringLiteral("cancel_requested_log")), "WARNING");
    w.report().log_event("TASK_CANCEL_REQUESTED", {{"task", w.task.task_name.toStdString()}});
}

}  // namespace murvane::main
