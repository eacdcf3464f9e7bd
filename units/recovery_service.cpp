/*
 * Keeps unsaved work recoverable with two files: a session marker holding the process id, and a
 * timed snapshot of the project. start_session judges the marker left by the previous run before
 * it writes its own, and offer_crash_recovery relies on that verdict, so it has to come later. In
 * between, a timer writes snapshots built by the project serializer, and each finished project
 * write removes the snapshot. The marker also settles ownership: while it names another live
 * instance of the program, the methods here leave both files alone.
 */
#include "units/recovery_service.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "units/project_controller.h"
#include "document/project_document.h"
#include "units/slice_controller.h"
#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/local_time.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "gui_base/version.h"
#include "units/project_serializer.h"
#include "ui/project_workspace.h"
#include "ui/settings_dock.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using json_io::Json;

namespace {

// Reads up to the first zero byte, which for text means the whole file. Files in /proc report a
// size of 0, so reading goes by content and not by size. A file that cannot be opened gives empty
// text.
std::string read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::getline(in, text, '\0');
    return text;
}

// Follows the exe link of a /proc folder. Empty text means the link could not be read, for example
// for lack of permission; is_other_live_instance then compares command names.
std::string executable_of(const std::string& proc) {
    std::error_code ec;
    std::string target = fs::read_symlink(proc + "/exe", ec).string();
    if (ec) return {};
    const std::string deleted = " (deleted)";  // the file was replaced while the process runs
    // "/usr/bin/app (deleted)" becomes "/usr/bin/app", so an instance started before the file was
    // replaced still matches one started after.
    if (target.size() > deleted.size() && target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return target;
}

// The kernel ends this name with a newline, which is stripped here, and cuts it to 15 characters,
// so it is a weaker proof than the executable's path.
std::string command_of(const std::string& proc) {
    std::string name = read_small_file(proc + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    return name;
}

// Removes a file; a missing one is no error. The error text otherwise.
std::optional<std::string> remove_quietly(const fs::path& path) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    fs::remove(path, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return std::nullopt;
    return errors::os_error_text(ec.value(), path.string());
}

// Resolves links and relative parts before comparing, so two spellings of one file count as equal.
// weakly_canonical also takes a path whose last parts do not exist.
bool same_file_path(const QString& entry, const fs::path& file) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(fs::absolute(fs::path(qt_text::to_std(entry)), ec), ec);
    const fs::path b = fs::weakly_canonical(fs::absolute(file, ec), ec);
    return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

// Tells whether pid is a running process of this same program. Being alive is not enough, because
// the system may have given the number of an ended run to an unrelated process; the executable or
// the command name has to match too.
bool is_other_live_instance(long long pid) {
    // For kill, zero and negative numbers mean process groups, and a number above INT_MAX would be
    // cut to a different pid. The own pid is by definition not another instance.
    if (pid <= 0 || pid > INT_MAX || pid == static_cast<long long>(::getpid())) return false;
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it
    // exists but may not be signalled, so it goes on to the checks below.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    // A zombie has ended; only its exit status is left to collect.
    const std::string stat = read_small_file(proc + "/stat");
    // The line reads like "42 (name) S 1 ...". The name may itself hold spaces and brackets, so
    // the last ')' is the one that closes it, and the state letter stands two places further on.
    // For "42 (a) b) S 1" that gives S.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') return false;
    const std::string mine = executable_of("/proc/self");
    const std::string theirs = executable_of(proc);
    // The paths decide only when both are known; if either is missing, the command names below do,
    // and an empty name matches nothing.
    if (!mine.empty() && !theirs.empty()) return mine == theirs;
    const std::string my_name = command_of("/proc/self");
    return !my_name.empty() && my_name == command_of(proc);
}

bool marker_held_by_other_instance(const fs::path& marker) {
    std::error_code ec;
    if (marker.empty() || !fs::exists(marker, ec)) return false;
    try {
        const Json data = json_io::load_file(marker);
        const auto pid = data.is_object() ? data.find("pid") : data.end();
        // A marker without a whole-number pid belongs to nobody, so it does not block this
        // instance.
        if (!data.is_object() || pid == data.end() || !pid->is_number_integer()) return false;
        return is_other_live_instance(pid->get<long long>());
    } catch (...) {
        return false;  // an unreadable marker is an old one
    }
}

// True for a marker left by a process that has ended, and also for one that cannot be read. A
// marker with the own pid counts as unclean too, so this must be asked before the session writes
// its own.
bool session_marker_unclean(const fs::path& marker) {
    std::error_code ec;
    return !marker.empty() && fs::exists(marker, ec) && !marker_held_by_other_instance(marker);
}

RecoveryService::RecoveryService(const RecoveryParts& parts, ProjectDocument& document, QObject* parent)
    : QObject(parent), p_(parts), doc_(document) {
    // Only created here, with this object as its parent and owner; start_snapshot_timer sets it
    // going.
    recovery_timer = new QTimer(this);
    QObject::connect(recovery_timer, &QTimer::timeout, this,
                     qt_support::guarded("write_recovery_snapshot", [this] { write_recovery_snapshot(); }));
}

bool RecoveryService::files_held_by_other_instance() const {
    // Reads the marker from disk on every call, so a change of owner during the session is
    // noticed.
    return marker_held_by_other_instance(p_.session_marker_path);
}

void RecoveryService::start_session() {
    // Has to come first: start_session_marker replaces the old marker, and with it the trace of
    // how the previous run ended.
    previous_session_unclean_ = session_marker_unclean(p_.session_marker_path);
    start_session_marker();
}

void RecoveryService::start_session_marker() {
    try {
        // With the marker left to the other instance, this session has none, and its snapshots and
        // clean-ups are held back as long as that instance runs.
        if (files_held_by_other_instance()) return;
        fs::create_directories(p_.recovery_dir);
        // The pid must be stored as a whole number, or marker_held_by_other_instance would take
        // the marker for an unowned one.
        const Json marker{{"version", version::APP_VERSION},
                          {"pid", static_cast<std::int64_t>(::getpid())},
                          {"started_at", local_time::now_text("%Y-%m-%dT%H:%M:%S")}};
        atomic_file::write_text(p_.session_marker_path, json_io::dumps_pretty(marker));
    } catch (...) {
        // The session runs without a marker of its own.
    }
}

void RecoveryService::clear_recovery_state() {
    // Another running instance owns the files: they are its to remove.
    if (files_held_by_other_instance()) return;
    // Each file has its own try, so trouble with one does not keep the other. The marker goes
    // first: if the program stops between the two, the next start finds no marker and does not
    // offer the leftover snapshot.
    for (const fs::path* path : {&p_.session_marker_path, &p_.recovery_path}) {
        try {
            if (const auto failure = remove_quietly(*path))
                p_.shell.log_message(QStringLiteral("Recovery cleanup failed: ") +
                    i18n::runtime_text(p_.shell.language.current(), qt_text::from_std(*failure)));
        } catch (...) {
        }
    }
}

// Removes the snapshot alone. The marker stays, because the session goes on and a later crash must
// still be seen.
void RecoveryService::clear_recovery_snapshot() {
    try {
        if (files_held_by_other_instance()) return;
        if (const auto failure = remove_quietly(p_.recovery_path))
            p_.shell.log_message(QStringLiteral("Recovery cleanup failed: ") +
                i18n::runtime_text(p_.shell.language.current(), qt_text::from_std(*failure)));
    } catch (...) {
    }
}

// Until this has been called, a project write leaves the snapshot in place, and it could be
// offered later although the work is saved.
void RecoveryService::connect_serializer() {
    QObject::connect(&p_.serializer, &ProjectSerializer::project_written, this,
                     qt_support::guarded("clear_recovery_snapshot", [this] { clear_recovery_snapshot(); }));
}

void RecoveryService::update_recovery_timer_interval(std::optional<int> /*value*/) {
    QTimer* timer = recovery_timer;
    if (!timer || !p_.settings) return;
    // Keeps the interval between 5 and 60 minutes whatever the dock says: 0 becomes 5, or 300000
    // ms, and 90 becomes 60, or 3600000 ms.
    const int minutes = std::clamp(p_.settings->limits().recovery_interval_min, 5, 60);
    timer->setInterval(minutes * 60 * 1000);
    // A running timer counts the new interval from now.
    if (timer->isActive()) timer->start();
}

void RecoveryService::start_snapshot_timer() {
    // The interval comes before the start, because a new QTimer has an interval of 0 and would
    // fire on every pass of the event loop.
    update_recovery_timer_interval();
    recovery_timer->start();
}

bool RecoveryService::write_recovery_snapshot() {
    // With no files there is nothing to recover. An earlier snapshot is left as it is, not
    // replaced by an empty one.
    if (doc_.file_count() == 0) return false;
    if (files_held_by_other_instance()) return false;
    try {
        fs::create_directories(p_.recovery_dir);
        Json document = p_.serializer.collect_project_data(p_.project.project_file_path());
        const std::string gcode = p_.slice.last_gcode_path() ? p_.slice.last_gcode_path()->string() : std::string();
        // Added on top of the normal project layout, so open_project can read the snapshot like a
        // project file. A project never saved stores empty text as its original path, which
        // offer_crash_recovery reads as having no file.
        document["_recovery"] = Json{{"version", version::APP_VERSION},
                                     {"created_at", local_time::now_text("%Y-%m-%dT%H:%M:%S")},
                                     {"original_project_path",
                                      p_.project.project_file_path() ? p_.project.project_file_path()->string() : std::string()},
                                     {"last_gcode_path", gcode}};
        atomic_file::write_text(p_.recovery_path, json_io::dumps_pretty(document));
        const QString path = qt_text::from_std(p_.recovery_path.string());
        p_.shell.log_event("RECOVERY_SNAPSHOT_WRITTEN", {{"path", p_.recovery_path.string()}});
        p_.shell.log_message(t(p_.shell.language.current(), QStringLiteral("recovery_file")).replace(QStringLiteral("{path}"), path));
        return true;
    } catch (...) {
        // Only logged: this runs from the timer, and the next timeout tries again.
        p_.shell.log_message(QStringLiteral("Recovery autosave failed: ") +
                               qt_text::from_std(diagnostics::exception_message(std::current_exception())));
        return false;
    }
}

void RecoveryService::offer_crash_recovery() {
    std::error_code ec;
    // The flag is set by start_session; without that call nothing is ever offered.
    if (!previous_session_unclean_ || !fs::exists(p_.recovery_path, ec)) return;
    // A marker of another running instance is no unclean exit: its snapshot is its own.
    if (files_held_by_other_instance()) return;
    const QString& lang = p_.shell.language.current();
    const QString title = t(lang, QStringLiteral("recovery_title"));
    QMessageBox box(p_.shell.dialog_parent);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(title);
    box.setText(t(lang, QStringLiteral("recovery_question")));
    QPushButton* open_button = box.addButton(t(lang, QStringLiteral("open")), QMessageBox::AcceptRole);
    QPushButton* delete_button = box.addButton(t(lang, QStringLiteral("recovery_delete")), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(open_button);
    box.exec();
    // Cancel, or closing the box, matches neither branch below, and the snapshot stays on disk.
    const QAbstractButton* clicked = box.clickedButton();

    if (clicked == open_button) {
        try {
            QString home;
            // A file that cannot be read (no regular file, too large) says why; only text that
            // does not parse is called damaged.
            const std::string bytes = atomic_file::read_bytes(p_.recovery_path);
            try {
                const Json snapshot = json_io::loads(bytes);
                // A snapshot without the block, or with a null one, still opens, only without an
                // original path. A block of another type throws and is reported as a damaged file.
                Json block = snapshot.is_object() && snapshot.contains("_recovery") ? snapshot["_recovery"] : Json::object();
                if (block.is_null()) block = Json::object();
                if (!block.is_object()) throw errors::TypeError("_recovery is not an object");
                const auto original = block.find("original_project_path");
                if (original != block.end() && !original->is_null()) home = qt_text::py_str(*original);
            } catch (const std::exception&) {
                // The parser's own words mean nothing to the operator: say which file is damaged.
                p_.shell.show_error(title, qt_text::fill(t(lang, QStringLiteral("recovery_unreadable")),
                                                  {{"path", qt_text::from_std(p_.recovery_path.string())}}));
                return;
            }
            const QString recovery_text = qt_text::from_std(p_.recovery_path.string());
            // Only a project that opened is attached to its own file: attaching a half-loaded
            // window would let the next save overwrite that project.
            if (!p_.project.open_project(recovery_text)) return;
            // open_project was given the snapshot's path. The project now gets its original path
            // back, or none if it never had one, so the next save does not go to the recovery
            // file.
            if (home.isEmpty()) p_.project.set_project_file_path(std::nullopt);
            else p_.project.set_project_file_path(fs::path(qt_text::to_std(home)));
            // The recovered work is in no project file yet.
            doc_.forget_saved_revision();
            QStringList recent = p_.project.recent_projects();
            // Takes out the snapshot however its path is spelled: it is a working file and not a
            // project of the user.
            recent.removeIf([this](const QString& entry) { return same_file_path(entry, p_.recovery_path); });
            p_.project.set_recent_projects(recent);
            // The start page keeps its own stored list: the snapshot leaves it too.
            if (ui::ProjectWorkspaceWidget* page = p_.project_workspace) {
                page->set_paths(p_.project.recent_projects());
                page->save_history();
            }
            p_.shell.log_event("RECOVERY_OPENED",
                                 {{"recovery_file", p_.recovery_path.string()}, {"original_project", qt_text::to_std(home)}});
            p_.shell.show_status(title);
        } catch (...) {
            p_.shell.show_error(title, qt_text::from_std(diagnostics::exception_message(std::current_exception())));
        }
    } else if (clicked == delete_button) {
        // A file that is already gone counts as removed; another failure is logged and shows no
        // further box.
        if (const auto failure = remove_quietly(p_.recovery_path))
            p_.shell.log_message(QStringLiteral("Recovery discard failed: ") +
                i18n::runtime_text(p_.shell.language.current(), qt_text::from_std(*failure)));
        p_.shell.log_event("RECOVERY_DISCARDED", Json::object());
    }
}

}  // namespace murvane::main
