#pragma once
// The program's version and the runtime it runs on: every place that shows or writes them takes
// them from here.
#include <string>

namespace murvane::version {

inline constexpr const char* APP_VERSION = "1.303";

// The Qt runtime's version, and the same with the compiler that built the program.
std::string runtime_version_short();
std::string runtime_version_long();

}  // namespace murvane::version
