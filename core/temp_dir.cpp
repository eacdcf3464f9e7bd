/*
 * Makes folders with mode 0700 and ties the temporary ones to a handle that deletes them.
 * TempDir::create first builds the root through create_private_dirs, then has mkdtemp choose and
 * make the unique folder below it. The handle's path is the whole record of ownership: an empty
 * path means nothing to remove.
 */
#include "core/temp_dir.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"

namespace murvane::temp_dir {

namespace fs = std::filesystem;

void create_private_dirs(const fs::path& path) {
    if (path.empty()) return;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return;
    const fs::path parent = path.parent_path();
    // mkdir makes one level only, so parents come first; the recursion ends at an existing folder.
    if (!parent.empty() && parent != path) create_private_dirs(parent);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) errors::raise_os_error(errno, path.string());
    if (!fs::is_directory(path, ec)) errors::raise_os_error(ENOTDIR, path.string());
}

fs::path user_temp_root(std::string_view name) {
    const fs::path root = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getuid()));
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) errors::raise_os_error(errno, root.string());
    struct stat st {};
    // lstat does not follow links, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(root.c_str(), &st) != 0) errors::raise_os_error(errno, root.string());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        throw errors::PermissionError("Папка " + root.string() + " не принадлежит пользователю или открыта другим");
    }
    return root;
}

TempDir TempDir::create(const fs::path& root, std::string_view prefix) {
    create_private_dirs(root);
    std::string templ = (root / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) errors::raise_os_error(errno, root.string());
    TempDir dir;
    dir.path_ = fs::path(buf.data());
    return dir;
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void TempDir::close() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace murvane::temp_dir
