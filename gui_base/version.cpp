/*
 * Names the Qt library found at run time and the compiler used for the build.
 */
#include "gui_base/version.h"

#include <QtGlobal>

namespace murvane::version {

std::string runtime_version_short() { return qVersion(); }

std::string runtime_version_long() {
    std::string out = std::string("Qt ") + qVersion() + " (";
#if defined(__clang__)
    // Tested before GCC because Clang defines __GNUC__ too.
    out += "Clang " __clang_version__;
#elif defined(__GNUC__)
    out += "GCC " __VERSION__;
#else
    out += "unknown compiler";
#endif
    return out + ")";
}

}  // namespace murvane::version
