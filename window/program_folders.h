#pragma once
// Where the program and its per-user data live: the window builds its folders from these, and
// the launcher starts from them.
#include <filesystem>

namespace murvane::main {

// The folder that holds the running program.
std::filesystem::path program_folder();
// The writable per-user data folder; the argument is not used.
std::filesystem::path persistent_user_data_root(const std::filesystem::path& project_root);

}  // namespace murvane::main
