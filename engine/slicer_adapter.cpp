/*
 * Runs mesh slicing jobs in a separate worker process and turns what the worker leaves behind into
 * a CommandResult. A job writes a JSON request into a private per-process session folder, starts
 * the worker, polls its progress file, reads its result file and may then run a postprocessor
 * script over the produced G-code. Earlier output is set aside while a new run is under way and
 * comes back if that run fails. The job lock is held for a whole job, while separate locks guard
 * the remembered paths and the current child, so another thread can cancel without waiting for the
 * job. Methods holding the job lock call others that take it again, so that lock has to be
 * recursive.
 */
#include "engine/slicer_adapter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <cctype>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/job_keys.h"
#include "core/postprocessor_runner.h"
#include "core/pynum.h"
#include "core/text_io.h"
#include "core/workspace_clip.h"
#include "core/worker_exchange.h"

namespace murvane::slicer_adapter {
namespace fs = std::filesystem;
using json_io::Json;

namespace {

// Shown with estimated progress and also for a progress file that carries no label.
constexpr const char* ESTIMATE_LABEL = "Анализ и построение траекторий";

// A new private folder (mode 0700) named prefix + six random characters inside parent.
fs::path make_private_folder(const fs::path& parent, const std::string& prefix) {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a mutable string;
    // after the call it holds the real folder path that is returned.
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) errors::raise_os_error(errno, pattern);
    return fs::path(pattern);
}

// The error code overload keeps failures from throwing, which matters because guard destructors
// and the adapter's destructor end up here.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// The constructor builds folder names from this prefix and session_pid parses them back, so both
// must keep the same shape or stale folders will no longer be recognised.
constexpr std::string_view SESSION_PREFIX = "murvane_session_";

// The pid in a session folder's name ("murvane_session_<pid>_XXXXXX"); none for any other name.
std::optional<long long> session_pid(const std::string& name) {
    // For "murvane_session_4321_aB3xYz" the rest is "4321_aB3xYz", the underscore is at 4, the pid
    // text is "4321" and the suffix has its six characters, so the result is 4321.
    if (!name.starts_with(SESSION_PREFIX)) return std::nullopt;
    const std::string rest = name.substr(SESSION_PREFIX.size());
    const auto underscore = rest.find('_');
    // At least one and at most ten characters may stand before the underscore. The upper bound
    // also keeps the later stoll within range, since ten digits fit a long long.
    if (underscore == std::string::npos || underscore == 0 || underscore > 10) return std::nullopt;
    const std::string pid_text = rest.substr(0, underscore);
    const std::string suffix = rest.substr(underscore + 1);
    auto all = [](const std::string& t, auto&& pred) { return std::all_of(t.begin(), t.end(), pred); };
    if (!all(pid_text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // The cast to unsigned char is required because isalnum is undefined for negative char values,
    // which non-ASCII file names can produce.
    if (suffix.size() != 6 || !all(suffix, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    return std::stoll(pid_text);
}

}  // namespace

// Returns how many folders were fully removed. A folder has to pass three tests before deletion:
// its name parses as a session folder, it is a real directory owned by the effective user, and
// process_gone reports its pid as gone.
std::size_t remove_stale_session_folders(const fs::path& parent) {
    // Candidates are collected first and deleted afterwards, so the directory is not changed while
    // it is being iterated.
    std::vector<fs::path> stale;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::optional<long long> pid = session_pid(entry.path().filename().string());
        if (!pid) continue;
        struct stat info {};
        // lstat does not follow links, so a symbolic link with a matching name fails the directory
        // test instead of leading the deletion to its target.
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (!process::process_gone(*pid)) continue;
        stale.push_back(entry.path());
    }
    std::size_t removed = 0;
    for (const fs::path& path : stale) {
        std::error_code remove_error;
        // On failure remove_all returns the largest uintmax_t value, which is also greater than
        // zero, so the error code has to be checked as well.
        if (fs::remove_all(path, remove_error) > 0 && !remove_error) ++removed;
    }
    return removed;
}

namespace {

// Output as the interface shows it: invalid UTF-8 replaced, every line end a "\n".
std::string read_output(const fs::path& path) {
    std::string bytes;
    try {
        bytes = atomic_file::read_bytes(path);
    } catch (const errors::Error&) {
        // A stream file that is missing or unreadable counts as empty output, so the exit code of
        // the run is still reported.
        return "";
    }
    return text_io::normalise_line_ends(text_io::decode_utf8_replace(bytes));
}

// True when the child with this pid has ended (or is no longer ours), without reaping it.
// Through the system calls: this C library declares the wrappers without C linkage for C++.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// A null siginfo pointer makes this behave like kill, but aimed at the process behind the
// descriptor, so a reused pid can't receive the signal.
int pidfd_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

bool child_has_ended(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so ChildProcess can still collect its exit status later.
    // A failing call, for example because the child was already reaped, counts as ended.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    // With WNOHANG the call also succeeds when nothing has ended yet. The zeroed si_pid then stays
    // 0 and differs from the pid, which gives false.
    return info.si_pid == pid;
}

// One readable progress file: (stamp, value clamped to 12..94, label); nothing when unusable.
struct ProgressRead {
    Json stamp;
    int value = 12;
    std::string label;
};

// Reads the file the worker updates while it runs. Every failure, including a half-written file
// that does not parse, gives nullopt, and run() then falls back to its time-based estimate for
// that round.
std::optional<ProgressRead> read_progress(const fs::path& path, int last_percent) {
    try {
        std::error_code ec;
        if (!fs::exists(path, ec)) return std::nullopt;
        const Json payload = json_io::loads(atomic_file::read_bytes(path));
        if (!payload.is_object()) return std::nullopt;
        ProgressRead read;
        // The stamp is kept as raw JSON because run() only compares it for equality; a missing
        // stamp becomes null.
        read.stamp = payload.contains("stamp") ? payload["stamp"] : Json(nullptr);
        // A payload without "value" keeps the last percent, so a file that changes only its stamp
        // can still deliver a new label.
        std::int64_t value = last_percent;
        if (const auto it = payload.find("value"); it != payload.end()) {
            // Number, boolean and numeric text are all accepted. A null, array or object under
            // "value" makes the whole read unusable.
            if (it->is_number_integer()) value = it->get<std::int64_t>();
            else if (it->is_number_float()) value = pynum::trunc_int(it->get<double>());
            else if (it->is_boolean()) value = it->get<bool>() ? 1 : 0;
            else if (it->is_string()) value = pynum::parse_int(it->get<std::string>());
            else return std::nullopt;
        }
        // Limits the worker to the band between the start and end steps of run(): 7 becomes 12 and
        // 99 becomes 94, so a worker can't announce completion by itself.
        read.value = static_cast<int>(std::clamp<std::int64_t>(value, 12, 94));
        if (const auto it = payload.find("label"); it != payload.end() && !it->is_null()) {
            // A label that is not text is shown as its JSON form instead of being dropped.
            read.label = it->is_string() ? it->get<std::string>() : json_io::dumps_line(*it);
        }
        if (read.label.empty()) read.label = ESTIMATE_LABEL;
        return read;
    } catch (...) {
        return std::nullopt;
    }
}

// ---- reading statistics for the summary ----

const Json& sub_map(const Json& stats, const char* key) { return json_io::child_map(stats, key); }
// The summary uses this for figures and also as a test: a statistics block is left out when its
// counter reads as 0.
double number_of(const Json& map, const char* key) { return json_io::number_or_zero(map, key); }

std::string integer_text(const Json& map, const char* key) { return pynum::str(json_io::integer_or_zero(map, key)); }

// A value as its own text: integers plainly, floats in their shortest form, texts as they are.
std::string value_text(const Json& value) {
    // Booleans and null come out as Python spells them, "True", "False" and "None". Arrays and
    // objects fall through to one line of JSON.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return pynum::str(value.get<std::int64_t>());
    if (value.is_number_float()) return pynum::repr(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_null()) return "None";
    return json_io::dumps_line(value);
}

// The fallback applies only when the key is absent. A key that is present with null still yields
// "None".
std::string as_written(const Json& map, const char* key, const char* fallback) {
    const auto it = map.find(key);
    if (it == map.end()) return fallback;
    return value_text(*it);
}

// Follows Python's truth rules: null, false, 0, empty text and empty containers are false. The
// text "0" is not empty and therefore true.
bool truth(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    return !it->empty();
}

std::string fixed(double value, int digits) { return pynum::format_fixed(value, digits); }

// ---- request values ----

double at_least(double low, double value) { return pynum::py_max(low, value); }
// The lower bound is applied first and the upper bound last. For example, clamped(0, 30, 45) gives
// 30 and clamped(0, 30, -5) gives 0.
double clamped(double low, double high, double value) { return pynum::py_min(high, pynum::py_max(low, value)); }

// Keeps "not set" apart from "set too low": an absent value is sent as null, while 0 with a lower
// bound of 0.001 is sent as 0.001.
Json optional_at_least(double low, const std::optional<double>& value) {
    return value ? Json(at_least(low, *value)) : Json(nullptr);
}

// Entries that are not objects are dropped and the order of the rest is kept. Anything but an
// array becomes an empty array, so the request always carries a list here.
Json maps_only(const Json& entries) {
    Json out = Json::array();
    if (!entries.is_array()) return out;
    for (const Json& entry : entries) {
        if (entry.is_object()) out.push_back(entry);
    }
    return out;
}

std::string lower(std::string_view text) { return pynum::lower_ascii(text); }

}  // namespace

// ---- CommandResult ----

std::string CommandResult::combined() const {
    std::string out;
    // Standard output comes before standard error. An empty stream is skipped, so a single stream
    // gets no stray line break.
    for (const std::string* stream : {&stdout_text, &stderr_text}) {
        if (stream->empty()) continue;
        if (!out.empty()) out += "\n";
        out += *stream;
    }
    return std::string(pynum::strip(out));
}

// ---- session ----

SlicerAdapter::SlicerAdapter(const fs::path& project_root) {
    // The program folder is settled first, and stale folders are cleared before this session's own
    // folder exists.
    use_program_folder(project_root);
    // The pid in the name lets a later session remove the folder of one that was killed outright.
    remove_stale_session_folders(fs::temp_directory_path());
    session_root_ = make_private_folder(fs::temp_directory_path(),
                                        std::string(SESSION_PREFIX) + std::to_string(::getpid()) + "_");
}

void SlicerAdapter::use_program_folder(const fs::path& project_root) {
    std::error_code ec;
    root_ = project_root;
    // The nested folder is used only when the given root has no "scripts" of its own and the
    // nested one does. If neither has it, the given root is kept and a missing worker is reported
    // when a command is built.
    if (!fs::is_directory(root_ / "scripts", ec) && fs::is_directory(root_ / "Программа" / "scripts", ec)) {
        root_ = root_ / "Программа";
    }
}

SlicerAdapter::~SlicerAdapter() {
    // cleanup() waits for a running job to leave before it deletes the session folder, and only
    // then is the process slot with its descriptor released.
    cleanup();
    release_process(std::nullopt);
}

std::optional<fs::path> SlicerAdapter::dxf() const {
    // The getters and setters for remembered paths take only state_lock_, so they don't have to
    // wait for a running job, which holds job_lock_ to its end.
    std::lock_guard lock(state_lock_);
    return dxf_;
}

std::optional<fs::path> SlicerAdapter::last_output_dir() const {
    std::lock_guard lock(state_lock_);
    return last_output_dir_;
}

void SlicerAdapter::set_dxf(const std::optional<fs::path>& path) {
    std::lock_guard lock(state_lock_);
    dxf_ = path;
}

void SlicerAdapter::set_last_output_dir(const std::optional<fs::path>& path) {
    std::lock_guard lock(state_lock_);
    last_output_dir_ = path;
}

fs::path SlicerAdapter::runtime_path(const std::vector<std::string>& parts) const {
    // Locks job_lock_ again when called from run(), slice_mesh() or run_postprocessor_script(),
    // which already hold it on the same thread.
    std::lock_guard job(job_lock_);
    fs::path path = session_root_;
    for (const std::string& part : parts) path /= part;
    std::error_code ec;
    // Only the parent of the returned path is created, never the last part. Callers that need the
    // last part as a folder must create it themselves, as run() does for "process_output".
    if (!parts.empty()) fs::create_directories(path.parent_path(), ec);
    if (ec) errors::raise_os_error(ec.value(), path.parent_path().string());
    return path;
}

// The command is the worker executable, the mode and then the arguments. The script path is not
// passed on; it appears only in the message when the worker executable is missing.
std::vector<std::string> SlicerAdapter::isolated_script_command(const std::string& mode, const fs::path& script,
                                                                const std::vector<std::string>& arguments) const {
    const fs::path worker = root_ / WORKER_EXECUTABLE;
    std::error_code ec;
    if (!fs::is_regular_file(worker, ec)) throw errors::FileNotFoundError("Missing worker script: " + script.string());
    std::vector<std::string> command{worker.string(), mode};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

namespace {
// The last good output while a new run is writing its own.
constexpr const char* KEPT_OUTPUT = "generated.previous";
}  // namespace

// Starts an output transaction: the current "generated" folder moves to KEPT_OUTPUT and a fresh
// one is created for this run. finish_output_dir() must close it, either dropping the kept folder
// or moving it back.
fs::path SlicerAdapter::prepare_output_dir(const std::string& name) {
    std::lock_guard job(job_lock_);
    const fs::path generated = session_root_ / "generated";
    const fs::path kept = session_root_ / KEPT_OUTPUT;
    std::error_code ec;
    // A value here means an earlier run was started and never finished. The kept folder already
    // holds the last good output, so it must not be overwritten with what lies in "generated".
    if (kept_last_output_dir_) {
        // An unfinished run's folder never becomes the output to go back to.
        remove_quietly(generated);
    } else {
        // A leftover kept folder has to go first, because a directory can't be renamed over one
        // that is not empty.
        remove_quietly(kept);
        if (fs::exists(generated, ec)) {
            fs::rename(generated, kept, ec);
            if (ec) errors::raise_os_error(ec.value(), generated.string());
        }
        // Remembered before set_last_output_dir() below replaces it, so that a failed run can
        // restore the path along with the folder.
        kept_last_output_dir_ = last_output_dir();
    }
    const fs::path folder = generated / name;
    fs::create_directories(folder, ec);
    if (ec) errors::raise_os_error(ec.value(), folder.string());
    set_last_output_dir(folder);
    return folder;
}

// Closes what prepare_output_dir() opened. On failure the partial output is deleted and the kept
// folder and path are put back; on success only the kept copy is dropped.
void SlicerAdapter::finish_output_dir(bool succeeded) {
    std::lock_guard job(job_lock_);
    // Without an open run this does nothing, which makes a second call harmless. slice_mesh()
    // relies on that, since it calls this directly and again from its guard.
    if (!kept_last_output_dir_) return;
    const fs::path generated = session_root_ / "generated";
    const fs::path kept = session_root_ / KEPT_OUTPUT;
    if (!succeeded) {
        remove_quietly(generated);
        std::error_code ec;
        if (fs::exists(kept, ec)) fs::rename(kept, generated, ec);
        set_last_output_dir(*kept_last_output_dir_);
    }
    remove_quietly(kept);
    kept_last_output_dir_.reset();
}

// Drops the current and the kept output together and forgets the open run, so a later
// finish_output_dir() has nothing to bring back.
void SlicerAdapter::clear_generated_output() {
    std::lock_guard job(job_lock_);
    remove_quietly(session_root_ / "generated");
    remove_quietly(session_root_ / KEPT_OUTPUT);
    kept_last_output_dir_.reset();
    set_last_output_dir(std::nullopt);
}

void SlicerAdapter::cleanup() {
    // Stop the job first, so that waiting for it takes no longer than its current step.
    closing_.set();
    // Called before job_lock_ is taken, because the running job holds that lock and would
    // otherwise have to finish by itself first.
    cancel_current();
    // Waits until the interrupted job has unwound. After that no job is still using the session
    // folder that is about to be deleted.
    std::lock_guard job(job_lock_);
    set_last_output_dir(std::nullopt);
    remove_quietly(session_root_);
    // Cleared while job_lock_ is still held, so the job that was interrupted cannot miss the flag.
    closing_.clear();
}

// ---- child processes ----

void SlicerAdapter::claim_process(pid_t pid) {
    std::lock_guard lock(process_lock_);
    // Frees the slot and closes any older descriptor before it is overwritten. release_process()
    // takes process_lock_ again on the same thread, so this lock must be recursive too.
    release_process(std::nullopt);
    current_process_ = pid;
    // The caller has not reaped the child yet, so the id still names it here.
    current_pidfd_ = pidfd_open(pid);
}

void SlicerAdapter::release_process(std::optional<pid_t> pid) {
    std::lock_guard lock(process_lock_);
    // With a pid, the slot is released only if it still belongs to that child, so a late guard
    // can't drop a newer one. Without a pid it is released unconditionally.
    if (pid && current_process_ != pid) return;
    // A descriptor below zero means pidfd_open() failed or nothing is claimed, so there is nothing
    // to close.
    if (current_pidfd_ >= 0) ::close(current_pidfd_);
    current_pidfd_ = -1;
    current_process_.reset();
}

// Adapter for the postprocessor runner's callback: a child pointer claims the slot, and null frees
// it.
void SlicerAdapter::set_current_process(process::ChildProcess* child) {
    if (child == nullptr) release_process(std::nullopt);
    else claim_process(child->pid());
}

void SlicerAdapter::cancel_current() {
    // Signalled under the lock, so the child cannot be released (and its id reused) in between.
    std::lock_guard lock(process_lock_);
    // Zero and negative ids must not reach kill(), where they address process groups instead of
    // one process.
    if (!current_process_ || *current_process_ <= 0) return;
    if (current_pidfd_ >= 0) {
        // ESRCH means the child is already gone, which is what the caller wanted. Only other
        // errors lead on to SIGKILL.
        if (pidfd_signal(current_pidfd_, SIGTERM) != 0 && errno != ESRCH)
            pidfd_signal(current_pidfd_, SIGKILL);
        return;
    }
    // Without a pidfd: only while the child is still unreaped.
    const pid_t pid = *current_process_;
    // An unreaped child keeps its pid reserved, so a child that is still running can be signalled
    // by number without hitting a stranger.
    if (child_has_ended(pid)) return;
    if (::kill(pid, SIGTERM) != 0) ::kill(pid, SIGKILL);
}

// Runs one command to its end and reports progress on the way. A non-zero exit code is returned in
// the result, whereas cancelling throws OperationCancelled and failures to start or wait throw
// their own errors. Without a usable progress file, the percent is estimated from elapsed time.
CommandResult SlicerAdapter::run(const std::vector<std::string>& cmd, const cancel::ProgressCallback& progress_callback,
                                 const cancel::CancelFlag* cancel_event,
                                 const std::optional<fs::path>& progress_path, const RunLabels& labels) {
    std::lock_guard job(job_lock_);
    auto report = [&](int value, const std::string& label) {
        if (progress_callback) progress_callback(value, label);
    };
    // Two sources stop a run: the caller's flag, and closing_, which cleanup() sets when the
    // adapter itself is shutting down.
    auto cancelled = [&] { return (cancel_event != nullptr && cancel_event->is_set()) || closing_.is_set(); };
    report(5, "Проверка параметров");
    if (cancelled()) throw OperationCancelled();
    report(12, labels.start);
    const auto started = std::chrono::steady_clock::now();

    // Both streams go to files of their own, so the child can never block on a full pipe.
    const fs::path capture_root = runtime_path({"process_output"});
    // runtime_path() created only the session folder, so the capture root is made here.
    std::error_code ec;
    fs::create_directories(capture_root, ec);
    if (ec) errors::raise_os_error(ec.value(), capture_root.string());
    const fs::path capture = make_private_folder(capture_root, "run_");
    // Declared before the child and the slot guard, so it is destroyed after them: the capture
    // files are deleted only once the slot is free and the child object is gone.
    struct CaptureGuard {
        fs::path folder;
        ~CaptureGuard() { remove_quietly(folder); }
    } capture_guard{capture};
    process::ChildOptions options;
    options.argv = cmd;
    options.cwd = root_;
    options.stdout_file = capture / "stdout.txt";
    options.stderr_file = capture / "stderr.txt";
    options.new_process_group = false;
    process::ChildProcess child = process::ChildProcess::start(options);
    const pid_t pid = child.pid();
    // From here on cancel_current() can reach the child from another thread.
    claim_process(pid);
    // Frees the slot on every way out, including exceptions. It passes the pid so that only this
    // child's claim is released.
    struct SlotGuard {
        SlicerAdapter& adapter;
        pid_t pid;
        ~SlotGuard() { adapter.release_process(pid); }
    } slot_guard{*this, pid};

    // Matches the 12 reported above; both the file values and the estimate are compared with it to
    // avoid repeated reports.
    int last_percent = 12;
    try {
        Json last_stamp = nullptr;
        while (true) {
            if (cancelled()) {
                cancel_current();
                // The child gets two seconds to end after SIGTERM, then it is killed. The final
                // wait reaps it, so no zombie is left behind.
                if (!child.wait_for(2.0)) {
                    child.signal_child(SIGKILL);
                    child.wait();
                }
                throw OperationCancelled();
            }
            // This wait also sets the pace of the loop: the cancel flag and the progress file are
            // looked at about every 0.2 seconds.
            if (child.wait_for(0.2)) {
                // A cancel may end the child between two looks at the flag: a child that ends
                // while the flag is set was stopped by it, not failed on its own.
                if (cancelled()) throw OperationCancelled();
                break;
            }
            bool used = false;
            if (progress_path) {
                if (const auto read = read_progress(*progress_path, last_percent)) {
                    used = true;
                    // Reports when either the stamp or the value has changed. A new label with the
                    // same stamp and value is not passed on.
                    if (read->stamp != last_stamp || read->value != last_percent) {
                        last_stamp = read->stamp;
                        last_percent = read->value;
                        report(read->value, read->label);
                    }
                }
            }
            if (!used) {
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                // Starts at 15 and adds two per second up to 84: after 10 seconds it is 35, and
                // the ceiling is reached after 34.5 seconds. The ceiling stays below the 90 used
                // when the process has ended.
                const int estimate = std::min(84, 15 + static_cast<int>(2.0 * elapsed));
                // Only a higher estimate is reported, so falling back from a readable file at 60
                // shows nothing new until the estimate passes 60.
                if (estimate > last_percent) {
                    last_percent = estimate;
                    report(estimate, ESTIMATE_LABEL);
                }
            }
        }
    } catch (const OperationCancelled&) {
        throw;
    } catch (...) {
        // Nobody will read what a child produces after a failed wait; do not leave it running.
        if (!child.poll()) {
            // This path is also taken when the progress callback throws an ordinary error, so a
            // failing interface does not leave the worker running.
            child.signal_child(SIGKILL);
            child.wait();
        }
        throw;
    }

    // The worker's own percent may be past this step's already: progress never goes back.
    report(std::max(90, last_percent), labels.ended);
    CommandResult result;
    // If no exit code is available, -1 is stored, which makes the run count as failed.
    result.returncode = child.returncode().value_or(-1);
    result.ok = result.returncode == 0;
    // Read before the function returns, because the capture guard then deletes both files.
    result.stdout_text = read_output(capture / "stdout.txt");
    result.stderr_text = read_output(capture / "stderr.txt");
    result.command = cmd;
    // A failed run ends at 100 as well; only the label tells the two outcomes apart.
    report(100, result.ok ? labels.done : labels.failed);
    return result;
}

// Formats with six decimals and trims the tail: 2.5 gives "2.500000" and then "2.5", while 100
// gives "100.000000" and then "100". The zeros before the point survive because the first loop
// stops at the point.
std::string SlicerAdapter::fmt_float(double value) {
    std::string text = pynum::format_fixed(value, 6);
    while (!text.empty() && text.back() == '0') text.pop_back();
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text.empty() ? "0" : text;
}

std::string SlicerAdapter::fmt_float(const std::string& value) { return fmt_float(pynum::parse_float(value)); }

// ---- postprocessor step ----

void SlicerAdapter::run_postprocessor_script(const fs::path& script, const fs::path& output_dir,
                                             const std::string& machine, CommandResult& result,
                                             const PostprocessStepOptions& options) {
    std::lock_guard job(job_lock_);
    std::error_code ec;
    // The extension test ignores case, so "fix.PY" is accepted.
    if (!fs::exists(script, ec) || lower(script.extension().string()) != ".py") {
        throw errors::FileNotFoundError("Postprocessor script not found: " + script.string());
    }
    std::vector<fs::path> machine_files;
    std::vector<fs::path> any_files;
    // With machine "M1" the suffix is "_m1.gcode". Names are lowercased too, so "Part_M1.gcode"
    // matches, and the size test below demands something in front of the suffix.
    const std::string machine_suffix = "_" + lower(machine) + ".gcode";
    for (const auto& entry : fs::directory_iterator(output_dir, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const std::string name = lower(entry.path().filename().string());
        if (!name.ends_with(".gcode")) continue;
        if (name.size() > machine_suffix.size() && name.ends_with(machine_suffix)) machine_files.push_back(entry.path());
        // The list for any machine leaves out names containing ".prepost.". It is used only when
        // no file carries the machine suffix.
        if (name.find(".prepost.") == std::string::npos) any_files.push_back(entry.path());
    }
    std::vector<fs::path> candidates = machine_files.empty() ? any_files : machine_files;
    // Directory iteration has no defined order, so sorting gives the same processing and log order
    // on every run.
    std::sort(candidates.begin(), candidates.end(),
              [](const fs::path& a, const fs::path& b) { return lower(a.string()) < lower(b.string()); });
    if (candidates.empty()) {
        throw errors::FileNotFoundError("No G-code found for postprocessing in " + output_dir.string());
    }

    std::vector<std::string> log;
    postprocessor_runner::RunOptions run_options;
    // Only the parent of this folder exists at this point; the path is handed to the runner as its
    // working root.
    run_options.work_root = runtime_path({"postprocessor_runs"});
    run_options.cancel_event = options.cancel_event;
    run_options.timeout_seconds = static_cast<double>(options.timeout_seconds);
    run_options.output_limit_kb = static_cast<double>(options.output_limit_kb);
    run_options.expected_script_sha256 = options.expected_sha256;
    // Puts the runner's child into the same slot that run() uses, so cancel_current() and
    // cleanup() can stop a script as well.
    run_options.process_callback = [this](process::ChildProcess* child) { set_current_process(child); };
    const fs::path worker = root_ / WORKER_EXECUTABLE;
    // Set only when the worker executable is present; otherwise the runner keeps its default.
    if (fs::is_regular_file(worker, ec)) run_options.worker_program = worker;

    for (const fs::path& gcode : candidates) {
        // The runner is given only the caller's cancel flag, so shutdown through closing_ is
        // checked here between files.
        if (closing_.is_set()) throw OperationCancelled();
        postprocessor_runner::PostprocessorRunResult run;
        try {
            run = postprocessor_runner::run_postprocessor(script, gcode, run_options);
        } catch (const postprocessor_runner::PostprocessorCancelled& cancelled) {
            // Translates the runner's exceptions into those used for slicing, so callers handle
            // cancelling the same way in both steps.
            throw OperationCancelled(cancelled.what());
        } catch (const postprocessor_runner::PostprocessorTimeout& timeout) {
            throw errors::RuntimeError(timeout.what());
        }
        log.push_back("Postprocessor: " + script.filename().string() + " -> " + gcode.filename().string() +
                      " | sha256=" + run.script_sha256.substr(0, 12) + "\u2026 | lines " + pynum::str(run.before_lines) +
                      "->" + pynum::str(run.after_lines) + " | journal=" + run.journal_path.filename().string());
        for (const std::string* text : {&run.stdout_text, &run.stderr_text}) {
            const std::string_view trimmed = pynum::strip(*text);
            if (!trimmed.empty()) log.emplace_back(trimmed);
        }
    }
    // Empties the slot after the last file, so a later cancel has no finished script to signal.
    set_current_process(nullptr);
    if (!log.empty()) {
        // The log is added to the result only after all files went through. If a script throws,
        // the result text stays as it was, though earlier files have been handled by then.
        std::string text = result.stdout_text + "\n";
        for (std::size_t i = 0; i < log.size(); ++i) text += (i ? "\n" : "") + log[i];
        result.stdout_text = std::string(pynum::strip(text));
    }
}

// ---- mesh slice job ----

CommandResult SlicerAdapter::slice_mesh(const std::vector<mesh_spec::MeshSpec>& mesh_specs,
                                        const MeshSliceParameters& p) {
    std::lock_guard job(job_lock_);
    // This check and the digest check come before prepare_output_dir(), so a refused request
    // leaves the existing output untouched.
    if (mesh_specs.empty()) throw errors::ValueError("No mesh files for slicing");
    const bool postprocess = p.postprocess_script && !p.postprocess_script->empty();
    // A script runs only with the digest the operator trusted; refuse before slicing.
    if (postprocess && pynum::strip(p.postprocess_sha256.value_or("")).empty()) {
        throw errors::RuntimeError(postprocessor_runner::DIGEST_MISSING_MESSAGE);
    }
    const std::string stem = detail::output_stem(mesh_specs);
    const fs::path output_dir = prepare_output_dir(stem + "_mesh");
    // Until the worker succeeded the earlier output stays the one to go back to.
    struct Outcome {
        SlicerAdapter& adapter;
        bool succeeded = false;
        // Runs on each early return and exception below, which restores the earlier output unless
        // succeeded was set.
        ~Outcome() { adapter.finish_output_dir(succeeded); }
    } outcome{*this};
    // The cache folder has the same path for every slice of this session, unlike the run folder,
    // which is new each time.
    Json request = detail::build_mesh_slice_request(mesh_specs, p, output_dir, stem, runtime_path({"mesh_slice_cache"}));

    const fs::path runs = runtime_path({"mesh_slice_runs"});
    std::error_code ec;
    fs::create_directories(runs, ec);
    if (ec) errors::raise_os_error(ec.value(), runs.string());
    // A new folder per run keeps an old result or progress file from being mistaken for this
    // run's. It stays in the session folder until cleanup() removes that.
    const fs::path run_dir = make_private_folder(runs, "run_");
    const fs::path progress_path = run_dir / worker_exchange::PROGRESS_FILE;
    const fs::path request_path = run_dir / worker_exchange::REQUEST_FILE;
    const fs::path result_path = run_dir / worker_exchange::RESULT_FILE;
    // The worker is told to write its progress to the same path that run() polls.
    request["progress_path"] = progress_path.string();
    worker_exchange::write_direct(request_path, request);

    const std::vector<std::string> command = isolated_script_command(
        "mesh_slice", root_ / "scripts" / "mesh_to_gcode", {request_path.string(), result_path.string()});
    CommandResult ran = run(command, p.progress_callback, p.cancel_event, progress_path);

    CommandResult record;
    record.command = command;
    record.stdout_text = ran.stdout_text;
    if (!ran.ok) {
        record.returncode = ran.returncode;
        // Prefers the error stream, then standard output, and uses a fixed text only when both are
        // empty, so a failure always comes with a message.
        record.stderr_text = !ran.stderr_text.empty()   ? ran.stderr_text
                             : !ran.stdout_text.empty() ? ran.stdout_text
                                                        : "Mesh slicer process failed";
        return record;
    }
    if (!fs::exists(result_path, ec)) {
        // The process itself exited with 0 here, so a failing code has to be set by hand; the same
        // holds for a result that is not ok.
        record.returncode = 1;
        record.stderr_text = "Mesh slicer did not create result.json";
        return record;
    }
    const Json worker_result = json_io::load_file(result_path);
    if (!worker_result.is_object()) throw errors::ValueError("Mesh slicer result is not a JSON object");
    const auto ok = worker_result.find("ok");
    // Accepts true or a non-zero number. A missing "ok", or one of another type such as the text
    // "true", counts as failure.
    if (ok == worker_result.end() || !(ok->is_boolean() ? ok->get<bool>() : ok->is_number() && ok->get<double>() != 0)) {
        record.returncode = 1;
        // The type is checked first because value() with a string default throws when the key
        // holds something else. A traceback takes precedence over the shorter error text.
        const std::string trace = worker_result.value("traceback", Json("")).is_string()
                                      ? worker_result.value("traceback", std::string())
                                      : std::string();
        const std::string error =
            worker_result.value("error", Json("")).is_string() ? worker_result.value("error", std::string()) : std::string();
        record.stderr_text = !trace.empty() ? trace : !error.empty() ? error : "Mesh slicing failed";
        return record;
    }
    Json written = worker_result.value("written", Json::array());
    // A wrong type is replaced by an empty list or object, so the summary can be built without
    // further checks.
    if (!written.is_array()) written = Json::array();
    Json stats = worker_result.value("stats", Json::object());
    if (!stats.is_object()) stats = Json::object();

    // When several meshes were sliced, only the first one's path is remembered.
    set_dxf(fs::path(mesh_specs.front().path));
    set_last_output_dir(output_dir);
    outcome.succeeded = true;
    // Committed before the postprocessor starts. If a script then fails, the new G-code stays and
    // the former output is not restored; the guard's later call finds nothing open.
    finish_output_dir(true);
    record.ok = true;
    record.returncode = 0;
    record.stdout_text = detail::mesh_slice_summary(mesh_specs.size(), written, stats);
    // value() returns a temporary, and binding it to a const reference keeps it alive for the
    // whole if statement.
    if (const Json& outside = json_io::child_map(stats, "workspace_clipping").value("models_outside", Json::array());
        outside.is_array()) {
        record.workspace_overflows = outside;
    }
    if (const Json& ranges = stats.value("empty_layer_ranges", Json::array()); ranges.is_array()) {
        record.empty_layer_ranges = ranges;
    }
    if (const Json& warnings = json_io::child_map(stats, job_keys::stats::SAFETY).value(job_keys::safety::WARNINGS, Json::array());
        warnings.is_array()) {
        for (const Json& warning : warnings) record.safety_warnings.push_back(value_text(warning));
    }
    record.stderr_text = ran.stderr_text;
    record.output_dir = output_dir;
    // The script works on the committed output folder, and its log is appended to the summary
    // already stored in the record.
    if (postprocess) {
        run_postprocessor_script(fs::path(*p.postprocess_script), output_dir, p.machine, record,
                                 {.cancel_event = p.cancel_event,
                                  .expected_sha256 = p.postprocess_sha256,
                                  .timeout_seconds = p.postprocess_timeout_seconds,
                                  .output_limit_kb = p.postprocess_output_limit_kb});
    }
    return record;
}

namespace detail {

// A single "parts/vase.stl" gives "vase", so its output folder is "vase_mesh". Several meshes
// share one fixed name.
std::string output_stem(const std::vector<mesh_spec::MeshSpec>& mesh_specs) {
    if (mesh_specs.size() == 1) return fs::path(mesh_specs.front().path).stem().string();
    return "visible_mesh_models";
}

// Turns the parameters into the worker's JSON. Unset values become defaults or null, many numbers
// are forced into range and unknown mode names fall back to a known one, so the worker gets a
// complete set of keys.
Json build_mesh_slice_request(const std::vector<mesh_spec::MeshSpec>& mesh_specs, const MeshSliceParameters& p,
                              const fs::path& output_dir, const std::string& output_stem,
                              const fs::path& mesh_cache_dir) {
    Json specs = Json::array();
    for (const mesh_spec::MeshSpec& spec : mesh_specs) specs.push_back(spec.to_dict());

    Json clip_bounds = nullptr;
    // XY clipping needs both dimensions; with only one of them the bounds stay null. The array
    // order is xmin, xmax, ymin, ymax.
    if (p.clip_to_workspace && p.workspace_x && p.workspace_y) {
        const workspace_clip::Bounds2 b = workspace_clip::workspace_bounds(*p.workspace_x, *p.workspace_y, p.workspace_origin);
        clip_bounds = Json::array({b.xmin, b.xmax, b.ymin, b.ymax});
    }
    Json clip_z_bounds = nullptr;
    // Height clipping depends only on workspace_z, so it can be active while XY clipping is not.
    // The range starts at the table, Z 0.
    if (p.clip_to_workspace && p.workspace_z) clip_z_bounds = Json::array({0.0, *p.workspace_z});

    // Surrounding spaces and case are ignored: " b " becomes "B". Blank text or another letter
    // such as "X" ends up as "A".
    std::string axis(pynum::strip(p.extrusion_axis.empty() ? std::string("A") : p.extrusion_axis));
    for (char& c : axis) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (axis != "A" && axis != "B" && axis != "C" && axis != "E") axis = "A";

    const std::string& sequence = p.print_sequence_mode;
    namespace keys = job_keys;
    // An unrecognised mode is silently treated as layer by layer.
    const std::string sequence_mode =
        sequence == keys::sequence::ISLANDS || sequence == keys::sequence::BATCHED ||
                sequence == keys::sequence::SEQUENTIAL
            ? sequence
            : keys::sequence::BY_LAYER;
    const std::string& direction = p.path_direction_mode;
    const std::string direction_mode =
        direction == keys::direction::ALTERNATING || direction == keys::direction::UNIFIED ||
                direction == keys::direction::OPTIMIZED
            ? direction
            : keys::direction::OPTIMIZED;

    Json model_order = Json::array();
    if (p.model_order) {
        // Entries are sent as text whatever their JSON type, so a number 3 becomes "3".
        for (const Json& entry : *p.model_order) model_order.push_back(value_text(entry));
    }
    // Resolved once because it also serves as the travel feedrate when none is given.
    const double print_feedrate = p.print_feedrate.value_or(7500.0);

    Json r = Json::object();
    r["specs"] = specs;
    r["output_dir"] = output_dir.string();
    r["output_stem"] = output_stem;
    r["machine"] = p.machine;
    r["layers"] = p.layers ? Json(*p.layers) : Json(nullptr);
    r["layer_height"] = p.layer_height.value_or(20.0);
    r["first_layer_height"] = optional_at_least(0.001, p.first_layer_height);
    r["vase_mode"] = p.vase_mode;
    r["bead_width"] = p.bead_width.value_or(50.0);
    r["minimum_bead_width"] = optional_at_least(0.001, p.minimum_bead_width);
    r["maximum_bead_width"] = optional_at_least(0.001, p.maximum_bead_width);
    r["thin_internal_fill_enabled"] = p.thin_internal_fill_enabled;
    // A given nozzle_diameter takes precedence over nozzle_width_mm, even when it is zero.
    r["nozzle_width_mm"] = at_least(0.0, p.nozzle_diameter.value_or(p.nozzle_width_mm));
    r["flow_multiplier"] = p.flow_multiplier.value_or(1.0);
    r["print_feedrate"] = print_feedrate;
    r["travel_feedrate"] = p.travel_feedrate.value_or(print_feedrate);
    r["nozzle_path_mode"] = p.nozzle_path_mode.empty() ? std::string("on_contour") : p.nozzle_path_mode;
    r["min_segment_length_mm"] = clamped(0.0, 2.0, p.min_segment_length_mm);
    r["wall_count"] = std::max<long long>(1, p.wall_count);
    // Anything except exactly "outside" means "inside".
    r["wall_direction"] = p.wall_direction == "outside" ? "outside" : "inside";
    r["wall_overlap_percent"] = clamped(0.0, 30.0, p.wall_overlap_percent);
    // Always zero, in line with the summary's statement that only contour walls are printed.
    r["infill_density"] = 0.0;
    r["repair_mesh"] = p.repair_mesh;
    r["surface_mode"] = p.surface_mode.empty() ? std::string("perimeters") : p.surface_mode;
    r["clip_bounds"] = clip_bounds;
    r["clip_z_bounds"] = clip_z_bounds;
    r["mesh_cache_dir"] = mesh_cache_dir.string();
    r["memory_limit_mb"] = p.memory_limit_mb;
    // Sent whenever the height is known, even with clipping switched off, so the worker can still
    // learn the limit.
    r["workspace_z_mm"] = p.workspace_z ? Json(*p.workspace_z) : Json(nullptr);
    r["head_left_mm"] = at_least(0.0, p.head_left_mm);
    r["head_right_mm"] = at_least(0.0, p.head_right_mm);
    r["head_front_mm"] = at_least(0.0, p.head_front_mm);
    r["head_back_mm"] = at_least(0.0, p.head_back_mm);
    r["head_safety_gap_mm"] = at_least(0.0, p.head_safety_gap_mm);
    r["minimum_support_ratio"] = clamped(0.0, 1.0, p.minimum_support_ratio);
    r["safe_z_mm"] = at_least(0.0, p.safe_z_mm);
    r["transition_lift_mm"] = at_least(0.0, p.transition_lift_mm);
    r["end_z_mm"] = at_least(0.0, p.end_z_mm);
    r["pump_start_delay_ms"] = std::max<long long>(0, p.pump_start_delay_ms);
    r["pump_stop_advance_mm"] = at_least(0.0, p.pump_stop_advance_mm);
    r["default_s"] = p.default_s;
    r["extrusion_axis"] = axis;
    // The tiny lower bound keeps both volumes strictly positive, even when the setting is zero or
    // negative.
    r["volume_per_axis_mm3"] = at_least(1e-12, p.volume_per_axis_mm3);
    r["volume_per_e_mm3"] = at_least(1e-12, p.volume_per_e_mm3);
    r["print_sequence_mode"] = sequence_mode;
    r["sequence_batch_layers"] = std::max<long long>(1, p.sequence_batch_layers);
    r["model_order"] = model_order;
    // Zero is a permitted height here and differs from null, which means that no height was given.
    r["island_sequence_height"] = optional_at_least(0.0, p.island_sequence_height);
    r["island_sequence_order"] = maps_only(p.island_sequence_order);
    r["island_sequence_levels"] = maps_only(p.island_sequence_levels);
    r["adaptive_layer_enabled"] = p.adaptive_layer_enabled;
    r["adaptive_min_layer_height"] = at_least(0.001, p.adaptive_min_layer_height);
    r["adaptive_min_overlap"] = at_least(0.0, p.adaptive_min_overlap);
    r["adaptive_height_step"] = at_least(0.001, p.adaptive_height_step);
    r["path_direction_mode"] = direction_mode;
    r["minimum_seam_spacing_mm"] = at_least(0.0, p.minimum_seam_spacing_mm);
    r["minimum_layer_time_s"] = at_least(0.0, p.minimum_layer_time_s);
    r["minimum_corner_speed_percent"] = clamped(5.0, 100.0, p.minimum_corner_speed_percent);
    r["maximum_feedrate_step_percent"] = clamped(1.0, 100.0, p.maximum_feedrate_step_percent);
    return r;
}

// Builds the text shown to the operator, one entry per line. Fixed lines always appear; most
// optional blocks depend on a non-zero counter in their own part of the statistics, so features
// that were not used leave no trace.
std::string mesh_slice_summary(std::size_t spec_count, const Json& written, const Json& stats) {
    namespace keys = job_keys;
    std::vector<std::string> lines;
    lines.push_back("STL/OBJ mesh slicing complete");
    lines.push_back("Files: " + pynum::str(static_cast<std::int64_t>(spec_count)));
    lines.push_back("Source faces: " + as_written(stats, keys::stats::SOURCE_FACES, "0"));
    lines.push_back("Layers: " + as_written(stats, keys::stats::LAYERS, "0"));
    lines.push_back("Printed paths: " + as_written(stats, keys::stats::PRINTED_PATHS, "0"));
    if (number_of(stats, "dropped_faces") != 0) {
        lines.push_back("Unreadable faces dropped: " + integer_text(stats, "dropped_faces"));
    }
    if (const auto missing = stats.find("missing_layer_heights_mm"); missing != stats.end() && missing->is_array() &&
                                                                      !missing->empty()) {
        std::string listed;
        // Heights are listed with three decimals, so 1.5 and 3 read "1.500, 3.000".
        for (const Json& z : *missing) listed += (listed.empty() ? "" : ", ") + fixed(z.is_number() ? z.get<double>() : 0.0, 3);
        lines.push_back("WARNING: no printable contour although the mesh crosses these layers (check the model for "
                        "holes), Z: " + listed + " mm");
    }
    lines.push_back("Infill: disabled (contour walls only)");
    lines.push_back("Print sequence: " + as_written(stats, keys::stats::SEQUENCE_MODE, keys::sequence::BY_LAYER));
    lines.push_back("Print length: " + fixed(number_of(stats, keys::stats::PRINT_LENGTH_MM), 1) + " mm");
    lines.push_back("Material volume: " + fixed(number_of(stats, keys::stats::VOLUME_L), 3) + " l");
    lines.push_back("Execution mode: isolated process (UI responsive)");

    const Json& mesh_settings = sub_map(stats, keys::stats::MESH_SETTINGS);
    if (truth(mesh_settings, keys::mesh_settings::ADAPTIVE_LAYER_ENABLED)) {
        const auto it = mesh_settings.find(keys::mesh_settings::PHYSICAL_LAYER_HEIGHTS_MM);
        if (it != mesh_settings.end() && it->is_array() && !it->empty()) {
            double low = 0.0;
            double high = 0.0;
            // The first height seeds both limits. Starting from 0.0 without this flag would make
            // the minimum 0 for any positive heights.
            bool first = true;
            for (const Json& h : *it) {
                const double v = h.is_number() ? h.get<double>() : pynum::parse_float(value_text(h));
                low = first ? v : std::min(low, v);
                high = first ? v : std::max(high, v);
                first = false;
            }
            lines.push_back("Adaptive layers: enabled (" + fixed(low, 3) + "\u2013" + fixed(high, 3) + " mm)");
        }
    }
    const Json& coverage = sub_map(stats, keys::stats::WALL_COVERAGE);
    if (number_of(coverage, keys::ANALYZED_LAYERS) != 0) {
        // The ratio is a fraction, so 0.987 is shown as 98.7%.
        lines.push_back("Wall coverage: " + fixed(100.0 * number_of(coverage, keys::wall_coverage::COVERAGE_RATIO), 1) + "%");
        lines.push_back("Excess bead area: " + fixed(number_of(coverage, keys::wall_coverage::EXCESS_AREA_MM2), 1) + " mm²");
        lines.push_back("Bead overlap area: " + fixed(number_of(coverage, keys::wall_coverage::BEAD_OVERLAP_AREA_MM2), 1) + " mm²");
        lines.push_back(std::string("Wall topology: ") +
                        (truth(coverage, keys::wall_coverage::TOPOLOGY_SAFE) ? "safe" : "requires attention"));
    }
    const Json& surface = sub_map(stats, keys::stats::SURFACE_FILL);
    if (number_of(surface, keys::ANALYZED_LAYERS) != 0) {
        lines.push_back("Residual surface paths: " + integer_text(surface, keys::surface_fill::SURFACE_PATHS));
        lines.push_back("Unfilled residual: " + fixed(number_of(surface, keys::surface_fill::REMAINING_AREA_MM2), 1) + " mm²");
        lines.push_back("Wall/surface overlap: " + fixed(number_of(surface, keys::surface_fill::WALL_SURFACE_OVERLAP_MM2), 3) + " mm²");
    }
    const Json& distribution = sub_map(stats, keys::stats::WALL_DISTRIBUTION);
    if (number_of(distribution, keys::ANALYZED_LAYERS) != 0) {
        lines.push_back("Actual wall passes: " + fixed(number_of(distribution, keys::wall_distribution::MINIMUM_ACTUAL_PASSES), 1) + "\u2013" +
                        fixed(number_of(distribution, keys::wall_distribution::MAXIMUM_ACTUAL_PASSES), 1));
        lines.push_back("Wall-count transitions: " + integer_text(distribution, keys::wall_distribution::PASS_COUNT_TRANSITIONS));
        lines.push_back("Rejected conflicting offsets: " + integer_text(distribution, keys::wall_distribution::REJECTED_CONFLICTING_OFFSETS));
    }
    const std::string tapered = integer_text(mesh_settings, keys::mesh_settings::TAPERED_ADDITIONAL_WALL_PATHS);
    // Compared as text, because the counter was already formatted. A missing counter reads as "0"
    // and gives no line.
    if (tapered != "0") lines.push_back("Smooth-flow secondary walls: " + tapered);
    const Json& narrow = sub_map(stats, keys::stats::NARROW_REGIONS);
    if (number_of(narrow, keys::narrow_regions::MEDIAL_PATHS) != 0) {
        lines.push_back("Narrow-region medial paths: " + integer_text(narrow, keys::narrow_regions::MEDIAL_PATHS));
        lines.push_back("Variable bead width: " + fixed(number_of(narrow, keys::narrow_regions::MINIMUM_ACTUAL_WIDTH_MM), 2) + "\u2013" +
                        fixed(number_of(narrow, keys::narrow_regions::MAXIMUM_ACTUAL_WIDTH_MM), 2) + " mm");
    }
    // Tested separately from the medial paths above, so either line can appear without the other.
    if (number_of(narrow, keys::narrow_regions::BRANCHED_PATHS) != 0) {
        lines.push_back("Branched medial paths: " + integer_text(narrow, keys::narrow_regions::BRANCHED_PATHS) +
                        "; junctions: " + integer_text(narrow, keys::narrow_regions::JUNCTIONS));
    }
    if (number_of(narrow, keys::narrow_regions::SKIPPED_BELOW_MINIMUM) != 0) {
        lines.push_back("Narrow regions below material limit: " + integer_text(narrow, keys::narrow_regions::SKIPPED_BELOW_MINIMUM));
    }
    const Json& planning = sub_map(stats, keys::stats::PATH_PLANNING);
    if (number_of(planning, keys::path_planning::PLANNED_LAYERS) != 0) {
        lines.push_back("Path direction: " + as_written(planning, keys::path_planning::DIRECTION_MODE, keys::direction::OPTIMIZED) +
                        "; separated seams: " + integer_text(planning, keys::path_planning::SEPARATED_SEAMS) +
                        "; safe travel lifts: " + integer_text(planning, keys::path_planning::SAFE_LIFT_TRANSITIONS));
    }
    const Json& timing = sub_map(stats, keys::stats::LAYER_TIMING);
    // Here the configured time itself is the test: with no minimum layer time the whole line is
    // left out, even if other timing figures exist.
    if (number_of(timing, keys::layer_timing::MINIMUM_LAYER_TIME_S) != 0) {
        lines.push_back("Minimum layer time: " + fixed(number_of(timing, keys::layer_timing::MINIMUM_LAYER_TIME_S), 1) +
                        " s; paused layers: " + integer_text(timing, keys::layer_timing::PAUSED_LAYERS) +
                        "; total dwell: " + fixed(number_of(timing, keys::layer_timing::TOTAL_DWELL_TIME_S), 1) + " s");
    }
    const Json& motion = sub_map(stats, keys::stats::MOTION_CONTROL);
    if (number_of(motion, keys::motion_control::ADJUSTED_PRINT_MOVES) != 0) {
        lines.push_back("Corner speed control: " + integer_text(motion, keys::motion_control::ADJUSTED_PRINT_MOVES) +
                        " moves; minimum feed: " + fixed(number_of(motion, keys::motion_control::MINIMUM_FEEDRATE_MM_MIN), 0) + " mm/min");
    }
    const Json& safety = sub_map(stats, keys::stats::SAFETY);
    if (!safety.empty()) {
        lines.push_back("Safety check: passed; minimum previous-layer overlap: " +
                        fixed(100.0 * number_of(safety, keys::safety::MINIMUM_SUPPORT_RATIO), 1) + "%");
        const auto warnings = safety.find(keys::safety::WARNINGS);
        if (warnings != safety.end() && warnings->is_array()) {
            // The same warnings are also stored one by one in the record's safety_warnings by
            // slice_mesh().
            for (const Json& warning : *warnings) lines.push_back("Safety warning: " + value_text(warning));
        }
    }
    lines.push_back("G-code:");
    for (const Json& path : written) lines.push_back(value_text(path));
    const Json& report = sub_map(stats, keys::stats::OPERATOR_REPORT);
    const auto html = report.find(keys::operator_report::HTML);
    // The report line is left out when the entry is missing, null or empty text.
    if (html != report.end() && !html->is_null() && !value_text(*html).empty()) {
        lines.push_back("Operator report: " + value_text(*html));
    }
    std::string text;
    // Line breaks go between lines only, so the summary does not end with one.
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

}  // namespace detail

}  // namespace murvane::slicer_adapter
