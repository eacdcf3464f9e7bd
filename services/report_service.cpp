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
    try {
        if (w.services.diagnostics) w.services.diagnostics->event(name, std::move(fields));
    } catch (...) {
        // The journal never stops the caller.
    }
}

void ReportService::report_unhandled(const QString& where, std::exception_ptr error) {
    if (!w.services.diagnostics) return;
    // Called inside the barrier's catch: the trace shows where the error was stopped.
    const std::string trace = diagnostics::format_trace(error);
    w.services.diagnostics->event("UNHANDLED_EXCEPTION",
                                  {{"where", where.toStdString()},
                                   {"error", qt_support::describe(error).toStdString()},
                                   {"exception_type", diagnostics::exception_type_name(error)},
                                   {"exception", diagnostics::exception_message(error)}},
                                  diagnostics::Level::Critical);
    w.services.diagnostics->message(trace, diagnostics::Level::Critical);
}

}  // namespace murvane::main
