#include "core/project_format.h"

namespace murvane::project_format {

std::vector<std::filesystem::path> extra_search_roots(const std::vector<std::optional<std::string>>& extra_roots) {
    std::vector<std::filesystem::path> roots;
    for (const std::optional<std::string>& entry : extra_roots) {
        if (entry && !entry->empty()) roots.emplace_back(*entry);
    }
    return roots;
}

}  // namespace murvane::project_format
