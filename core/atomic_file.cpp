#include "core/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::atomic_file {
namespace {

[[noreturn]] void raise_os_error(int err, const std::filesystem::path& path) { errors::raise_os_error(err, path.string()); }

bool transient(int err) { return err == EBUSY || err == EACCES || err == EPERM || err == ETXTBSY || err == EAGAIN; }

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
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
    const std::filesystem::path tmp = temporary_sibling(target);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) raise_os_error(errno, tmp);
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            raise_os_error(err, target);
        }
        written += static_cast<std::size_t>(n);
    }
    if (options.sync && ::fsync(fd) != 0 && errno != EINVAL) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        raise_os_error(err, target);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        raise_os_error(err, target);
    }
    int err = 0;
    for (int attempt = 0; attempt < std::max(1, options.attempts); ++attempt) {
        if (::rename(tmp.c_str(), target.c_str()) == 0) return;
        err = errno;
        if (!transient(err)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(options.retry_delay_ms));
    }
    ::unlink(tmp.c_str());
    raise_os_error(err, target);
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) raise_os_error(errno != 0 ? errno : ENOENT, path);
    std::string data;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size > 0) {
        data.resize(static_cast<std::size_t>(size));
        in.seekg(0, std::ios::beg);
        in.read(data.data(), size);
        data.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) raise_os_error(EIO, path);
    return data;
}

}  // namespace murvane::atomic_file
