/*
 * Reads a toolpath flag strictly: a number 1 or a string "true" does not count.
 */
#include "core/toolpath.h"

namespace murvane::toolpath {

bool is_spiral_vase(const Toolpath& toolpath) {
    if (!toolpath.metadata.is_object()) {
        return false;
    }
    const auto it = toolpath.metadata.find("spiral_vase");
    return it != toolpath.metadata.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace murvane::toolpath
