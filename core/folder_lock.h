#pragma once
// Cache entries that several processes may build at the same moment (the worker runs of one
// slice, the desktop program beside them) are built by one process at a time: the builder holds
// an exclusive lock on the entry's folder while it looks at the entry again and builds it. The
// lock is the operating system's advisory lock on the folder itself, so no lock file is left
// behind and a killed builder releases it.
#include <filesystem>
#include <functional>
#include <optional>

namespace murvane::folder_lock {

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Locks the folder, making it (and its missing parents, mode 0700) when missing, and waits
    // while another process holds it; `poll` runs between tries and may throw to stop waiting
    // (a cancel). A folder removed or replaced while this one waited is locked afresh, so the
    // lock held is always on the folder that is at the path. OSError with the path on failure.
    // On a file system without such locks the folder is made and the lock comes back not held.
    static FolderLock acquire(const std::filesystem::path& folder, const std::function<void()>& poll = {});
    // The lock of an existing folder when nobody holds it, else none (also when it is gone); not
    // held on a file system without such locks.
    static std::optional<FolderLock> try_acquire(const std::filesystem::path& folder);

    // False only where the file system has no such locks: nothing then keeps other processes out.
    bool held() const { return fd_ >= 0; }
    // Removes the folder when it is empty, still under the lock (if held), and releases the lock.
    void remove_if_empty() noexcept;
    void release() noexcept;

private:
    int fd_ = -1;
    std::filesystem::path folder_;
};

}  // namespace murvane::folder_lock
