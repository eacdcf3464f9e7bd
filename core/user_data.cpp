/*
 * Locates the per-user data folder and copies the older portable folder into it. The migration
 * compares resolved paths, walks the source tree and writes the marker last. An exception from a
 * copy therefore leaves no marker, and the next call starts again, overwriting what was already
 * copied.
 */
#include "core/user_data.h"

#include <cstdlib>
#include <system_error>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/platform_paths.h"

namespace murvane::user_data {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOverrideVariable = "MURVANE_USER_DATA_DIR";
constexpr const char* kPortableFolder = "_user_data";
constexpr const char* kMarker = ".portable_data_migrated";

void fail(const std::error_code& ec, const fs::path& path) { errors::raise_os_error(ec.value(), path.string()); }

// Compares whole path components, so /a/bc is not within /a/b; a path is within itself. Both paths
// should be resolved first, as links and ".." are not interpreted here.
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

fs::path user_data_root() {
    const char* override_dir = std::getenv(kOverrideVariable);
    if (override_dir != nullptr && *override_dir != '\0') {
        return platform_paths::resolve(platform_paths::expand_user(fs::path(override_dir)));
    }
    return platform_paths::user_data_base() / "Murvane" / "data";
}

void migrate_portable_user_data(const fs::path& project_root, const fs::path& target) {
    const fs::path source = project_root / kPortableFolder;
    const fs::path marker = target / kMarker;
    std::error_code ec;
    if (fs::exists(marker, ec)) return;
    if (!fs::is_directory(source, ec)) return;
    // Resolving first lets two spellings of one folder, such as a link and its goal, compare
    // equal.
    const fs::path resolved_source = platform_paths::resolve(source);
    const fs::path resolved_target = platform_paths::resolve(target);
    if (resolved_source == resolved_target) return;

    fs::create_directories(target, ec);
    if (ec) fail(ec, target);

    // A target inside the portable folder must not be copied into itself.
    const bool target_inside = is_within(resolved_target, resolved_source);
    fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
    if (ec) fail(ec, source);
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) fail(ec, source);
        const fs::path& from = it->path();
        const fs::path relative = from.lexically_relative(source);
        if (target_inside && is_within(platform_paths::resolve(from), resolved_target)) {
            // With target _user_data/new, the entry "new" is skipped and not entered, while its
            // siblings are still copied.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        const fs::path to = target / relative;
        if (it->is_directory(ec)) {
            fs::create_directories(to, ec);
            if (ec) fail(ec, to);
            continue;
        }
        // The iterator gives a folder before its contents, so the parent of this file already
        // exists in target.
        atomic_file::copy_with_times(from, to);
    }
    atomic_file::write_text(marker, "migrated\n");
}

}  // namespace murvane::user_data
