/*
 * Keeps the program's visible log and journal, and gathers a problem report as one zip archive.
 * User actions, file selections, Qt messages and stopped errors pass through small logging methods
 * into the session diagnostics object, and a failing journal is kept from disturbing the code that
 * logs. A report starts with a dialog and a target path; the chosen parts are then written or
 * copied into a temporary staging folder, which is zipped only after its manifest is in place. The
 * free helpers settle archive names, script lookup and the graphics driver text, and work only on
 * what they are passed. The two connecting methods hook existing controls to these handlers, so
 * the controls must exist before they are called.
 */
#include "units/report_service.h"
#include "core/local_time.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QMetaEnum>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QSurfaceFormat>
#include <QTextEdit>
#include <QTime>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/profile_manager.h"
#include "core/pynum.h"
#include "core/temp_dir.h"
#include "core/zip_archive.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "gui_base/version.h"
#include "scene/viewport.h"
#include "ui/common_widgets.h"
#include "ui/dialogs.h"
#include "ui/project_files_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using diagnostics::Level;
using i18n::t;
using json_io::Json;

namespace {

// Name of the dynamic property set on a sender once it has been connected, so that a repeated
// audit installation does not log its signals twice.
const char* const kAuditMark = "auditConnected";


// A C string from outside (a message context) as valid UTF-8 text, or null.
Json c_text_or_null(const char* text) {
    if (text == nullptr) return nullptr;
    // The round trip through QString is what makes the text valid: fromUtf8 replaces broken
    // sequences and toStdString encodes the result again.
    return QString::fromUtf8(text).toStdString();
}

const char* message_type_name(QtMsgType type) {
    switch (type) {
        case QtDebugMsg: return "QtDebugMsg";
        case QtInfoMsg: return "QtInfoMsg";
        case QtWarningMsg: return "QtWarningMsg";
        case QtCriticalMsg: return "QtCriticalMsg";
        case QtFatalMsg: return "QtFatalMsg";
    }
    // Reached only for a value outside the five known types, so the journal still gets a readable
    // name.
    return "QtMsgType";
}

// Works byte by byte. The lambda takes unsigned char because tolower is undefined for negative
// values, which bytes above 127 would be where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Text entries of the archive: UTF-8, the bytes as given.
void write_entry(const fs::path& path, std::string_view text) {
    // Binary mode keeps line ends as given; in text mode Windows would turn each "\n" into "\r\n".
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // EIO stands in when the stream failed without setting errno, so the raised error always has a
    // non-zero code.
    if (!out) errors::raise_os_error(errno != 0 ? errno : EIO, path.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // Tested after close, because buffered bytes may reach the disk only then; a full disk can
    // show up here although write itself seemed to succeed.
    if (!out) errors::raise_os_error(errno != 0 ? errno : EIO, path.string());
}

// Creates missing parents too. A folder that already exists is no error, so callers need not test
// first.
void make_dir(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) errors::raise_os_error(ec.value(), path.string());
}

// A path that is missing or cannot be examined counts as not regular, so callers skip it instead
// of failing.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Reads a member as text. A non-object, a missing key and a null all give the empty string, which
// callers treat as absent; values of other types go through py_str.
std::string text_member(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    return qt_text::to_std(qt_text::py_str(*it));
}

}  // namespace

// ---- free helpers ----


QString opengl_report_text(const GlReportSource& source) {
    // Builds the text from callbacks, so it needs no window itself. The order matters: the context
    // is made current before the queries and released after them, and the format line is asked for
    // last.
    QStringList lines;
    struct Row {
        const char* label;
        unsigned int name;
    };
    static constexpr Row rows[] = {
        {"Vendor", GL_VENDOR}, {"Renderer", GL_RENDERER}, {"OpenGL", GL_VERSION}, {"GLSL", GL_SHADING_LANGUAGE_VERSION}};
    try {
        source.make_current();
        for (const Row& row : rows) {
            const unsigned char* value = source.query(row.name);
            // fromUtf8 puts U+FFFD in place of every invalid sequence.
            QString text = value ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString();
            // A null answer and an empty one both read as "unknown", so every row that was queried
            // keeps its line.
            if (text.isEmpty()) text = QStringLiteral("unknown");
            lines << QString::fromLatin1(row.label) + QStringLiteral(": ") + text;
        }
        source.done_current();
    } catch (...) {
        // Rows already added stay. If the third query throws, the text has two value lines
        // followed by the failure line.
        const std::exception_ptr error = std::current_exception();
        lines << QStringLiteral("OpenGL query failed: ") + QString::fromStdString(diagnostics::exception_type_name(error)) +
                     QStringLiteral(": ") + QString::fromStdString(diagnostics::exception_message(error));
    }
    // A separate try, so the format line can still appear when the queries above failed. An empty
    // optional simply adds no line.
    try {
        if (const std::optional<QString> line = source.context_line()) lines << *line;
    } catch (...) {
        lines << QStringLiteral("Context format unavailable: ") +
                     QString::fromStdString(diagnostics::exception_message(std::current_exception()));
    }
    return lines.join(QStringLiteral("\n")) + QStringLiteral("\n");
}

// Makes the chosen name end in .zip without regard to case: "a.ZIP" is returned unchanged,
// "report" becomes "report.zip" and "report.7z" also becomes "report.zip", since an existing
// extension is replaced.
fs::path zip_target(const fs::path& chosen) {
    if (lower(chosen.extension().string()) == ".zip") return chosen;
    fs::path out = chosen;
    out.replace_extension(".zip");
    return out;
}

// Gives a name not yet in `used` and records it there in lower case, so names differing only in
// case do not collide on file systems that ignore it. With "Cube.stl" recorded, "cube.STL" becomes
// "cube_2.STL", and a later "cube.stl" finds both taken and becomes "cube_3.stl". Pass the same
// vector for every file of one folder.
std::string unique_archive_name(const std::string& file_name, std::vector<std::string>& used) {
    const auto taken = [&used](const std::string& name) {
        return std::find(used.begin(), used.end(), lower(name)) != used.end();
    };
    std::string name = file_name;
    const fs::path as_path(file_name);
    const std::string stem = as_path.stem().string();
    const std::string suffix = as_path.extension().string();
    for (int n = 2; taken(name); ++n) name = stem + "_" + std::to_string(n) + suffix;
    used.push_back(lower(name));
    return name;
}

// Finds a profile's script by its bare file name directly under the script root; a folder part in
// the profile is dropped, so "tools\post.py" looks for "post.py". Gives nothing when the name is
// unusable, the root or file cannot be resolved, or the file really lies elsewhere.
std::optional<fs::path> report_script_file(const fs::path& script_root, const std::string& script_file) {
    // Both separators count: a profile written elsewhere may carry either.
    const std::size_t cut = script_file.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? script_file : script_file.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::error_code ec;
    // Both paths are made canonical before they are compared, so links and ".." are resolved and
    // the comparison concerns real locations.
    const fs::path root = fs::canonical(script_root, ec);
    if (ec) return std::nullopt;
    const fs::path candidate = script_root / name;
    const fs::path resolved = fs::canonical(candidate, ec);
    if (ec || !fs::is_regular_file(resolved, ec)) return std::nullopt;
    const fs::path inside = resolved.lexically_relative(root);
    // An empty relative path means there is no common base, and a leading ".." means that the
    // resolved file is outside the root, for example through a link.
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    // The path under the root is returned, not the resolved one, so a linked script keeps the name
    // the profile uses.
    return candidate;
}

// ---- visible log and journal ----

QString ReportService::number_text(double value, bool integral) {
    // With `integral` set, the value is cast to a 64-bit integer and any fraction is dropped, so
    // the caller must pass a value that fits that range.
    return QString::fromStdString(integral ? pynum::str(static_cast<std::int64_t>(value)) : pynum::repr(value));
}

ReportService::ReportService(ReportParts parts, const InterfaceLanguage& language, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
    // The methods below take their text language from language_, which is handed over here
    // together with this object.
    language.keep_copy(language_, this);
}

void ReportService::log_message(const QString& text, const std::string& level) noexcept {
    try {
        // The view gets the time in front of the text, while the journal gets the bare text with
        // its level. Either target may be absent.
        if (parts_.log)
            parts_.log->append(QStringLiteral("[") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                              QStringLiteral("] ") + text);
    } catch (...) {
        // The journal record below still goes out.
    }
    // A try of its own, so that the view and the journal cannot stop each other and nothing leaves
    // this noexcept method.
    try {
        if (parts_.diagnostics) parts_.diagnostics->message(level, text.toStdString());
    } catch (...) {
    }
}

// Without a diagnostics object the event is dropped silently. The fields are moved into the
// journal call.
void ReportService::log_event(const std::string& name, Json fields) noexcept {
    try {
        if (parts_.diagnostics) parts_.diagnostics->event(name, std::move(fields));
    } catch (...) {
        // The journal never stops the caller.
    }
}

void ReportService::report_unhandled(const QString& where, std::exception_ptr error) {
    if (!parts_.diagnostics) return;
    // Called inside the barrier's catch: the trace shows where the error was stopped.
    const std::string trace = diagnostics::format_trace(error);
    // Two records are written: a structured event with place, type and message, then the trace as
    // a plain message. Both are critical.
    parts_.diagnostics->event("UNHANDLED_EXCEPTION",
                                  {{"where", where.toStdString()},
                                   {"error", qt_support::describe(error).toStdString()},
                                   {"exception_type", diagnostics::exception_type_name(error)},
                                   {"exception", diagnostics::exception_message(error)}},
                                  diagnostics::Level::Critical);
    parts_.diagnostics->message(trace, diagnostics::Level::Critical);
}

// Passes the message on only when there is a journal; the free function below does the work and
// can also be used without this service.
void ReportService::handle_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) noexcept {
    if (parts_.diagnostics) journal_qt_message(*parts_.diagnostics, type, context, message);
}

void journal_qt_message(diagnostics::SessionDiagnostics& journal, QtMsgType type, const QMessageLogContext& context,
                        const QString& message) noexcept {
    // A message raised while this thread is already writing one is dropped rather than looping.
    thread_local bool busy = false;
    // The flag is per thread, so messages from other threads are still recorded while this one is
    // writing.
    if (busy) return;
    busy = true;
    try {
        // The record's level is always Warning; Qt's own severity is kept in message_type. A line
        // number of 0 is written as null when the file is unknown too, but stays 0 when a file is
        // given.
        journal.event("QT_MESSAGE",
                      {{"message_type", message_type_name(type)},
                       {"message", message.toStdString()},
                       {"file", c_text_or_null(context.file)},
                       {"line", context.file != nullptr || context.line != 0 ? Json(context.line) : Json(nullptr)},
                       {"function", c_text_or_null(context.function)},
                       {"category", c_text_or_null(context.category)}},
                      Level::Warning);
    } catch (...) {
    }
    // Reached after a failure as well, because the catch above swallows it. Leaving the flag set
    // would silence this thread's Qt messages for good.
    busy = false;
}

// ---- action audit ----

void ReportService::install_action_audit() {
    // Counts the controls connected by this call only. If a first call connects 40 and a later one
    // finds 2 new actions, the later record says 2.
    std::int64_t controls = 0;
    // The search goes through the whole object tree below the window. Actions created afterwards
    // are audited only if the method runs again.
    for (QAction* action : parts_.window.findChildren<QAction*>()) {
        if (action->property(kAuditMark).toBool()) continue;
        action->setProperty(kAuditMark, true);
        // triggered fires on activation, not when code calls setChecked, so state changes made by
        // the program are not logged as user actions. The captured action is the sender, so the
        // connection ends with it.
        connect(action, &QAction::triggered, this, qt_support::guarded("audit_action", [this, action](bool checked) {
                    log_event("UI_ACTION", {{"text", qt_text::to_std(action->text())},
                                            {"object_name", qt_text::to_std(action->objectName())},
                                            {"checked", checked},
                                            {"shortcut", qt_text::to_std(action->shortcut().toString(
                                                             QKeySequence::PortableText))}});
                }));
        ++controls;
    }
    // The file list reports its selection through its own signal and is therefore connected
    // separately, under the same mark.
    if (parts_.project_files && !parts_.project_files->property(kAuditMark).toBool()) {
        ui::ProjectFilesDock* list = parts_.project_files;
        list->setProperty(kAuditMark, true);
        connect(list, &ui::ProjectFilesDock::selection_changed, this,
                qt_support::guarded("audit_selection", [this](const QStringList& rows) {
                    Json selected = Json::array();
                    for (const QString& value : rows) selected.push_back(qt_text::to_std(value));
                    log_event("PROJECT_SELECTION", {{"selected", std::move(selected)}});
                }));
        ++controls;
    }
    log_event("ACTION_AUDIT_INSTALLED", {{"controls", controls}, {"mode", "concise"}});
}

// ---- log toolbar ----

void ReportService::open_current_log() {
    const QString path = qt_text::from_std(parts_.diagnostics->latest_path.string());
    // Written first, so it is the file's last record when the file opens.
    log_event("OPEN_LOG", {{"path", qt_text::to_std(path)}});
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void ReportService::copy_current_log_path() {
    const QString path = qt_text::from_std(parts_.diagnostics->latest_path.string());
    QGuiApplication::clipboard()->setText(path);
    // The translated text carries a {path} placeholder, which is filled in only after the lookup.
    parts_.show_status(t(language_, QStringLiteral("report_path_copied")).replace(QStringLiteral("{path}"), path));
    log_event("COPY_LOG_PATH", {{"path", qt_text::to_std(path)}});
}

// ---- graphics driver report ----

QString ReportService::opengl_report() {
    // The callbacks capture this local pointer. They are used only during the opengl_report_text
    // call below, and a missing view is turned into text, not into a failure of the report.
    Viewport* viewport = parts_.viewport;
    GlReportSource source;
    source.make_current = [viewport] {
        if (!viewport) throw errors::RuntimeError("the window has no 3D view");
        viewport->makeCurrent();
        // Checked here so that a view without a working context gives a clear failure line before
        // any query is tried.
        if (!QOpenGLContext::currentContext()) throw errors::RuntimeError("no current OpenGL context");
    };
    source.query = [](unsigned int name) -> const unsigned char* {
        QOpenGLContext* context = QOpenGLContext::currentContext();
        QOpenGLFunctions* functions = context ? context->functions() : nullptr;
        if (!functions) throw errors::RuntimeError("OpenGL functions unavailable");
        return functions->glGetString(name);
    };
    // Needs no null test: opengl_report_text calls it only after make_current returned, and that
    // throws when there is no view.
    source.done_current = [viewport] { viewport->doneCurrent(); };
    source.context_line = [viewport]() -> std::optional<QString> {
        QOpenGLContext* context = viewport ? viewport->context() : nullptr;
        if (!context) return std::nullopt;
        const QSurfaceFormat format = context->format();
        const QSurfaceFormat::OpenGLContextProfile profile = format.profile();
        const char* key = QMetaEnum::fromType<QSurfaceFormat::OpenGLContextProfile>().valueToKey(profile);
        // valueToKey gives null for a value the enum does not name; the number is printed instead.
        const QString name = key ? QString::fromLatin1(key) : QString::fromStdString(pynum::str(static_cast<int>(profile)));
        return QStringLiteral("Context format: ") + QString::fromStdString(pynum::str(format.majorVersion())) +
               QStringLiteral(".") + QString::fromStdString(pynum::str(format.minorVersion())) + QStringLiteral(" profile=") +
               name;
    };
    // Catches what the inner handlers let through, so callers get text even when building the
    // report itself fails.
    try {
        return opengl_report_text(source);
    } catch (...) {
        return QStringLiteral("OpenGL query failed: ") +
               QString::fromStdString(diagnostics::exception_message(std::current_exception())) + QStringLiteral("\n");
    }
}

// ---- snapshots ----

Json ReportService::active_profile_snapshot() {
    // Holds one member per category, with the selected name and either the loaded data or the
    // error text.
    Json out = Json::object();
    for (const char* category : {"printer", "nozzle", "material", "process", "postprocessor"}) {
        const QString key = QString::fromLatin1(category);
        ui::FullClickComboBox* combo = parts_.profile_bar ? parts_.profile_bar->controls.value(key) : nullptr;
        // A missing combo box ends the whole snapshot, unlike a profile that fails to load.
        if (!combo) throw errors::KeyError(std::string("'") + category + "'");
        const std::string name = qt_text::to_std(combo->currentText());
        Json member{{"selected", name}};
        try {
            member["data"] = parts_.manager->load(category, name);
        } catch (...) {
            // A load failure is recorded for this category and the loop goes on, so one broken
            // profile does not hide the others.
            member["error"] = diagnostics::exception_message(std::current_exception());
        }
        out[category] = std::move(member);
    }
    return out;
}

Json ReportService::history_snapshot() {
    return parts_.sources.history_rows();
}

// ---- problem report ----

void ReportService::create_diagnostic_bundle() {
    const QString& lang = language_;
    ui::IssueReportDialog dialog(&parts_.window);
    // Cancelling here or in the file dialog below returns before anything is written.
    if (dialog.exec() != QDialog::Accepted) return;
    const ReportOptions options = dialog.selected();
    const QString description = dialog.description->toPlainText();
    // The local time down to the second keeps proposals made at different times apart.
    const QString proposed = QDir::home().filePath(QString::fromStdString("Ostrevin_problem_" + local_time::now_text("%Y%m%d_%H%M%S") + ".zip"));
    const QString chosen = QFileDialog::getSaveFileName(&parts_.window, t(lang, QStringLiteral("save_diagnostic_archive")), proposed,
                                                        QStringLiteral("ZIP (*.zip)"));
    if (chosen.isEmpty()) return;
    write_diagnostic_bundle(fs::path(qt_text::to_std(chosen)), description, options);
}

// Collects the chosen parts in a staging folder, then writes the archive. Errors while gathering
// or zipping end in the catch at the bottom, which reports them to the user, so the caller learns
// nothing from a return value.
void ReportService::write_diagnostic_bundle(const fs::path& chosen, const QString& description,
                                            const ReportOptions& options) {
    const QString& lang = language_;
    std::error_code absolute_ec;
    const fs::path target = fs::absolute(zip_target(chosen), absolute_ec);
    // Linear search by key; the first match decides, and an option that is not listed counts as
    // off.
    const auto on = [&options](const char* key) {
        for (const auto& [name, include] : options)
            if (name == key) return include;
        return false;
    };
    try {
        // Private to this user and removed on every road out of this block.
        temp_dir::TempDir staging = temp_dir::TempDir::create(fs::path(qt_text::to_std(QDir::tempPath())), "slicer_report_");
        const fs::path root = staging.path();
        const auto copy_into = [](const fs::path& source, const fs::path& folder, const std::string& name) {
            atomic_file::copy_with_times(source, folder / name);
        };

        const QString trimmed = description.trimmed();
        const std::string created = local_time::now_text("%Y-%m-%dT%H:%M:%S");
        // Written whatever the options are. A description of only white space is replaced by the
        // translated "not specified" text.
        write_entry(root / "report.txt",
                    "Murvane problem report\nVersion: " + std::string(version::APP_VERSION) + "\nCreated: " + created +
                        "\n\nUSER DESCRIPTION\n" +
                        qt_text::to_std(trimmed.isEmpty() ? t(lang, QStringLiteral("not_specified")) : trimmed) + "\n");

        if (on("system")) {
            make_dir(root / "system");
            write_entry(root / "system" / "environment.txt",
                        parts_.diagnostics->environment_report() + "\n" + qt_text::to_std(opengl_report()));
        }

        if (on("logs")) {
            const fs::path logs = root / "logs";
            make_dir(logs);
            const fs::path journal_dir = parts_.diagnostics->logs_dir;
            std::vector<fs::path> journal_files;
            std::error_code ec;
            for (fs::directory_iterator it(journal_dir, ec), end; !ec && it != end; it.increment(ec)) {
                const fs::path& path = it->path();
                if (path.extension() == ".log" && is_regular(path)) journal_files.push_back(path);
            }
            // The loop ends both at the last entry and on an error, so the code is tested
            // afterwards; an unreadable log folder fails the report instead of giving a partial
            // list.
            if (ec) errors::raise_os_error(ec.value(), journal_dir.string());
            // Directory iteration has no defined order; sorting makes the copying order
            // repeatable.
            std::sort(journal_files.begin(), journal_files.end());
            for (const fs::path& path : journal_files) copy_into(path, logs, path.filename().string());
            // These fixed names are looked up below the user data root, apart from the journal's
            // own folder. Those that do not exist are skipped.
            for (const char* name : {"launcher.log", "fatal_native.log", "bootstrap_error.log"}) {
                const fs::path path = parts_.user_data_root / "logs" / name;
                if (is_regular(path)) copy_into(path, logs, name);
            }
        }

        // Fetched even when "project" is off, because the "models" part below reads its file list
        // from it.
        const Json document = parts_.sources.project_data();
        if (on("project")) {
            make_dir(root / "project");
            write_entry(root / "project" / "project_snapshot.json", json_io::dumps_pretty(document));
        }

        if (on("profiles")) {
            make_dir(root / "profiles");
            write_entry(root / "profiles" / "active_profiles.json", json_io::dumps_pretty(active_profile_snapshot()));
            const fs::path& preferences = parts_.preferences_path;
            if (!preferences.empty() && is_regular(preferences))
                copy_into(preferences, root / "profiles", preferences.filename().string());
        }

        if (on("gcode")) {
            const std::optional<fs::path> gcode = parts_.sources.last_gcode_path();
            // The folder is made only when there is a file for it, so a session without G-code
            // leaves no trace of this part.
            if (gcode && is_regular(*gcode)) {
                make_dir(root / "gcode");
                copy_into(*gcode, root / "gcode", gcode->filename().string());
            }
        }

        if (on("postprocessor")) {
            const Json snapshot = active_profile_snapshot();
            // If the profile failed to load, this member still carries the selected name and the
            // error, and profile.json is written with them.
            Json member = snapshot.contains("postprocessor") ? snapshot["postprocessor"] : Json::object();
            make_dir(root / "postprocessor");
            write_entry(root / "postprocessor" / "profile.json", json_io::dumps_pretty(member));
            // Falls back to an empty object when there is no loaded data; script_file then reads
            // as empty and no script is copied.
            const Json data = member.is_object() && member.contains("data") && member["data"].is_object() ? member["data"]
                                                                                                            : Json::object();
            const std::string script_file = text_member(data, "script_file");
            if (!script_file.empty()) {
                if (const auto script = report_script_file(parts_.manager->script_root(), script_file))
                    copy_into(*script, root / "postprocessor", script->filename().string());
            }
        }

        if (on("screenshot")) {
            make_dir(root / "screenshot");
            const fs::path png = root / "screenshot" / "scene.png";
            const bool saved = parts_.viewport &&
                               parts_.viewport->grab().toImage().save(qt_text::from_std(png.string()), "PNG");
            // A missing view and a failed save are handled alike: a partly written image is
            // removed and a text note takes its place. The error code is ignored because there may
            // be no image to remove.
            if (!saved) {
                std::error_code ec;
                fs::remove(png, ec);
                write_entry(root / "screenshot" / "screenshot_error.txt",
                            qt_text::to_std(t(lang, QStringLiteral("screenshot_save_failed"))));
            }
        }

        if (on("history")) {
            make_dir(root / "history");
            write_entry(root / "history" / "recent_actions.json", json_io::dumps_pretty(history_snapshot()));
        }

        if (on("models")) {
            const fs::path models = root / "models";
            make_dir(models);
            // Shared by the whole loop. Models from different folders land in one folder, so two
            // files both called "part.stl" become "part.stl" and "part_2.stl".
            std::vector<std::string> used;
            const Json& files = document.contains("files") && document["files"].is_array() ? document["files"] : Json::array();
            for (const Json& record : files) {
                fs::path source(text_member(record, "path"));
                // Relative entries are joined to the folder of the project file: "parts/a.stl" in
                // a project saved in /work is read from /work/parts/a.stl.
                if (text_member(record, "path_type") == "relative" && parts_.sources.project_file_path())
                    source = parts_.sources.project_file_path()->parent_path() / source;
                // Entries without a path and files that are gone are skipped, so one missing model
                // does not fail the report.
                if (source.empty() || !is_regular(source)) continue;
                copy_into(source, models, unique_archive_name(source.filename().string(), used));
            }
        }

        // Records what was asked for, not what was found: "gcode" is true even when there was no
        // G-code file to copy.
        Json included = Json::object();
        for (const auto& [name, include] : options) included[name] = include;
        write_entry(root / "manifest.json", json_io::dumps_pretty(Json{{"format", "ostrevin-problem-report"},
                                                                       {"format_version", 1},
                                                                       {"app_version", version::APP_VERSION},
                                                                       {"created_at", local_time::now_text("%Y-%m-%dT%H:%M:%S")},
                                                                       {"included", included}}));

        // Listed after the manifest is written so that it is included too. Names are relative to
        // the staging root with forward slashes, such as "models/part_2.stl", and only regular
        // files are listed.
        std::vector<zip_archive::ZipFileEntry> entries;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec)) entries.push_back({it->path().lexically_relative(root).generic_string(), it->path()});
        if (ec) errors::raise_os_error(ec.value(), root.string());
        if (target.has_parent_path()) make_dir(target.parent_path());
        zip_archive::write_archive_from_files(target, entries);
        // Must follow the archive call, since the entries point at files in the staging folder.
        staging.close();

        const QString path_text = qt_text::from_std(target.string());
        QGuiApplication::clipboard()->setText(path_text);
        // A size that cannot be read is logged as null; the archive exists by then, so the report
        // still counts as created.
        std::error_code size_ec;
        const auto size = fs::file_size(target, size_ec);
        log_event("PROBLEM_REPORT_CREATED",
                  {{"path", target.string()}, {"included", included}, {"size", size_ec ? Json(nullptr) : Json(size)}});
        QMessageBox::information(&parts_.window, t(lang, QStringLiteral("report_problem")),
                                 t(lang, QStringLiteral("report_created_full")).replace(QStringLiteral("{path}"), path_text));
    } catch (...) {
        // Kept in a variable so that the journal and the message to the user describe the same
        // error.
        const std::exception_ptr error = std::current_exception();
        // A journal that fails here must not keep the user from seeing the original error below.
        try {
            if (parts_.diagnostics) parts_.diagnostics->exception("PROBLEM_REPORT_FAILED", error);
        } catch (...) {
        }
        parts_.show_error(t(lang, QStringLiteral("report_problem")),
                     QString::fromStdString(diagnostics::exception_message(error)));
    }
}

void ReportService::connect_log_toolbar() {
    using qt_support::guarded;
    // Connects one button to one member function and skips buttons that are absent. Nothing marks
    // a button as connected, so a second call of this method would run each handler twice per
    // click.
    const auto command = [this](QPushButton* button, const char* where, void (ReportService::*handler)()) {
        if (button) connect(button, &QPushButton::clicked, this, guarded(where, [this, handler] { (this->*handler)(); }));
    };
    command(parts_.open_log_button, "open_current_log", &ReportService::open_current_log);
    command(parts_.copy_log_path_button, "copy_current_log_path", &ReportService::copy_current_log_path);
    command(parts_.diagnostic_bundle_button, "create_diagnostic_bundle", &ReportService::create_diagnostic_bundle);
    // The visible log only; the journal file keeps every line.
    if (parts_.clear_log_view_button)
        connect(parts_.clear_log_view_button, &QPushButton::clicked, this, guarded("clear_log_view", [this] {
                    // Tested at the click, because the connection is made whether or not there is
                    // a log view.
                    if (parts_.log) parts_.log->clear();
                }));
}

}  // namespace murvane::main
