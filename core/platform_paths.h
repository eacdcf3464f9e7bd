#pragma once
// Where per-user files live on this platform, and the path spellings the program accepts.
#include <filesystem>
#include <string>

namespace murvane::platform_paths {

// The user's home folder: $HOME, else the password database, else "/".
std::filesystem::path home_dir();
// A leading "~" (alone or before a separator) replaced by the home folder; other paths unchanged.
std::filesystem::path expand_user(const std::filesystem::path& path);
// Absolute against the working folder with symbolic links resolved; the path need not exist.
std::filesystem::path resolve(const std::filesystem::path& path);
// The same file by their absolute, normalised paths (symbolic links resolved), whether or not
// they exist.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// The base folder for per-user application data: $XDG_DATA_HOME when it is set to an absolute
// path, else ~/.local/share.
std::filesystem::path user_data_base();

}  // namespace murvane::platform_paths
