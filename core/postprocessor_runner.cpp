#include "core/postprocessor_runner.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/input_file.h"
#include "core/json_io.h"
#include "core/pynum.h"
#include "core/text_io.h"

namespace murvane::postprocessor_runner {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void raise_errno(int err, const fs::path& path) { errors::raise_os_error(err, path.string()); }

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    const fs::path canon = fs::weakly_canonical(abs, ec);
    return ec ? abs : canon;
}

// Copies what is left to read from in to out in blocks; 0 or the errno of the failure.
int copy_bytes(int in, int out) {
    std::vector<char> buf(1048576);
    while (true) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
    }
}

// A copy of the content together with the file times.
void copy_with_times(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) raise_errno(ec.value(), ec.value() == ENOENT ? from : to);
    const auto mtime = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, mtime, ec);
}

// Copies from into a new file to, with the file times; false when to exists already. A copy
// that fails half-way is removed again.
bool copy_to_new_file(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) raise_errno(errno, from);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        if (e == EEXIST) return false;
        raise_errno(e, to);
    }
    int err = copy_bytes(in, out);
    ::close(in);
    if (::close(out) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(to.c_str());
        raise_errno(err, to);
    }
    std::error_code ec;
    const auto mtime = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, mtime, ec);
    return true;
}

// The copy of the G-code before the run replaces no file: neither the operator's own file of
// that name nor the copy of an earlier run, which may hold the only original left. The plain
// name is used when free; a copy that already holds these very bytes serves again; otherwise
// the first free of "<stem>.prepost.1.gcode", "<stem>.prepost.2.gcode", ...
fs::path keep_pre_run_copy(const fs::path& gcode, const std::string& sha256, std::int64_t size) {
    const std::string stem = gcode.stem().string();
    for (int n = 0; n <= 9999; ++n) {
        const fs::path candidate =
            gcode.parent_path() / (stem + ".prepost" + (n == 0 ? std::string() : "." + std::to_string(n)) + ".gcode");
        if (copy_to_new_file(gcode, candidate)) return candidate;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && static_cast<std::int64_t>(fs::file_size(candidate, ec)) == size &&
            !ec && digest::file_sha256(candidate) == sha256) {
            return candidate;
        }
    }
    raise_errno(EEXIST, gcode.parent_path() / (stem + ".prepost.9999.gcode"));
}

std::int64_t clamp_limit(double value, std::int64_t lo, std::int64_t hi) {
    std::int64_t v = 0;
    try {
        v = pynum::trunc_int(value);
    } catch (const errors::Error&) {
        v = std::isnan(value) ? lo : (value > 0 ? hi : lo);
    }
    return std::max(lo, std::min(hi, v));
}

std::int64_t file_size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::int64_t>(n);
}

std::string local_stamp(bool for_file) {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm tm{};
    const time_t secs = tv.tv_sec;
    ::localtime_r(&secs, &tm);
    char buf[64];
    if (for_file) {
        std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
        char micro[16];
        std::snprintf(micro, sizeof micro, "_%06ld", static_cast<long>(tv.tv_usec));
        return std::string(buf) + micro;
    }
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// Removes the private run folder whichever way the run ends.
struct FolderGuard {
    fs::path path;
    ~FolderGuard() {
        if (!path.empty()) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
};

fs::path make_private_folder(const fs::path& root) {
    std::string templ = (root / "postprocessor_XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) raise_errno(errno, root);
    return fs::path(buf.data());
}

std::vector<std::string> child_environment(const fs::path& private_dir) {
    std::vector<std::string> env = {"PYTHONNOUSERSITE=1", "PYTHONDONTWRITEBYTECODE=1", "PYTHONUTF8=1"};
    for (const char* name : {"TMP", "TEMP", "HOME", "USERPROFILE"}) env.push_back(std::string(name) + "=" + private_dir.string());
    for (const char* name : {"SystemRoot", "WINDIR", "COMSPEC", "PATH", "PATHEXT"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EBUSY || err == ETXTBSY; }

// Copies in blocks; returns 0 or the errno of the failure.
int rewrite_in_place(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int err = copy_bytes(in, out);
    if (err == 0 && ::fsync(out) != 0 && errno != EINVAL) err = errno;
    ::close(in);
    if (::close(out) != 0 && err == 0) err = errno;
    if (err == 0) ::unlink(from.c_str());
    return err;
}

void replace_gcode(const fs::path& working_copy, const fs::path& gcode) {
    const fs::path replacement = gcode.string() + ".post.tmp";
    copy_with_times(working_copy, replacement);
    if (::rename(replacement.c_str(), gcode.c_str()) == 0) return;
    int err = errno;
    if (!is_permission_error(err)) raise_errno(err, gcode);
    for (int attempt = 0; attempt < 20; ++attempt) {
        err = rewrite_in_place(replacement, gcode);
        if (err == 0) return;
        if (!is_permission_error(err)) raise_errno(err, gcode);
        std::this_thread::sleep_for(std::chrono::duration<double>(0.1 + 0.05 * attempt));
    }
    throw errors::PermissionError("Не удалось обновить G-code: файл открыт другой программой: " + gcode.string());
}

// The read end of one captured stream and the log file it is copied to.
struct Capture {
    int read_fd = -1;
    int write_fd = -1;
    int log_fd = -1;
    bool open = true;
    ~Capture() {
        for (int fd : {read_fd, write_fd, log_fd}) {
            if (fd >= 0) ::close(fd);
        }
    }
};

void open_capture(Capture& c, const fs::path& log) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) raise_errno(errno, log);
    c.read_fd = fds[0];
    c.write_fd = fds[1];
    ::fcntl(c.read_fd, F_SETFL, ::fcntl(c.read_fd, F_GETFL) | O_NONBLOCK);
    c.log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (c.log_fd < 0) raise_errno(errno, log);
}

// Copies what the stream holds now to its log, never more than the limit in all; returns false
// once the streams together passed the limit.
bool drain(Capture& c, std::int64_t& total, std::int64_t limit) {
    char buf[65536];
    while (c.open) {
        const ssize_t n = ::read(c.read_fd, buf, sizeof buf);
        if (n == 0) {
            c.open = false;
            break;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) c.open = false;
            break;
        }
        const std::int64_t room = std::max<std::int64_t>(0, limit - total);
        const std::int64_t keep = std::min<std::int64_t>(room, n);
        for (std::int64_t done = 0; done < keep;) {
            const ssize_t w = ::write(c.log_fd, buf + done, static_cast<std::size_t>(keep - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += w;
        }
        total += n;
        if (total > limit) return false;
    }
    return true;
}

std::string file_size_message(std::int64_t mb) {
    return "Постпроцессор превысил предел размера файла " + pynum::str(mb) + " МБ";
}

std::string memory_message(std::int64_t mb) { return "Постпроцессор превысил предел памяти " + pynum::str(mb) + " МБ"; }

// The system stops every file of the script at the limit, so a file of the private folder (the
// working copy, the script's temporaries) that reached it is one the script tried to write past.
// A script may make many entries there: the look is bounded.
bool file_limit_reached(const fs::path& folder, std::int64_t limit_bytes) {
    std::error_code ec;
    int looked = 0;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && looked < 4096; it.increment(ec), ++looked) {
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        const auto size = it->file_size(entry_ec);
        if (!entry_ec && static_cast<std::int64_t>(size) >= limit_bytes) return true;
    }
    return false;
}

enum class Refusal { none, file_size, memory };

// A limit shows in the script's error output as Python's exception line for the refused call:
// a write past the file-size limit fails with EFBIG (Python ignores SIGXFSZ), an allocation past
// the address space raises MemoryError, a mapping fails with ENOMEM. The last such line counts.
Refusal refusal_in(std::string_view text) {
    const std::string too_large = "OSError: [Errno " + pynum::str(EFBIG) + "]";
    const std::string no_memory = "OSError: [Errno " + pynum::str(ENOMEM) + "]";
    Refusal found = Refusal::none;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if ((line.starts_with("MemoryError") && (line.size() == 11 || line[11] == ':' || line[11] == '\r')) ||
            line.starts_with(no_memory)) {
            found = Refusal::memory;
        } else if (line.starts_with(too_large)) {
            found = Refusal::file_size;
        }
        start = end + 1;
    }
    return found;
}

// The worker ends every descendant of the script when asked to stop; the kill of the group
// follows for whatever remains.
void end_child(process::ChildProcess& child) noexcept {
    if (!child.poll()) {
        child.signal_child(SIGTERM);
        child.wait_for(2.0);
    }
    child.terminate_tree();
}

}  // namespace

ChildLimits child_limits(std::int64_t gcode_bytes) {
    constexpr std::int64_t mib = 1048576;
    // Far below the 64-bit byte count of the largest limit.
    constexpr std::int64_t most_mb = std::int64_t{1} << 40;
    const std::int64_t input_mb = std::min(most_mb, (std::max<std::int64_t>(gcode_bytes, 0) + mib - 1) / mib);
    return {.file_size_mb = std::min(most_mb, std::max(FILE_SIZE_FLOOR_MB, 8 * input_mb)),
            .memory_mb = std::min(most_mb, std::max(MEMORY_FLOOR_MB, 16 * input_mb))};
}

std::string file_sha256(const fs::path& path, std::size_t chunk_size) { return digest::file_sha256(path, chunk_size); }

std::int64_t line_count(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raise_errno(errno, path);
    std::vector<char> buf(1048576);
    std::int64_t count = 0;
    while (true) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            raise_errno(e, path);
        }
        for (ssize_t i = 0; i < n; ++i) count += buf[static_cast<std::size_t>(i)] == '\n';
    }
    ::close(fd);
    return count;
}

std::string bounded_text(const fs::path& path, std::int64_t limit_bytes) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return "";
    const std::int64_t size = file_size_or_zero(path);
    std::string head;
    if (limit_bytes > 0) {
        std::ifstream in(path, std::ios::binary);
        head.resize(static_cast<std::size_t>(std::min(size, limit_bytes)));
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
    }
    std::string text = text_io::decode_utf8_replace(head);
    if (size > limit_bytes) {
        text += "\n\xE2\x80\xA6 вывод обрезан: " + pynum::str(size - std::max<std::int64_t>(limit_bytes, 0)) +
                " байт не показано";
    }
    return text;
}

PostprocessorRunResult run_postprocessor(const fs::path& script_in, const fs::path& gcode_in, const RunOptions& options) {
    const fs::path script = resolved(script_in);
    const fs::path gcode = resolved(gcode_in);
    std::error_code ec;
    if (!fs::is_regular_file(script, ec) || pynum::lower_ascii(script.extension().string()) != ".py") {
        throw errors::FileNotFoundError("Файл постпроцессора не найден: " + script.string());
    }
    if (!fs::exists(gcode, ec)) throw errors::FileNotFoundError(gcode.string());
    // A FIFO would block the first read and a device would be hashed for ever, before the time
    // limit of the run ever applies.
    input_file::require_regular_file(gcode_in);

    // The digest is taken of the very bytes that will run: the script is copied into the
    // private folder from this buffer, so editing it after the check changes nothing.
    const std::string script_bytes = atomic_file::read_bytes(script);
    const std::string current_script_hash = digest::sha256_hex(script_bytes);
    const std::string expected = pynum::lower_ascii(pynum::strip(options.expected_script_sha256.value_or("")));
    if (expected.empty()) throw errors::RuntimeError(DIGEST_MISSING_MESSAGE);
    if (expected != current_script_hash) throw errors::RuntimeError(DIGEST_MISMATCH_MESSAGE);

    // Only the worker's postprocess mode contains a script: as the subreaper it ends what the
    // script left running in a session of its own. Without it no script runs.
    fs::path worker = options.worker_program;
    if (worker.empty()) {
        const fs::path beside = process::executable_dir() / "MurvaneWorker";
        if (::access(beside.c_str(), X_OK) != 0) {
            throw errors::FileNotFoundError("Не найдена рабочая программа для постпроцессора: " + beside.string());
        }
        worker = beside;
    }

    // The child runs inside its private folder: every path it is given is absolute.
    const fs::path work_root = resolved(options.work_root);
    fs::create_directories(work_root, ec);
    if (ec) raise_errno(ec.value(), work_root);
    const std::int64_t timeout_s = clamp_limit(options.timeout_seconds, 5, 600);
    const std::int64_t limit_kb = clamp_limit(options.output_limit_kb, 64, 16384);
    const std::int64_t output_limit_bytes = limit_kb * 1024;

    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };

    PostprocessorRunResult result;
    result.script_sha256 = current_script_hash;
    result.before_sha256 = file_sha256(gcode);
    result.before_size = file_size_or_zero(gcode);
    result.before_lines = line_count(gcode);

    result.original_copy = keep_pre_run_copy(gcode, result.before_sha256, result.before_size);
    const fs::path journal_dir = gcode.parent_path() / "postprocessor_logs";
    fs::create_directories(journal_dir, ec);
    if (ec) raise_errno(ec.value(), journal_dir);

    FolderGuard private_dir{make_private_folder(work_root)};
    const fs::path working_copy = private_dir.path / gcode.filename();
    copy_with_times(gcode, working_copy);
    const fs::path script_copy = private_dir.path / script.filename();
    atomic_file::write_bytes(script_copy, script_bytes, {.sync = false});
    const fs::path stdout_log = private_dir.path / "stdout.log";
    const fs::path stderr_log = private_dir.path / "stderr.log";

    process::ChildOptions child_options;
    // A bare program name is searched in PATH; a relative path would miss from the private folder.
    const fs::path program = worker.has_parent_path() ? resolved(worker) : worker;
    const ChildLimits limits = child_limits(result.before_size);
    const std::int64_t file_limit_bytes = limits.file_size_mb * 1048576;
    child_options.argv = {program.string(),
                          "postprocess",
                          "--file-size-limit",
                          pynum::str(file_limit_bytes),
                          "--memory-limit",
                          pynum::str(limits.memory_mb * 1048576),
                          script_copy.string(),
                          working_copy.string()};
    child_options.cwd = private_dir.path;
    child_options.env = child_environment(private_dir.path);
    // The output comes through pipes and is counted as it arrives, so no more than the limit
    // ever reaches the disk.
    Capture out_capture;
    Capture err_capture;
    open_capture(out_capture, stdout_log);
    open_capture(err_capture, stderr_log);
    child_options.stdout_fd = out_capture.write_fd;
    child_options.stderr_fd = err_capture.write_fd;
    child_options.new_process_group = true;

    process::ChildProcess child = process::ChildProcess::start(child_options);
    for (Capture* c : {&out_capture, &err_capture}) {
        ::close(c->write_fd);
        c->write_fd = -1;
    }
    if (options.process_callback) options.process_callback(&child);
    struct CallbackReset {
        const RunOptions& o;
        ~CallbackReset() {
            if (o.process_callback) o.process_callback(nullptr);
        }
    };
    {
    const CallbackReset reset{options};
    std::int64_t output = 0;
    auto over_limit = [&] {
        end_child(child);
        throw errors::RuntimeError("Вывод постпроцессора превысил установленный лимит " + pynum::str(limit_kb) + " КБ");
    };
    while (true) {
        const bool ended = child.poll().has_value();
        // What an ended child wrote is all in the pipes already.
        if (!drain(out_capture, output, output_limit_bytes) || !drain(err_capture, output, output_limit_bytes)) {
            over_limit();
        }
        if (file_limit_reached(private_dir.path, file_limit_bytes)) {
            end_child(child);
            throw errors::RuntimeError(file_size_message(limits.file_size_mb));
        }
        if (ended) break;
        if (options.cancel_event != nullptr && options.cancel_event->is_set()) {
            end_child(child);
            throw PostprocessorCancelled("Постпроцессор отменён пользователем");
        }
        if (elapsed() > static_cast<double>(timeout_s)) {
            end_child(child);
            throw PostprocessorTimeout("Постпроцессор превысил лимит " + pynum::str(timeout_s) + " с");
        }
        pollfd fds[2];
        nfds_t count = 0;
        for (const Capture* c : {&out_capture, &err_capture}) {
            if (c->open) fds[count++] = {c->read_fd, POLLIN, 0};
        }
        if (count > 0) ::poll(fds, count, 100);
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    }
    // Anything the script left running in its group goes with it.
    child.signal_group(SIGKILL);

    result.stdout_text = bounded_text(stdout_log, output_limit_bytes);
    result.stderr_text = bounded_text(stderr_log, output_limit_bytes);
    const int code = child.returncode().value_or(-1);
    // Whatever the script made of a refusal, a limit it ran into fails the run.
    if (file_limit_reached(private_dir.path, file_limit_bytes)) throw errors::RuntimeError(file_size_message(limits.file_size_mb));
    if (code != 0) {
        switch (refusal_in(result.stderr_text)) {
        case Refusal::file_size:
            throw errors::RuntimeError(file_size_message(limits.file_size_mb));
        case Refusal::memory:
            throw errors::RuntimeError(memory_message(limits.memory_mb));
        case Refusal::none:
            break;
        }
        std::string message(pynum::strip(result.stderr_text));
        if (message.empty()) message = std::string(pynum::strip(result.stdout_text));
        if (message.empty()) message = "Постпроцессор завершился с кодом " + std::to_string(code);
        throw errors::RuntimeError(message);
    }
    if (!fs::exists(working_copy, ec) || file_size_or_zero(working_copy) == 0) {
        throw errors::RuntimeError("Постпроцессор не создал корректный G-code");
    }
    replace_gcode(working_copy, gcode);
    fs::remove_all(private_dir.path, ec);
    private_dir.path.clear();

    result.after_sha256 = file_sha256(gcode);
    result.after_size = file_size_or_zero(gcode);
    result.after_lines = line_count(gcode);
    result.elapsed_seconds = elapsed();

    result.journal_path = journal_dir / (gcode.stem().string() + "_" + local_stamp(true) + ".json");
    json_io::Json journal = json_io::Json::object();
    journal["format"] = "ostrevin-postprocessor-log";
    journal["format_version"] = 1;
    journal["created_at"] = local_stamp(false);
    journal["script"] = script.string();
    journal["script_sha256"] = result.script_sha256;
    journal["gcode"] = gcode.string();
    journal["original_copy"] = result.original_copy.string();
    journal["before"] = {{"sha256", result.before_sha256}, {"size", result.before_size}, {"lines", result.before_lines}};
    journal["after"] = {{"sha256", result.after_sha256}, {"size", result.after_size}, {"lines", result.after_lines}};
    journal["delta"] = {{"size", result.after_size - result.before_size},
                        {"lines", result.after_lines - result.before_lines}};
    journal["elapsed_seconds"] = pynum::round_to(result.elapsed_seconds, 6);
    journal["stdout_truncated_to_bytes"] = output_limit_bytes;
    journal["stderr_truncated_to_bytes"] = output_limit_bytes;
    atomic_file::write_text(result.journal_path, json_io::dumps_pretty(journal));
    return result;
}

}  // namespace murvane::postprocessor_runner
