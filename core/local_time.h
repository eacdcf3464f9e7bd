#pragma once
// Local wall-clock time as text, for file names, journal headers and metadata.
#include <ctime>
#include <string>

namespace murvane::local_time {

// strftime of `when` in local time ("%Y%m%d_%H%M%S", "%Y-%m-%dT%H:%M:%S", ...).
std::string text(const char* format, std::time_t when);
// The same for now.
std::string now_text(const char* format);

}  // namespace murvane::local_time
