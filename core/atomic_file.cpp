/*
 * Writes files under a temporary name and renames them into place. StreamWriter collects bytes in
 * a buffer, writes them to its temporary and publishes it in commit(); write_bytes is one pass
 * through it. StagedOutputs does the same for a set of files through a staging folder and can roll
 * back. The cleanup functions recognise leftovers by the name that temporary_sibling builds, so
 * that format and the parser in stale_target_name must change together.
 */
#include "core/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/input_file.h"
#include "core/process.h"
#include "core/pynum.h"

namespace murvane::atomic_file {
namespace {

[[noreturn]] void raise_os_error(int err, const std::filesystem::path& path) { errors::raise_os_error(err, path.string()); }

// Errors that may pass once another program lets go of the file; other errors end the retries at
// once.
bool transient(int err) { return err == EBUSY || err == EACCES || err == EPERM || err == ETXTBSY || err == EAGAIN; }

// Renames tmp over target, retried while another program holds the target; 0 or the error.
int rename_over(const std::filesystem::path& tmp, const std::filesystem::path& target, const WriteOptions& options) {
    int err = 0;
    // At least one attempt is made even when the option is zero or negative. With the defaults a
    // target that stays busy blocks the caller for about 400 ms.
    for (int attempt = 0; attempt < std::max(1, options.attempts); ++attempt) {
        if (::rename(tmp.c_str(), target.c_str()) == 0) return 0;
        err = errno;
        if (!transient(err)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(options.retry_delay_ms));
    }
    return err;
}

constexpr std::size_t STREAM_BUFFER = 1 << 20;

}  // namespace

// The temporary stays in the target's folder because a rename cannot cross file systems. For
// "part.gcode" the name looks like ".part.gcode.4321.99.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
    // Separates calls that read the same clock value; atomic because threads may ask at once.
    static std::atomic<unsigned> counter{0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() +
                    counter.fetch_add(1);
    const std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                             std::to_string(ns) + ".tmp";
    return target.parent_path() / name;
}

void write_bytes(const std::filesystem::path& target, std::string_view data, const WriteOptions& options) {
    StreamWriter out(target, options);
    out.write(data);
    out.commit();
}

StreamWriter::StreamWriter(const std::filesystem::path& target, const WriteOptions& options)
    : target_(target), tmp_(temporary_sibling(target)), options_(options) {
    // O_EXCL refuses a name that already exists, so another writer's temporary is never opened or
    // cut short.
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) raise_os_error(errno, tmp_);
}

// An open descriptor means the write was given up: both commit() and fail() set it to -1 and deal
// with the temporary themselves.
StreamWriter::~StreamWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(tmp_.c_str());
    }
}

// The error arrives as a value because close and unlink may overwrite errno. Clearing the
// descriptor keeps the destructor from closing it twice.
void StreamWriter::fail(int err) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(tmp_.c_str());
    raise_os_error(err, target_);
}

void StreamWriter::write_all(std::string_view data) {
    std::size_t written = 0;
    // A write may take only part of the data, so the loop continues from what was accepted; an
    // interrupted call is repeated.
    while (written < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
}

void StreamWriter::flush() {
    write_all(buffer_);
    buffer_.clear();
}

void StreamWriter::write(std::string_view data) {
    if (buffer_.size() + data.size() > STREAM_BUFFER) {
        // Older bytes go out first, which keeps the order when a large block then bypasses the
        // buffer.
        flush();
        // A block of 1 MiB or more gains nothing from buffering and is written without a copy.
        if (data.size() >= STREAM_BUFFER) {
            write_all(data);
            return;
        }
    }
    buffer_.append(data);
}

// The order matters: buffered bytes, sync, close, then rename, so the target's name never points
// to data still waiting in the buffer. It must be the last call on the writer.
void StreamWriter::commit() {
    flush();
    // EINVAL means the file does not support syncing, which is no reason to lose the output.
    if (options_.sync && ::fsync(fd_) != 0 && errno != EINVAL) fail(errno);
    // Given up before close, since a descriptor must not be closed again even when close reports
    // an error. From here the destructor does nothing, so each failure below removes the temporary
    // itself.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp_.c_str());
        raise_os_error(err, target_);
    }
    const int err = rename_over(tmp_, target_, options_);
    if (err == 0) return;
    ::unlink(tmp_.c_str());
    raise_os_error(err, target_);
}

// The folder gets a temporary name too, ".outputs.<pid>.<ns>.tmp", so remove_stale_temporaries can
// find it after a crash.
StagedOutputs::StagedOutputs(const std::filesystem::path& folder)
    : folder_(folder), staging_(temporary_sibling(folder / "outputs")) {
    if (::mkdir(staging_.c_str(), 0777) != 0) raise_os_error(errno, staging_);
}

// Also runs after a successful commit, when it clears the kept earlier versions. The error code
// form keeps the destructor from throwing.
StagedOutputs::~StagedOutputs() {
    std::error_code ec;
    std::filesystem::remove_all(staging_, ec);
}

// Registers the name as well as building the path; a file put in the staging folder without this
// call is not moved by commit().
std::filesystem::path StagedOutputs::path(const std::string& name) {
    names_.insert(name);
    return staging_ / name;
}

void StagedOutputs::commit() {
    const std::filesystem::path previous = staging_ / ".previous";
    if (::mkdir(previous.c_str(), 0777) != 0 && errno != EEXIST) raise_os_error(errno, previous);
    std::vector<std::pair<std::string, bool>> moved;  // name, whether an earlier target was kept
    for (const std::string& name : names_) {
        const std::filesystem::path from = staging_ / name;
        // A name that was asked for but never written is skipped, and its existing target stays.
        if (::access(from.c_str(), F_OK) != 0) continue;
        const std::filesystem::path to = folder_ / name;
        const std::filesystem::path kept = previous / name;
        // A hard link keeps the old content reachable under a second name without copying it,
        // while the target stays in place until the rename replaces it.
        const bool had_earlier = ::link(to.c_str(), kept.c_str()) == 0;
        int err = 0;
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (::rename(from.c_str(), to.c_str()) == 0) {
                err = 0;
                break;
            }
            err = errno;
            if (!transient(err)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (err != 0) {
            // Undone in reverse order: if a and b were moved and c fails, b is handled first, then
            // a. The failed file is not in the list, because its target was never replaced.
            for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
                const std::filesystem::path target = folder_ / it->first;
                if (it->second) ::rename((previous / it->first).c_str(), target.c_str());
                else ::unlink(target.c_str());
            }
            raise_os_error(err, to);
        }
        moved.emplace_back(name, had_earlier);
    }
    names_.clear();
}

namespace {

// The target's name of a temporary of this module's pattern (".<name>.<pid>.<ns>.tmp") whose
// writing process certainly no longer runs; nothing for any other name. A number that is no
// process id, or one that names a running process (also a reused one) or this process, keeps it.
std::optional<std::string> stale_target_name(const std::string& name) {
    // The length check comes first so that the subtraction below, one leading dot plus four
    // characters of ".tmp", cannot wrap around.
    if (name.size() < 8 || name.front() != '.' || !name.ends_with(".tmp")) return std::nullopt;
    // The two numbers are the last dot-separated fields before ".tmp".
    const std::string body = name.substr(1, name.size() - 5);
    // Searched from the end because the target's name may hold dots itself: "a.gcode.4321.99"
    // splits into "a.gcode", "4321" and "99".
    const auto ns_dot = body.rfind('.');
    if (ns_dot == std::string::npos || ns_dot == 0) return std::nullopt;
    const auto pid_dot = body.rfind('.', ns_dot - 1);
    if (pid_dot == std::string::npos || pid_dot == 0) return std::nullopt;
    const std::string pid_text = body.substr(pid_dot + 1, ns_dot - pid_dot - 1);
    const std::string ns_text = body.substr(ns_dot + 1);
    auto digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 19 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Ten digits fit a long long, so stoll cannot overflow; the second number is checked for form
    // only.
    if (!digits(pid_text) || !digits(ns_text) || pid_text.size() > 10) return std::nullopt;
    if (!process::process_gone(std::stoll(pid_text))) return std::nullopt;
    return body.substr(0, pid_dot);
}

}  // namespace

// Paths are collected first and removed afterwards, so the folder does not change while it is
// being listed. A folder that cannot be opened gives 0.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (stale_target_name(entry.path().filename().string())) stale.push_back(entry.path());
    }
    for (const auto& path : stale) {
        std::error_code remove_error;
        // A staging folder counts as one, however many files it held.
        if (std::filesystem::remove_all(path, remove_error) > 0 && !remove_error) ++removed;
    }
    return removed;
}

std::size_t remove_stale_temporaries_of(const std::filesystem::path& folder, std::string_view extension) {
    const std::string wanted = pynum::lower_ascii(extension);
    std::size_t removed = 0;
    std::error_code ec;
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::optional<std::string> target = stale_target_name(entry.path().filename().string());
        // The length test rejects an empty stem: for ".gcode", a target named just ".gcode" is
        // left alone while "Part.GCODE" matches.
        if (!target || target->size() <= wanted.size() || !pynum::lower_ascii(*target).ends_with(wanted)) continue;
        std::error_code status_error;
        // Looks at the entry itself, not at what a link points to, so a link to a regular file is
        // skipped.
        if (entry.symlink_status(status_error).type() != std::filesystem::file_type::regular || status_error) continue;
        stale.push_back(entry.path());
    }
    for (const auto& path : stale) {
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

void create_output_folder(const std::filesystem::path& folder) {
    // The system would see only the name up to the NUL and make that folder.
    if (folder.native().find('\0') != std::string::npos)
        throw errors::ValueError("Имя папки вывода содержит нулевой символ: " + pynum::quote_text(folder.native()));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec && std::filesystem::is_directory(folder, ec)) return;
    // Name what stands in the way: the first part of the path that exists and is no folder.
    std::filesystem::path part;
    // Reached only when creation failed. For "/data/out.txt/run" the walk passes "/" and "/data",
    // then names "/data/out.txt" if that is a file.
    for (const std::filesystem::path& component : folder) {
        part /= component;
        struct stat info {};
        // Nothing exists from here on, so no part is in the way and the general error below
        // applies.
        if (::lstat(part.c_str(), &info) != 0) break;
        // For a link that resolves, stat refills the record with its destination, so a link to a
        // folder passes the folder check below.
        if (S_ISLNK(info.st_mode) && ::stat(part.c_str(), &info) != 0) {
            std::error_code link_ec;
            const std::filesystem::path target = std::filesystem::read_symlink(part, link_ec);
            throw errors::OSError("Папка вывода не создана: " + pynum::quote_text(part.string()) +
                                  " — ссылка на несуществующий путь " + pynum::quote_text(target.string()));
        }
        if (!S_ISDIR(info.st_mode))
            throw errors::OSError("Папка вывода не создана: " + pynum::quote_text(part.string()) +
                                  " существует и не является папкой");
    }
    raise_os_error(ec ? ec.value() : EEXIST, folder);
}

std::string read_bytes(const std::filesystem::path& path) { return input_file::read_regular_file(path); }

void copy_with_times(const std::filesystem::path& source, const std::filesystem::path& target) {
    struct stat info {};
    // Read before the copy, because reading the source can change its access time.
    if (::stat(source.c_str(), &info) != 0) raise_os_error(errno, source);
    const std::filesystem::path tmp = temporary_sibling(target);
    std::error_code ec;
    std::filesystem::copy_file(source, tmp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        // Saved before the removal, which reuses the same error object.
        const int err = ec.value() != 0 ? ec.value() : EIO;
        std::filesystem::remove(tmp, ec);
        raise_os_error(err, target);
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    // The times are set before the rename, so the target never appears with the copy's own times.
    // Unlike StreamWriter, this neither syncs nor retries.
    if (::utimensat(AT_FDCWD, tmp.c_str(), times, 0) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        raise_os_error(err, target);
    }
}

}  // namespace murvane::atomic_file
