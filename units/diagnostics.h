#pragma once
// The session journal: every entry of a run goes at once, flushed, to logs/session_<stamp>.log and
// logs/latest.log (each rotating at 8 MiB with 3 backups); logs/fatal.log takes one header per run
// and the native crash dump. Also the journalling of failures (caught ones, uncaught ones on any
// thread), the environment report and the bundle of journal files for problem reports.
#include <QString>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.h"

namespace murvane::diagnostics {

enum class Level { Debug, Info, Warning, Error, Critical };
// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
const char* level_name(Level level);
// The level of a name; INFO for an unknown one.
Level level_from_name(std::string_view name);

// A recent entry as the window's own checks read it back.
struct JournalRecord {
    std::string kind;   // "event" or the level name of a message
    std::string name;   // event name, or the message text
    json_io::Json fields = json_io::Json::object();
    Level level = Level::Info;
};

// One journal file: appended to through an unbuffered descriptor, so an entry is with the
// operating system when write() returns. Before an entry goes to a non-empty file whose size in
// bytes plus the entry's length in characters reaches max_bytes, the file moves to ".1" (".1" to
// ".2", up to `backups`) and a new empty file takes the entry.
class RotatingFile {
public:
    // Opens (creating) the file for appending; OSError when that fails.
    RotatingFile(std::filesystem::path path, std::uint64_t max_bytes, int backups);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Writes text + "\n"; false when the entry was lost (the next one tries again).
    bool write(std::string_view text);
    void flush();
    void close();
    bool is_open() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

private:
    bool open();
    void rotate();
    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    int backups_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

struct JournalLimits {
    std::uint64_t max_bytes = 8388608;
    int backups = 3;
};

// "YYYY-MM-DD HH:MM:SS.mmm" in local time, the milliseconds truncated.
std::string entry_time(std::chrono::system_clock::time_point when);

// The name of the calling thread as entries show it: "MainThread" for the process's first
// thread, else the QThread's object name, else the system thread name, else "Thread-<tid>".
std::string current_thread_name();

// The class name of an exception without namespace (errors::Error kinds by their kind).
std::string exception_type_name(std::exception_ptr error);
// The exception's own message, empty when it has none.
std::string exception_message(std::exception_ptr error);
// "Type: message", the stack where the exception was caught (most recent call first) and the
// nested causes, without trailing white space. Call it where the exception is caught.
std::string format_trace(std::exception_ptr error);

class SessionDiagnostics {
public:
    // Creates logs/ under project_root, deletes latest.log, opens both journal files and
    // fatal.log, arms the crash dump on fatal.log and writes SESSION_START. Raises when the
    // folder or a journal file cannot be made.
    SessionDiagnostics(std::filesystem::path project_root, std::string app_version, JournalLimits limits = {});
    // Releases the files quietly (no entry); close() is the journal's end.
    ~SessionDiagnostics();
    SessionDiagnostics(const SessionDiagnostics&) = delete;
    SessionDiagnostics& operator=(const SessionDiagnostics&) = delete;

    std::filesystem::path project_root;
    std::string app_version;
    std::filesystem::path logs_dir;
    std::filesystem::path session_path;
    std::filesystem::path latest_path;
    std::filesystem::path fatal_path;
    bool closed = false;

    // A named event; fields go through safe_value and are written as sorted JSON.
    void event(const std::string& name, json_io::Json fields = json_io::Json::object(), Level level = Level::Info);
    // Free text, verbatim.
    void message(std::string_view text, Level level = Level::Info);
    // The same by level name ("INFO", "CRITICAL", ...), as the window's report service calls it.
    void message(const std::string& level, const std::string& text);
    // A caught failure: the event `name` at ERROR with the caller's fields plus exception_type and
    // exception (these two win), then the trace as a record of its own at ERROR.
    void exception(const std::string& name, std::exception_ptr error, json_io::Json fields = json_io::Json::object());
    // The same with a trace the caller took where it caught the failure.
    void exception(const std::string& name, std::exception_ptr error, const std::string& trace,
                   json_io::Json fields = json_io::Json::object());
    // Uncaught exceptions reach the journal: std::terminate on any thread, and thread bodies run
    // through run_thread_body / GuardedThread. Earlier handlers still run afterwards.
    void install_exception_hooks();
    // Fourteen lines, each ended by "\n".
    std::string environment_report() const;
    // logs/diagnostics_<stamp>.zip with the journal files, environment.txt, the project and
    // preferences files and the extra files; returns its path.
    std::filesystem::path create_bundle(const std::optional<std::filesystem::path>& project_file = std::nullopt,
                                        const std::optional<std::filesystem::path>& preferences_file = std::nullopt,
                                        const std::vector<std::filesystem::path>& extra_files = {});
    // SESSION_END, crash dump disarmed, files closed; never raises, a second call does nothing.
    void close() noexcept;

    // Lists keep their first 100 items; maps their first 100 entries and "...": "truncated".
    static json_io::Json safe_value(const json_io::Json& value);

    // The most recent entries (at most a few thousand), oldest first.
    const std::deque<JournalRecord>& records() const { return records_; }
    // The recent events of one name, in order.
    std::vector<JournalRecord> events(const std::string& name) const;

    // Writes a prepared entry text at level (used by the hooks).
    void write_entry(Level level, std::string_view text, JournalRecord record);

private:
    void install_faulthandler() noexcept;
    JournalLimits limits_;
    mutable std::recursive_mutex lock_;
    std::vector<std::unique_ptr<RotatingFile>> writers_;
    int fatal_fd_ = -1;
    std::deque<JournalRecord> records_;
};

// Runs a thread body; an exception that escapes it goes to the installed thread hooks
// (UNHANDLED_THREAD_EXCEPTION with its trace, then the earlier hook; by default the text on
// stderr) and the thread then ends normally.
void run_thread_body(const std::function<void()>& body) noexcept;

// What a thread hook receives.
struct ThreadExceptionArgs {
    std::exception_ptr error;
    std::string trace;                  // taken where the body's exception was caught
    std::optional<std::string> thread;  // none when the thread has no name
};
using ThreadHook = std::function<void(const ThreadExceptionArgs&)>;
// Installs hook and returns the one it replaces.
ThreadHook set_thread_exception_hook(ThreadHook hook);

// A QThread whose run() (its body, or the event loop when none is given) goes through
// run_thread_body.
class GuardedThread : public QThread {
public:
    explicit GuardedThread(QObject* parent = nullptr) : QThread(parent) {}
    GuardedThread(std::function<void()> body, QObject* parent = nullptr) : QThread(parent), body_(std::move(body)) {}

protected:
    void run() override;

private:
    std::function<void()> body_;
};

}  // namespace murvane::diagnostics
