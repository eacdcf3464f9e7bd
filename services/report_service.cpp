#include "services/report_service.h"

#include <QTextEdit>
#include <QTime>

#include "qt_ui/diagnostics.h"
#include "qt_ui/main_window.h"
#include "qt_ui/qt_support.h"

namespace murvane::main {

void ReportService::log_message(const QString& text, const std::string& level) {
    if (w.log.log) w.log.log->append(QStringLiteral("[") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                                     QStringLiteral("] ") + text);
    if (w.services.diagnostics) w.services.diagnostics->message(level, text.toStdString());
}

void ReportService::log_event(const std::string& name, json_io::Json fields) {
    if (w.services.diagnostics) w.services.diagnostics->event(name, std::move(fields));
}

void ReportService::report_unhandled(const QString& where, std::exception_ptr error) {
    const QString description = qt_support::describe(error);
    log_event("UNHANDLED_EXCEPTION", {{"where", where.toStdString()}, {"error", description.toStdString()}});
    if (w.services.diagnostics) w.services.diagnostics->message("CRITICAL", (where + QStringLiteral(": ") + description).toStdString());
}

}  // namespace murvane::main
