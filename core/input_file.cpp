/*
 * Opens a path for reading only if it proves to be a regular file within a byte limit, and throws
 * otherwise. The constructor opens first and then judges the descriptor it holds, so later reads
 * concern the very file that was checked; require_regular_file judges a name without opening it.
 * Reads go through pread with explicit offsets, so none depends on an earlier one.
 */
#include "core/input_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::input_file {

namespace {

[[noreturn]] void refuse_type(const struct stat& info, const std::filesystem::path& path) {
    if (S_ISDIR(info.st_mode)) errors::raise_os_error(EISDIR, path.string());
    throw errors::OSError("Not a regular file: " + pynum::quote_text(path.string()));
}

[[noreturn]] void refuse_size(std::uintmax_t size, std::uintmax_t limit, const std::filesystem::path& path) {
    throw errors::OSError("File too large: " + pynum::quote_text(path.string()) + " (" + std::to_string(size) +
                          " bytes, at most " + std::to_string(limit) + ")");
}

}  // namespace

void require_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) errors::raise_os_error(errno, path.string());
    if (!S_ISREG(info.st_mode)) refuse_type(info, path);
}

RegularFile::RegularFile(const std::filesystem::path& path, std::uintmax_t max_bytes)
    : path_(path), max_bytes_(max_bytes) {
    // A name with a NUL inside would open a shorter name.
    if (path.native().find('\0') != std::string::npos) errors::raise_os_error(ENOENT, path.string());
    // O_NOCTTY keeps a terminal behind the name from becoming the controlling one; O_CLOEXEC keeps
    // the descriptor out of programs started later.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) errors::raise_os_error(errno, path.string());
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        // close() may overwrite errno, so it is saved first.
        const int err = errno;
        ::close(fd_);
        errors::raise_os_error(err, path.string());
    }
    // The destructor does not run when a constructor throws, so each refusal closes the descriptor
    // itself.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        refuse_type(info, path);
    }
    size_ = static_cast<std::uintmax_t>(info.st_size);
    // The limit is inclusive: with 100, a file of 100 bytes passes and 101 is refused.
    if (size_ > max_bytes_) {
        ::close(fd_);
        refuse_size(size_, max_bytes_, path);
    }
    // Reads of a regular file never return EAGAIN; the flag only kept the open from waiting.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string RegularFile::read_at(std::uintmax_t offset, std::uintmax_t size) const {
    std::string data(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        // pread may deliver less than asked, so the loop continues at offset + done until the
        // buffer is full or the file ends.
        const ssize_t n = ::pread(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            errors::raise_os_error(errno, path_.string());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the zero filling that no read replaced: 10 bytes asked with 6 left in the file
    // gives 6.
    data.resize(done);
    return data;
}

std::string RegularFile::read_all() const {
    std::string data = read_at(0, size_);
    // The file may have grown since it was opened: read on, but never past the limit.
    std::string block(65536, '\0');
    while (true) {
        const ssize_t n = ::pread(fd_, block.data(), block.size(), static_cast<off_t>(data.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            errors::raise_os_error(errno, path_.string());
        }
        if (n == 0) break;
        // Checked before appending: 90 bytes held plus 20 read against a limit of 100 is refused
        // as 110.
        if (data.size() + static_cast<std::size_t>(n) > max_bytes_)
            refuse_size(data.size() + static_cast<std::size_t>(n), max_bytes_, path_);
        data.append(block.data(), static_cast<std::size_t>(n));
    }
    return data;
}

std::string read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    return RegularFile(path, max_bytes).read_all();
}

}  // namespace murvane::input_file
