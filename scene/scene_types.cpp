/*
 * Cuts the last component and its suffix out of a slash-separated path by string search alone:
 * "a/b.tar.gz/" gives "b.tar.gz", and from that ".gz"; the disk is not consulted.
 */
#include "scene/scene_types.h"

namespace murvane::scene {

std::string file_name_of(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (slash == std::string::npos) return path.substr(0, end);
    return path.substr(slash + 1, end - slash - 1);
}

std::string suffix_of(const std::string& path) {
    const std::string name = file_name_of(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    return name.substr(dot);
}

}  // namespace murvane::scene
