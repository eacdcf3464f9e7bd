/*
 * Locates the running program's folder through Linux's /proc and takes the per-user root from
 * user_data.
 */
#include "window/program_folders.h"

#include "core/user_data.h"

namespace murvane::main {

namespace fs = std::filesystem;

fs::path program_folder() {
    std::error_code ec;
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    // If the link can't be resolved, the result depends on the current working directory.
    if (ec) return fs::current_path();
    return exe.parent_path();
}

fs::path persistent_user_data_root(const fs::path&) { return user_data::user_data_root(); }

}  // namespace murvane::main
