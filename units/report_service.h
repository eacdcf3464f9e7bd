#pragma once
// The window's visible log, its journal events and the concise action audit; the graphics
// driver report; the problem report archive.
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "gui_base/interface_language.h"
#include "core/json_io.h"

class QMessageLogContext;
class QPushButton;
class QTextEdit;
class QWidget;

namespace murvane::diagnostics {
class SessionDiagnostics;
}
namespace murvane::profiles {
class ProfileManager;
}
namespace murvane::ui {
class ProfileBar;
class ProjectFilesDock;
}  // namespace murvane::ui

namespace murvane::main {

class Viewport;

// Option key -> include, the nine keys in the issue dialog's order.
using ReportOptions = std::vector<std::pair<std::string, bool>>;

// The OpenGL part of the driver report, as plain callables so that the text rules can be
// checked without a driver. `query` returns the driver's bytes for a GL name (nullptr for none)
// and throws when the query cannot be made; `context_line` gives the "Context format: ..." line,
// nothing when there is no context, and throws when the format cannot be read.
struct GlReportSource {
    std::function<void()> make_current;
    std::function<const unsigned char*(unsigned int name)> query;
    std::function<void()> done_current;
    std::function<std::optional<QString>()> context_line;
};
// Vendor, Renderer, OpenGL and GLSL lines and the context line, each ending in "\n".
QString opengl_report_text(const GlReportSource& source);

// The archive path for a chosen file: a last suffix other than ".zip" (in any case) becomes
// ".zip"; a name without suffix gets ".zip".
std::filesystem::path zip_target(const std::filesystem::path& chosen);

// The name under which a model file goes into the archive: its own name, or stem + "_n" +
// suffix (n from 2) while the lower-case form is taken. The chosen lower-case form is added to
// `used`.
std::string unique_archive_name(const std::string& file_name, std::vector<std::string>& used);

// The script of a postprocessor profile that may go into a report: the last component of
// `script_file`, found in script_root, a regular file that still lies inside script_root once
// links are resolved. Nothing otherwise: the profile comes from outside and may name any file.
std::optional<std::filesystem::path> report_script_file(const std::filesystem::path& script_root,
                                                        const std::string& script_file);

// What a problem report reads from the other units. Every unit calls the report service, so it
// calls none of them: they answer through these.
struct ReportSources {
    // The recent history steps (history_report_rows).
    std::function<json_io::Json()> history_rows;
    // The project as its file would hold it.
    std::function<json_io::Json()> project_data;
    std::function<std::optional<std::filesystem::path>()> project_file_path;
    std::function<std::optional<std::filesystem::path>()> last_gcode_path;
};

// Built first of all units, after the widgets and services it reads; the units it reports on
// are reached through its sources.
struct ReportParts {
    // The audited actions are its children; the parent of the dialogs.
    QWidget& window;
    QTextEdit* log;
    QPushButton* open_log_button;
    QPushButton* copy_log_path_button;
    QPushButton* diagnostic_bundle_button;
    QPushButton* clear_log_view_button;
    ui::ProjectFilesDock* project_files;
    ui::ProfileBar* profile_bar;
    Viewport* viewport;
    // A report built without a journal writes none (a test builds one from its parts alone).
    diagnostics::SessionDiagnostics* diagnostics;
    profiles::ProfileManager* manager;
    const std::filesystem::path& user_data_root;
    const std::filesystem::path& preferences_path;
    std::function<void(const QString& text)> show_status;
    std::function<void(const QString& title, const QString& text)> show_error;
    ReportSources sources;
};

class ReportService : public QObject {
    Q_OBJECT

public:
    // `language` is the window's.
    ReportService(ReportParts parts, const InterfaceLanguage& language, QObject* parent = nullptr);

    // "[HH:MM:SS] text" in the visible log and the text in the journal at that level; the two
    // writes fail independently and nothing reaches the caller.
    void log_message(const QString& text, const std::string& level = "INFO") noexcept;
    template <class Number>
        requires std::is_arithmetic_v<Number>
    void log_message(Number value, const std::string& level = "INFO") noexcept {
        if constexpr (std::is_same_v<Number, bool>)
            log_message(value ? QStringLiteral("True") : QStringLiteral("False"), level);
        else
            log_message(number_text(static_cast<double>(value), std::is_integral_v<Number>), level);
    }
    // A journal event at INFO; never fails.
    void log_event(const std::string& name, json_io::Json fields = json_io::Json::object()) noexcept;
    // An error that left a slot or an event handler: UNHANDLED_EXCEPTION at level CRITICAL.
    void report_unhandled(const QString& where, std::exception_ptr error);

    // Qt's message handler while the window exists: QT_MESSAGE at WARNING in the journal, from
    // whichever thread emits it. Touches nothing but the journal.
    void handle_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) noexcept;

    // Connects the actions and the project list not yet audited ("auditConnected" mark) and
    // writes ACTION_AUDIT_INSTALLED with their count.
    void install_action_audit();
    void open_current_log();
    void copy_current_log_path();
    // The log toolbar's four buttons.
    void connect_log_toolbar();

    // The graphics driver and the viewport's context, as text; never fails.
    QString opengl_report();

    json_io::Json active_profile_snapshot();
    json_io::Json history_snapshot();

    // The report button: issue dialog, target, archive, clipboard, information box.
    void create_diagnostic_bundle();
    // Steps after the two dialogs: builds the archive at the .zip form of `chosen`, puts its path
    // on the clipboard, journals it and shows the information box. A failure is journalled and
    // shown; nothing escapes.
    void write_diagnostic_bundle(const std::filesystem::path& chosen, const QString& description,
                                 const ReportOptions& options);

private:
    static QString number_text(double value, bool integral);

    ReportParts parts_;
    QString language_;  // follows the interface language
};

// QT_MESSAGE at WARNING in the journal, from whichever thread emits it: the window's message
// handler, which is in place before the report service exists.
void journal_qt_message(diagnostics::SessionDiagnostics& journal, QtMsgType type, const QMessageLogContext& context,
                        const QString& message) noexcept;

}  // namespace murvane::main
