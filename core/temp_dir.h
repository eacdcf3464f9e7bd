#pragma once
// Folders private to the user: created with mode 0700 and owned by one handle that removes them.
#include <filesystem>
#include <string_view>

namespace murvane::temp_dir {

// Creates path and its missing parents; the folders it creates get mode 0700. An existing
// folder is left as it is. OSError with the path on failure.
void create_private_dirs(const std::filesystem::path& path);

// A folder of this user directly in the system temporary folder ("<name>-<uid>"), created 0700
// when missing. PermissionError when what is there is a link, not a folder, owned by another
// user or open to others: a name in a shared folder can be planted by anyone.
std::filesystem::path user_temp_root(std::string_view name);

// A new uniquely named folder (mode 0700) whose name begins with prefix, removed with
// everything in it by close() or on destruction. Move-only.
class TempDir {
public:
    TempDir() = default;
    // The root is created (private, with parents) when missing. OSError on failure.
    static TempDir create(const std::filesystem::path& root, std::string_view prefix);
    ~TempDir() { close(); }
    TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Removes the folder, ignoring every error; a later call removes whatever is left, and once
    // the folder is gone it does nothing.
    void close() noexcept;

private:
    std::filesystem::path path_;
};

}  // namespace murvane::temp_dir
