#pragma once
// The per-user data folder: preferences, profiles, logs, recovery snapshots, caches and work
// files live below it, outside the program folder, so a new version installed over an old one
// keeps them.
#include <filesystem>

namespace murvane::user_data {

// $MURVANE_USER_DATA_DIR when set and not empty (tilde expanded, made absolute, links
// resolved), else <XDG data home>/Murvane/data. Reads the environment on every call and
// creates nothing.
std::filesystem::path user_data_root();

// Copies <project_root>/_user_data into target once, merging folders, overwriting files at the
// same place and keeping modification times; then writes the marker ".portable_data_migrated".
// Does nothing when the marker exists, the portable folder is missing, or both are one folder.
void migrate_portable_user_data(const std::filesystem::path& project_root, const std::filesystem::path& target);

}  // namespace murvane::user_data
