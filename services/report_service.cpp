/*
 * Sends what happens in the window to two outputs, the visible log widget and the diagnostics
 * journal, and uses each only if its pointer is set. Plain messages go to both; events with JSON
 * fields go to the journal alone. Qt's own messages, triggered actions and stopped exceptions are
 * all turned into such events. The service keeps no state of its own: both outputs are reached
 * through the window w, and the mark of an audited action sits on the action itself.
 */
#include "services/report_service.h"

#include <QAction>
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

namespace {

// The return after the switch covers a value outside the five enumerators, so the caller gets
// usable text for any type.
const char* message_type_name(QtMsgType type) {
    switch (type) {
        case QtDebugMsg: return "QtDebugMsg";
        case QtInfoMsg: return "QtInfoMsg";
        case QtWarningMsg: return "QtWarningMsg";
        case QtCriticalMsg: return "QtCriticalMsg";
        case QtFatalMsg: return "QtFatalMsg";
    }
    return "QtMsgType";
}

// Qt may leave the context pointers null, and a string must not be built from a null pointer; an
// empty Json value stands in for it.
json_io::Json text_or_null(const char* text) { return text ? json_io::Json(text) : json_io::Json(); }

}  // namespace

void ReportService::handle_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    try {
        if (!w.services.diagnostics) return;
        // The line number means something only together with a file, so both are left empty when
        // the file is unknown.
        w.services.diagnostics->event("QT_MESSAGE",
                                      {{"message_type", message_type_name(type)},
                                       {"message", message.toStdString()},
                                       {"file", text_or_null(context.file)},
                                       {"line", context.file ? json_io::Json(context.line) : json_io::Json()},
                                       {"function", text_or_null(context.function)},
                                       {"category", text_or_null(context.category)}},
                                      diagnostics::Level::Warning);
    } catch (...) {
        // A message about a failing journal has nowhere to go.
    }
}

void ReportService::install_action_audit() {
    int connected = 0;
    for (QAction* action : w.findChildren<QAction*>()) {
        // The property marks an action as connected, so the method can run again after new actions
        // were added. Without it a second run would connect the old ones twice, and one click
        // would be journalled twice.
        if (action->property("auditConnected").toBool()) continue;
        action->setProperty("auditConnected", true);
        // With the window as context object the connection ends when the window is destroyed. The
        // caption is read at the moment of the trigger, so a text changed since the connection is
        // journalled as it then stands.
        QObject::connect(action, &QAction::triggered, &w, [this, action] {
            log_event("UI_ACTION", {{"text", action->text().toStdString()}});
        });
        ++connected;
    }
    // The count covers this call only: a repeat that finds no new action reports 0.
    log_event("ACTION_AUDIT_INSTALLED", {{"controls", connected}, {"mode", "concise"}});
}

void ReportService::report_unhandled(const QString& where, std::exception_ptr error) {
    if (!w.services.diagnostics) return;
    // Called inside the barrier's catch: the trace shows where the error was stopped.
    const std::string trace = diagnostics::format_trace(error);
    // The journal gets two entries for one error: this event with separate fields to search by,
    // then the trace as a plain message at the same level.
    w.services.diagnostics->event("UNHANDLED_EXCEPTION",
                                  {{"where", where.toStdString()},
                                   {"error", qt_support::describe(error).toStdString()},
                                   {"exception_type", diagnostics::exception_type_name(error)},
                                   {"exception", diagnostics::exception_message(error)}},
                                  diagnostics::Level::Critical);
    w.services.diagnostics->message(trace, diagnostics::Level::Critical);
}

}  // namespace murvane::main
