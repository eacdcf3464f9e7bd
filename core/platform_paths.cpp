/*
 * Locates the per-user folders from the environment, with fallbacks, and turns paths into absolute
 * forms that can be compared. Filesystem errors are collected in error codes instead of being
 * thrown.
 */
#include "core/platform_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>


namespace murvane::platform_paths {

namespace fs = std::filesystem;

fs::path home_dir() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, otherwise paths built on it would become relative.
    if (home != nullptr && *home != '\0') return fs::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
        return fs::path(pw->pw_dir);
    }
    return fs::path("/");
}

fs::path expand_user(const fs::path& path) {
    const std::string& text = path.native();
    if (text.empty() || text[0] != '~') return path;
    if (text.size() == 1) return home_dir();
    if (text[1] != '/') return path;  // "~name" forms are not expanded
    // Dropping both "~" and the slash leaves a relative rest; joining a path with a leading slash
    // would discard the home folder.
    return home_dir() / text.substr(2);
}

fs::path resolve(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    // Without a canonical form, only "." and ".." are tidied by spelling, and symbolic links stay
    // unresolved.
    if (ec) return absolute.lexically_normal();
    return resolved;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const fs::path left = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path right = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return left == right;
}

fs::path user_data_base() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg == '/') return fs::path(xdg);
    return home_dir() / ".local" / "share";
}

}  // namespace murvane::platform_paths
