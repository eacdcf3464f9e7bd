/*
 * Keeps a session journal in two rotating log files and a list of recent records, reports uncaught
 * exceptions and crashes, and packs the logs into a diagnostics archive. Events, messages and
 * exceptions end in write_entry, which formats one entry under lock_ and gives it to each writer;
 * once close has run, entries are dropped. The terminate and thread hooks reach a journal through
 * a process-wide list of installations guarded by hooks_mutex. The destructor clears the journal's
 * pointer in that list, because the hooks themselves stay installed.
 */
#include "units/diagnostics.h"
#include "core/local_time.h"

#include <GL/glu.h>
#include <QCoreApplication>
#include <geos_c.h>
#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <typeinfo>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/crash_dump.h"
#include "core/errors.h"
#include "core/zip_archive.h"
#include "gui_base/version.h"

namespace fs = std::filesystem;

namespace murvane::diagnostics {
namespace {

constexpr std::size_t kRecentRecords = 5000;
constexpr std::size_t kSafeItems = 100;

// Counts the bytes that start a character: UTF-8 continuation bytes have the form 10xxxxxx and are
// skipped, so a two-byte letter counts as one.
std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}



std::string entry_time() { return diagnostics::entry_time(std::chrono::system_clock::now()); }

std::string padded_level(Level level) {
    std::string name = level_name(level);
    // Eight is the length of CRITICAL, the longest level name; INFO gets four spaces, so the
    // columns after it line up.
    if (name.size() < 8) name.append(8 - name.size(), ' ');
    return name;
}

std::string strip_trailing_space(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t' || text.back() == '\f' || text.back() == '\v'))
        text.pop_back();
    return text;
}

std::string demangle(const char* name) {
    int status = 0;
    // The result is allocated with malloc and belongs to the caller, hence the free below. A name
    // that cannot be demangled is returned as it came.
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !out) return name;
    std::string text(out);
    std::free(out);
    return text;
}

// "murvane::zip_archive::BadZipFile" -> "BadZipFile"; namespaces inside template arguments stay.
std::string without_namespace(const std::string& name) {
    // start moves past a "::" found outside brackets, so "a::B<c::D>" gives "B<c::D>". Parentheses
    // count as well, which lets "(anonymous namespace)::X" become "X".
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(') ++depth;
        else if (c == '>' || c == ')') --depth;
        else if (depth == 0 && c == ':' && name[i + 1] == ':') start = i + 2;
    }
    return name.substr(start);
}

// One backtrace frame as "function+offset (binary)" where the symbol is known.
std::string describe_frame(const char* symbol) {
    std::string text(symbol);
    const auto open = text.find('(');
    const auto plus = text.find('+', open == std::string::npos ? 0 : open);
    const auto close = text.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || close == std::string::npos || plus < open + 1 ||
        close < plus)
        return text;
    // For "./app(_Z3foov+0x1a) [0x5581]" the mangled part is "_Z3foov" and the result "foo()+0x1a
    // (./app)". A frame such as "./app(+0x1a) [0x5581]" has no name and is returned unchanged,
    // address included.
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    if (mangled.empty()) return text;
    return demangle(mangled.c_str()) + text.substr(plus, close - plus) + " (" + text.substr(0, open) + ")";
}

std::string executable_path() {
    // A failure gives an empty string here, whereas platform_text and working_directory throw,
    // which would end the journal's constructor.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string platform_text() {
    struct utsname name {};
    if (::uname(&name) != 0) throw errors::OSError(errors::os_error_text(errno, ""));
    return std::string(name.sysname) + " " + name.release + " " + name.version;
}

std::string machine_text() {
    struct utsname name {};
    if (::uname(&name) != 0) throw errors::OSError(errors::os_error_text(errno, ""));
    return name.machine;
}

std::string processor_text() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 is a starts-with test. The first matching line decides, and a
        // system whose cpuinfo has no such line gives an empty string.
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        return first == std::string::npos ? std::string() : strip_trailing_space(value.substr(first));
    }
    return std::string();
}

std::string working_directory() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) throw errors::OSError(errors::os_error_text(ec.value(), ""));
    return cwd.string();
}

std::string error_text(const std::exception& error) {
    if (const auto* known = dynamic_cast<const errors::Error*>(&error)) return known->what();
    return error.what();
}

// The whole content of a file; OSError on any failure to open or read it.
std::string read_whole_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw errors::OSError(errors::os_error_text(errno, path.string()));
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // A signal can interrupt the read before any data arrives; that is no error, so the read
        // is repeated. Zero means end of file and leads to the return below.
        if (n < 0 && errno == EINTR) continue;
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        if (n < 0) throw errors::OSError(errors::os_error_text(err, path.string()));
        return data;
    }
}

// "<label>: <version>", "<label>: unknown" or "<label>: unavailable (<error>)".
std::string library_line(const std::string& label, const std::function<const char*()>& version) {
    try {
        const char* text = version();
        return label + ": " + (text && *text ? std::string(text) : std::string("unknown"));
    } catch (const std::exception& error) {
        return label + ": unavailable (" + error_text(error) + ")";
    } catch (...) {
        return label + ": unavailable (unknown error)";
    }
}

// Uncaught-exception hooks: each installation keeps its journal (cleared when the journal goes)
// and the handler it replaced.
struct Installation {
    SessionDiagnostics* journal = nullptr;
    std::terminate_handler previous = nullptr;
};
std::mutex hooks_mutex;
// Entries are appended and not removed, so an index taken at installation stays valid. A reference
// would not, since the vector may move its elements as it grows; the hooks therefore look entries
// up by index.
std::vector<Installation>& installations() {
    static std::vector<Installation> list;
    return list;
}

std::mutex thread_hook_mutex;
void default_thread_hook(const ThreadExceptionArgs& args) {
    const std::string text = "Exception in thread " + args.thread.value_or("unknown") + ":\n" + args.trace + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}
// Callers hold thread_hook_mutex while they use the returned reference.
ThreadHook& thread_hook_slot() {
    static ThreadHook hook = default_thread_hook;
    return hook;
}

void journal_unhandled(SessionDiagnostics* journal, const char* name, std::exception_ptr error, const std::string& trace,
                       std::optional<std::string> thread) {
    // Makes two entries, an event with the type and message and then the trace as a plain message.
    // Either call may throw, and both hooks catch that so the earlier handlers still get their
    // turn.
    json_io::Json fields = json_io::Json::object();
    if (thread) fields["thread"] = *thread;
    fields["exception_type"] = exception_type_name(error);
    fields["exception"] = exception_message(error);
    journal->event(name, std::move(fields), Level::Critical);
    journal->message(trace, Level::Critical);
}

[[noreturn]] void sys_hook();

// Walks the installations from the newest to the oldest. With two of them, entry 1 has sys_hook as
// its previous handler, so the walk goes on to entry 0, whose previous handler is the one the
// program had before. Calling sys_hook there instead would start again at the newest entry and
// recurse without end.
void run_terminate_chain(std::size_t index, std::exception_ptr error, const std::string& trace) {
    Installation installation;
    {
        // The lock covers just the copy: a previous handler normally does not return, and it must
        // not run with the mutex held.
        std::lock_guard lock(hooks_mutex);
        installation = installations()[index];
    }
    try {
        if (installation.journal && error) journal_unhandled(installation.journal, "UNHANDLED_EXCEPTION", error, trace, {});
    } catch (...) {
        // The earlier handler runs in every case.
    }
    if (installation.previous == sys_hook && index > 0) run_terminate_chain(index - 1, error, trace);
    else if (installation.previous && installation.previous != sys_hook) installation.previous();
}

[[noreturn]] void sys_hook() {
    // Null when terminate was called without an active exception; then nothing is journaled and
    // just the earlier handlers run.
    const std::exception_ptr error = std::current_exception();
    std::string trace;
    try {
        if (error) trace = format_trace(error);
    } catch (...) {
    }
    std::size_t count = 0;
    {
        std::lock_guard lock(hooks_mutex);
        count = installations().size();
    }
    if (count > 0) run_terminate_chain(count - 1, error, trace);
    // A terminate handler must not return, so the process ends here if the chain comes back.
    std::abort();
}

// Prefers the Qt object name and falls back to the system's thread name. Linux limits the latter
// to 15 characters and a terminator, so the buffer is large enough.
std::optional<std::string> thread_name_or_none() {
    if (QThread* thread = QThread::currentThread()) {
        const QString name = thread->objectName();
        if (!name.isEmpty()) return name.toStdString();
    }
    char name[32] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof(name)) == 0 && name[0]) return std::string(name);
    return std::nullopt;
}

}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warning: return "WARNING";
        case Level::Error: return "ERROR";
        case Level::Critical: return "CRITICAL";
    }
    return "INFO";
}

Level level_from_name(std::string_view name) {
    if (name == "DEBUG") return Level::Debug;
    if (name == "WARNING") return Level::Warning;
    if (name == "ERROR") return Level::Error;
    if (name == "CRITICAL") return Level::Critical;
    // An unknown name counts as Info, and the comparison is case-sensitive: "error" gives Info
    // too.
    return Level::Info;
}

// ---- RotatingFile ----

RotatingFile::RotatingFile(fs::path path, std::uint64_t max_bytes, int backups)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
    if (!open()) throw errors::OSError(errors::os_error_text(errno, path_.string()));
}

RotatingFile::~RotatingFile() { close(); }

bool RotatingFile::open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    struct stat info {};
    // A file that already has content counts towards the limit with its present size, since
    // O_APPEND continues it.
    size_ = ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return true;
}

// Moves from the highest number down so that no backup is overwritten before it has moved. With
// three backups, ".2" becomes ".3", ".1" becomes ".2" and the file itself becomes ".1"; an old
// ".3" is replaced. With none, the file is deleted. A failed rename throws into write, leaving fd_
// at -1 so that the next write opens the file again.
void RotatingFile::rotate() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    for (int i = backups_ - 1; i >= 1; --i) {
        const fs::path source = path_.string() + "." + std::to_string(i);
        if (fs::exists(source, ec)) fs::rename(source, path_.string() + "." + std::to_string(i + 1));
    }
    if (backups_ > 0) fs::rename(path_, path_.string() + ".1");
    else fs::remove(path_, ec);
}

bool RotatingFile::write(std::string_view text) {
    try {
        // The file may be closed after a failed rotation, so it is reopened on demand. This also
        // holds after close, which is why the journal drops its writers when it closes them.
        if (fd_ < 0 && !open()) return false;
        // The bound counts the entry in characters, its line end as one.
        if (max_bytes_ > 0 && size_ > 0 && size_ + utf8_length(text) + 1 >= max_bytes_) {
            rotate();
            if (!open()) return false;
        }
        std::string line(text);
        line.push_back('\n');
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            // A write may accept part of the data; the loop goes on from there, and size_ grows by
            // what was really written.
            const ssize_t n = ::write(fd_, data, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
            size_ += static_cast<std::uint64_t>(n);
        }
        return true;
    } catch (...) {
        // A backup that cannot be moved loses this entry in this file only.
        return false;
    }
}

void RotatingFile::flush() {
    // Each entry is written straight to the descriptor: nothing is held back here.
}

void RotatingFile::close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as gone, so the destructor does not close it a second time after an
    // explicit close.
    fd_ = -1;
}

// ---- names and traces ----

std::string entry_time(std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    // Floor, not truncation, keeps the milliseconds between 0 and 999 even before the epoch: -250
    // ms splits into -1 s and 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const long millis = static_cast<long>(std::chrono::floor<std::chrono::milliseconds>(since - seconds).count());
    char ms[24];
    std::snprintf(ms, sizeof(ms), ".%03ld", millis);
    return local_time::text("%Y-%m-%d %H:%M:%S", static_cast<std::time_t>(seconds.count())) + ms;
}

std::string current_thread_name() {
    // On Linux the main thread's id equals the process id.
    if (::gettid() == ::getpid()) return "MainThread";
    if (QThread* thread = QThread::currentThread()) {
        const QString name = thread->objectName();
        if (!name.isEmpty()) return name.toStdString();
    }
    return "Thread-" + std::to_string(::gettid());
}

std::string exception_type_name(std::exception_ptr error) {
    if (!error) return "NoneType";
    // Rethrowing is the way to look inside an exception_ptr. The errors::Error handler stands
    // first so that kind() wins over the C++ type name.
    try {
        std::rethrow_exception(error);
    } catch (const errors::Error& known) {
        return known.kind();
    } catch (const std::exception& other) {
        return without_namespace(demangle(typeid(other).name()));
    } catch (...) {
        // Covers thrown values that are no std::exception: throwing 5 gives "int".
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? without_namespace(demangle(type->name())) : std::string("unknown");
    }
}

std::string exception_message(std::exception_ptr error) {
    if (!error) return std::string();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        return known.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text ? text : "";
    } catch (...) {
        // Other thrown types have no text to show; format_trace then prints the type alone.
        return std::string();
    }
}

std::string format_trace(std::exception_ptr error) {
    // The result starts with the type and message, then lists the stack, then the causes. The
    // stack is that of the call to this function, so it shows where the exception was caught and
    // not where it was thrown.
    std::string text = exception_type_name(error);
    const std::string first = exception_message(error);
    if (!first.empty()) text += ": " + first;
    text += "\nCaught at (most recent call first):";
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    if (char** symbols = ::backtrace_symbols(frames, count)) {
        // Frame 0 is this function.
        for (int i = 1; i < count; ++i) text += "\n  " + describe_frame(symbols[i]);
        // backtrace_symbols returns one block holding both the pointers and the strings, so a
        // single free releases it.
        std::free(symbols);
    }
    // The chain of causes that nested exceptions carry.
    std::exception_ptr current = error;
    // Each round rethrows the current exception and catches what it nests, which becomes the next
    // one. The chain ends at an exception without a nested one or of a type outside
    // std::exception, and after 32 steps at the latest.
    for (int depth = 0; current && depth < 32; ++depth) {
        std::exception_ptr cause;
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& known) {
            try {
                std::rethrow_if_nested(known);
            } catch (...) {
                cause = std::current_exception();
            }
        } catch (...) {
        }
        if (!cause) break;
        text += "\nCaused by: " + exception_type_name(cause);
        const std::string message = exception_message(cause);
        if (!message.empty()) text += ": " + message;
        current = cause;
    }
    return strip_trailing_space(std::move(text));
}

// ---- SessionDiagnostics ----

SessionDiagnostics::SessionDiagnostics(fs::path root, std::string version, JournalLimits limits)
    : project_root(std::move(root)), app_version(std::move(version)), limits_(limits) {
    logs_dir = project_root / "logs";
    fs::create_directories(logs_dir);
    const std::string stamp = local_time::now_text("%Y%m%d_%H%M%S");
    session_path = logs_dir / ("session_" + stamp + ".log");
    latest_path = logs_dir / "latest.log";
    fatal_path = logs_dir / "fatal.log";
    {
        std::error_code ignored;
        // The writers append, so the old file has to go for latest.log to hold this session alone.
        // A failed removal is ignored and the old content is continued.
        fs::remove(latest_path, ignored);
    }
    writers_.push_back(std::make_unique<RotatingFile>(session_path, limits_.max_bytes, limits_.backups));
    writers_.push_back(std::make_unique<RotatingFile>(latest_path, limits_.max_bytes, limits_.backups));
    // Comes after the writers, because a failed setup is reported through them.
    install_faulthandler();
    event("SESSION_START", {{"version", app_version},
                            {"executable", executable_path()},
                            {"platform", platform_text()},
                            {"cwd", working_directory()},
                            {"project_root", project_root.string()},
                            {"pid", static_cast<std::int64_t>(::getpid())},
                            {"runtime", version::runtime_version_long()}});
}

SessionDiagnostics::~SessionDiagnostics() {
    {
        std::lock_guard lock(hooks_mutex);
        // The entry stays in the list with a null journal: removing it would shift the indexes the
        // thread hooks captured and break the chain of previous handlers.
        for (auto& installation : installations())
            if (installation.journal == this) installation.journal = nullptr;
    }
    std::lock_guard lock(lock_);
    if (fatal_fd_ >= 0) {
        // The crash handler is turned off before its descriptor is closed, since the number could
        // be reused for another file. The target is compared because another journal may have
        // pointed the dump at its own file.
        if (crash_dump::target() == fatal_fd_) crash_dump::disable();
        ::close(fatal_fd_);
        fatal_fd_ = -1;
    }
    writers_.clear();
}

void SessionDiagnostics::install_faulthandler() noexcept {
    try {
        // Appending keeps the dumps of earlier sessions; the header written next separates them,
        // and the fsync puts it on disk ahead of a possible crash.
        fatal_fd_ = ::open(fatal_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fatal_fd_ < 0) throw errors::OSError(errors::os_error_text(errno, fatal_path.string()));
        const std::string header = "\n\n===== SESSION " + local_time::now_text("%Y-%m-%dT%H:%M:%S") + " version=" + app_version +
                                   " pid=" + std::to_string(::getpid()) + " =====\n";
        if (::write(fatal_fd_, header.data(), header.size()) != static_cast<ssize_t>(header.size()))
            throw errors::OSError(errors::os_error_text(errno, fatal_path.string()));
        ::fsync(fatal_fd_);
        if (!crash_dump::enable(fatal_fd_))
            throw errors::RuntimeError("the crash signal handlers cannot be installed");
    } catch (const std::exception& error) {
        try {
            const std::string text = std::string("FATAL_HANDLER_SETUP_FAILED | ") + error.what();
            const std::string line = entry_time() + " | " + padded_level(Level::Warning) + " | " +
                                     current_thread_name() + " | " + text;
            // Writes to the writers directly, without the lock, as this runs from the constructor.
            // A failure costs the crash dump but does not stop the session.
            for (auto& writer : writers_) writer->write(line);
            records_.push_back({level_name(Level::Warning), text, json_io::Json::object(), Level::Warning});
        } catch (...) {
        }
    }
}

json_io::Json SessionDiagnostics::safe_value(const json_io::Json& value) {
    using T = json_io::Json::value_t;
    switch (value.type()) {
        case T::array: {
            json_io::Json out = json_io::Json::array();
            std::size_t n = 0;
            for (const auto& item : value) {
                // Limits each nesting level to 100 elements. An array of 250 keeps its first 100
                // without a mark, while an object of 250 keeps 100 members and gains a "..."
                // entry.
                if (n++ >= kSafeItems) break;
                out.push_back(safe_value(item));
            }
            return out;
        }
        case T::object: {
            json_io::Json out = json_io::Json::object();
            std::size_t n = 0;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (n++ >= kSafeItems) {
                    out["..."] = "truncated";
                    break;
                }
                out[it.key()] = safe_value(it.value());
            }
            return out;
        }
        case T::binary:
            // Binary data has no JSON text form, so its size stands in for it.
            return "<binary of " + std::to_string(value.get_binary().size()) + " bytes>";
        case T::discarded:
            return "<discarded>";
        default:
            return value;
    }
}

void SessionDiagnostics::write_entry(Level level, std::string_view text, JournalRecord record) {
    std::lock_guard lock(lock_);
    // Tested under the lock, so an entry cannot slip in between the closing of the writers and the
    // flag.
    if (closed) return;
    std::string line = entry_time();
    line += " | ";
    line += padded_level(level);
    line += " | ";
    line += current_thread_name();
    line += " | ";
    line += text;
    // The result of write is ignored: a file that fails does not keep the entry from the other
    // file or from records_.
    for (auto& writer : writers_) writer->write(line);
    record.level = level;
    records_.push_back(std::move(record));
    // One record is added per call, so dropping the oldest one is enough to hold the list at 5000.
    if (records_.size() > kRecentRecords) records_.pop_front();
}

void SessionDiagnostics::event(const std::string& name, json_io::Json fields, Level level) {
    if (fields.is_null()) fields = json_io::Json::object();
    json_io::Json converted = json_io::Json::object();
    // safe_value is applied to each field's value and not to the whole object, so the number of
    // top-level fields is not limited.
    for (auto it = fields.begin(); it != fields.end(); ++it) converted[it.key()] = safe_value(it.value());
    std::string text = name;
    if (!converted.empty()) {
        json_io::DumpOptions options;
        options.sort_keys = true;
        text += " | " + json_io::dumps(converted, options);
    }
    write_entry(level, text, {"event", name, std::move(converted)});
}

void SessionDiagnostics::message(std::string_view text, Level level) {
    write_entry(level, text, {level_name(level), std::string(text), json_io::Json::object()});
}

void SessionDiagnostics::message(const std::string& level, const std::string& text) {
    message(std::string_view(text), level_from_name(level));
}

void SessionDiagnostics::exception(const std::string& name, std::exception_ptr error, json_io::Json fields) {
    // The trace is taken here, on the current stack. A caller that caught the error elsewhere
    // passes its own trace to the other overload.
    exception(name, error, format_trace(error), std::move(fields));
}

void SessionDiagnostics::exception(const std::string& name, std::exception_ptr error, const std::string& trace,
                                   json_io::Json fields) {
    json_io::Json converted = json_io::Json::object();
    if (fields.is_object())
        for (auto it = fields.begin(); it != fields.end(); ++it) converted[it.key()] = safe_value(it.value());
    // Set after the caller's fields, so these two keys replace any of the same name.
    converted["exception_type"] = exception_type_name(error);
    converted["exception"] = exception_message(error);
    event(name, std::move(converted), Level::Error);
    // A separate entry with its own locking: another thread's entry may come between the event and
    // its trace.
    message(strip_trailing_space(trace), Level::Error);
}

void SessionDiagnostics::install_exception_hooks() {
    {
        std::lock_guard lock(hooks_mutex);
        // set_terminate returns the handler it replaces, which goes into the same record. From the
        // second installation on that is sys_hook itself, the case run_terminate_chain looks for.
        installations().push_back({this, std::set_terminate(sys_hook)});
    }
    // The thread hook holds the journal through the same installation record.
    std::size_t index = 0;
    {
        std::lock_guard lock(hooks_mutex);
        index = installations().size() - 1;
    }
    // The replaced hook is known only after the new one is set, yet the new one has to call it.
    // Both share this holder, which is filled by the assignment.
    auto previous = std::make_shared<ThreadHook>();
    *previous = set_thread_exception_hook([index, previous](const ThreadExceptionArgs& args) {
        SessionDiagnostics* journal = nullptr;
        {
            std::lock_guard lock(hooks_mutex);
            journal = installations()[index].journal;
        }
        std::exception_ptr failure;
        try {
            if (journal)
                journal_unhandled(journal, "UNHANDLED_THREAD_EXCEPTION", args.error, args.trace,
                                  args.thread.value_or("unknown"));
        } catch (...) {
            failure = std::current_exception();
        }
        // The earlier hook runs even when journaling failed; the failure is thrown on afterwards,
        // and run_thread_body absorbs it.
        if (*previous) (*previous)(args);
        if (failure) std::rethrow_exception(failure);
    });
}

std::string SessionDiagnostics::environment_report() const {
    std::vector<std::string> lines;
    lines.push_back("Application: Murvane " + app_version);
    lines.push_back("Generated: " + local_time::now_text("%Y-%m-%dT%H:%M:%S"));
    lines.push_back("Platform: " + platform_text());
    lines.push_back("Machine: " + machine_text());
    lines.push_back("Processor: " + processor_text());
    lines.push_back("Runtime: " + version::runtime_version_long());
    lines.push_back("Executable: " + executable_path());
    lines.push_back("Working directory: " + working_directory());
    lines.push_back("Project root: " + project_root.string());
    lines.push_back("PID: " + std::to_string(::getpid()));
    // library_line turns a missing or failing version query into text, so one library cannot spoil
    // the rest of the report.
    lines.push_back(library_line("Qt", [] { return qVersion(); }));
    lines.push_back(library_line("OpenGL layer (GLU)",
                                 [] { return reinterpret_cast<const char*>(gluGetString(GLU_VERSION)); }));
    lines.push_back(library_line("GEOS", [] { return GEOSversion(); }));
    lines.push_back(library_line("Clipper", [] { return CLIPPER_VERSION; }));
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

fs::path SessionDiagnostics::create_bundle(const std::optional<fs::path>& project_file,
                                           const std::optional<fs::path>& preferences_file,
                                           const std::vector<fs::path>& extra_files) {
    const fs::path target = logs_dir / ("diagnostics_" + local_time::now_text("%Y%m%d_%H%M%S") + ".zip");
    const fs::path environment = logs_dir / "environment.txt";
    atomic_file::write_bytes(environment, environment_report());
    // The order decides duplicates: a file listed again later, for example among the extra files,
    // is skipped and keeps its first place.
    std::vector<fs::path> candidates{session_path, latest_path, fatal_path, environment};
    const bool has_project = project_file && !project_file->empty();
    if (has_project) candidates.push_back(*project_file);
    if (preferences_file && !preferences_file->empty()) candidates.push_back(*preferences_file);
    for (const auto& extra : extra_files) candidates.push_back(extra);

    std::vector<zip_archive::ZipEntry> entries;
    std::vector<std::string> added;
    for (const fs::path& candidate : candidates) {
        try {
            std::error_code ec;
            if (!fs::is_regular_file(candidate, ec)) continue;
            // Resolves symbolic links, so one file reached by two paths is packed once.
            const std::string resolved = fs::canonical(candidate).string();
            if (std::find(added.begin(), added.end(), resolved) != added.end()) continue;
            std::string prefix = "files/";
            // The logs folder is tested first, so a project file lying directly in it gets "logs/"
            // and not "project/".
            if (candidate.parent_path() == logs_dir) prefix = "logs/";
            else if (has_project && candidate == *project_file) prefix = "project/";
            zip_archive::ZipEntry entry;
            entry.name = prefix + candidate.filename().string();
            entry.data = read_whole_file(candidate);
            entry.mtime = std::time(nullptr);
            entries.push_back(std::move(entry));
            // Noted after the file was read, so one that failed may still be tried through a later
            // candidate.
            added.push_back(resolved);
        } catch (const std::exception& error) {
            // An unreadable file is left out with a warning and the bundle goes on without it; a
            // failure to write the archive itself reaches the caller.
            event("DIAGNOSTIC_BUNDLE_FILE_FAILED", {{"path", candidate.string()}, {"error", error.what()}},
                  Level::Warning);
        }
    }
    zip_archive::write_archive(target, entries);
    // Logged after the archive is written, so the packed logs do not contain this entry.
    event("DIAGNOSTIC_BUNDLE_CREATED",
          {{"path", target.string()}, {"size", static_cast<std::int64_t>(fs::file_size(target))}});
    return target;
}

void SessionDiagnostics::close() noexcept {
    try {
        // Has to come before the lock below, because write_entry takes lock_ itself. On a repeated
        // call the entry is dropped and the remaining steps find nothing to do.
        event("SESSION_END");
    } catch (...) {
    }
    std::lock_guard lock(lock_);
    try {
        if (fatal_fd_ >= 0 && crash_dump::target() == fatal_fd_) crash_dump::disable();
    } catch (...) {
    }
    if (fatal_fd_ >= 0) {
        ::fsync(fatal_fd_);
        ::close(fatal_fd_);
        fatal_fd_ = -1;
    }
    for (auto& writer : writers_) {
        try {
            writer->flush();
            writer->close();
        } catch (...) {
        }
    }
    writers_.clear();
    closed = true;
}

std::vector<JournalRecord> SessionDiagnostics::events(const std::string& name) const {
    // Returns copies, so the result stays valid while other threads log. Plain messages share the
    // same limited list, so older events may have been pushed out.
    std::lock_guard lock(lock_);
    std::vector<JournalRecord> out;
    for (const auto& record : records_)
        if (record.kind == "event" && record.name == name) out.push_back(record);
    return out;
}

// ---- threads ----

ThreadHook set_thread_exception_hook(ThreadHook hook) {
    std::lock_guard lock(thread_hook_mutex);
    // Returning the old hook lets the caller chain to it or restore it. An empty hook is accepted,
    // and run_thread_body then reports nothing.
    ThreadHook previous = std::move(thread_hook_slot());
    thread_hook_slot() = std::move(hook);
    return previous;
}

void run_thread_body(const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (...) {
        try {
            ThreadExceptionArgs args;
            args.error = std::current_exception();
            // Formatted on the failing thread, inside the handler, so that the frames and the name
            // are its own.
            args.trace = format_trace(args.error);
            args.thread = thread_name_or_none();
            ThreadHook hook;
            {
                std::lock_guard lock(thread_hook_mutex);
                // The hook is copied and called after the lock is released, so it may itself call
                // set_thread_exception_hook without a deadlock.
                hook = thread_hook_slot();
            }
            if (hook) hook(args);
        } catch (...) {
            // The thread ends normally whatever the hooks did.
        }
    }
}

void GuardedThread::run() {
    run_thread_body([this] {
        // Without a body the thread runs QThread's default, its event loop, under the same guard.
        if (body_) body_();
        else QThread::run();
    });
}

}  // namespace murvane::diagnostics
