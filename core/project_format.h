#pragma once
// The project document: its files, their records and where moved files are found again.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murvane::project_format {

// The caller's extra folders for the search by name, in order, empty entries left out; nothing
// is checked on disk (a missing folder simply finds nothing).
std::vector<std::filesystem::path> extra_search_roots(const std::vector<std::optional<std::string>>& extra_roots);

}  // namespace murvane::project_format
