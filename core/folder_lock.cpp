/*
 * Serialises work on a folder across processes with flock on a descriptor of the folder itself.
 * acquire makes the folder, opens it and retries until it gets the lock; try_acquire goes for the
 * lock without waiting and creates nothing. Both compare the locked descriptor with the path
 * afterwards, since remove_if_empty may delete the folder while another process waits on it. A
 * FolderLock owns its descriptor, and closing that descriptor is what drops the lock.
 */
#include "core/folder_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/temp_dir.h"

namespace murvane::folder_lock {

namespace fs = std::filesystem;

namespace {

int open_folder(const fs::path& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Whether the locked descriptor is still the folder at the path (not removed or replaced).
bool still_there(int fd, const fs::path& folder) {
    struct stat held {}, now {};
    // The open descriptor keeps the old inode in use, so a folder made again under the same name
    // cannot share its number.
    return ::fstat(fd, &held) == 0 && ::stat(folder.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

}  // namespace

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        // Overwriting fd_ without this would leave the old folder locked with no owner.
        release();
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

FolderLock FolderLock::acquire(const fs::path& folder, const std::function<void()>& poll) {
    // The waits grow 2, 4, 8, 16, 32 and then stay at 50 ms.
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        temp_dir::create_private_dirs(folder);
        const int fd = open_folder(folder);
        if (fd < 0) {
            // Removed between the two steps by the process that held it: made again.
            if (errno == ENOENT) continue;
            errors::raise_os_error(errno, folder.string());
        }
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                // A file system without these locks (some network shares): the builders then run
                // side by side, each still writing only its own temporaries.
                ::close(fd);
                FolderLock unheld;
                // The folder is kept without a descriptor, so remove_if_empty still works on it.
                unheld.folder_ = folder;
                return unheld;
            }
            if (poll) {
                // No FolderLock owns fd yet, so it is closed by hand when poll throws.
                try {
                    poll();
                } catch (...) {
                    ::close(fd);
                    throw;
                }
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
        if (still_there(fd, folder)) {
            FolderLock lock;
            lock.fd_ = fd;
            lock.folder_ = folder;
            return lock;
        }
        ::close(fd);
    }
}

std::optional<FolderLock> FolderLock::try_acquire(const fs::path& folder) {
    const int fd = open_folder(folder);
    if (fd < 0) return std::nullopt;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && errno != EWOULDBLOCK) {
        ::close(fd);
        FolderLock unheld;
        unheld.folder_ = folder;
        return unheld;
    }
    if (rc != 0 || !still_there(fd, folder)) {
        ::close(fd);
        return std::nullopt;
    }
    FolderLock lock;
    lock.fd_ = fd;
    lock.folder_ = folder;
    return lock;
}

void FolderLock::remove_if_empty() noexcept {
    // rmdir refuses a folder that has entries, so no check is needed. It runs before the release,
    // so a waiter that gets the lock next finds the path changed and starts again.
    if (!folder_.empty()) ::rmdir(folder_.c_str());
    release();
}

void FolderLock::release() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folder_.clear();
}

}  // namespace murvane::folder_lock
