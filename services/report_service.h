#pragma once
// The window's visible log and journal events. Stand-in until the session services are built:
// only what the shell uses (log_message, log_event, the unhandled-error report).
#include <QString>
#include <QtGlobal>

#include <exception>
#include <string>

#include "core/json_io.h"

namespace murvane::main {

class MainWindow;

class ReportService {
public:
    explicit ReportService(MainWindow& window) : w(window) {}
    MainWindow& w;

    // "[HH:MM:SS] text" in the visible log, and the text in the journal at that level.
    void log_message(const QString& text, const std::string& level = "INFO");
    void log_event(const std::string& name, json_io::Json fields = json_io::Json::object());
    // The window's Qt message handler: every Qt message becomes a QT_MESSAGE event at WARNING.
    void handle_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message);
    // Every action of the window not yet audited journals UI_ACTION when triggered;
    // ACTION_AUDIT_INSTALLED with the number connected.
    void install_action_audit();
    // An error that left a slot or an event handler: UNHANDLED_EXCEPTION at level CRITICAL.
    void report_unhandled(const QString& where, std::exception_ptr error);
};

}  // namespace murvane::main
