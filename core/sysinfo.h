#pragma once
// Figures the operating system reports about this process.
#include <optional>

namespace murvane::sysinfo {

// Resident set size in bytes (from /proc/self/statm); none when it cannot be read.
std::optional<double> resident_bytes();
// Peak resident size as the system reports it (KiB on Linux); none when it cannot be read.
std::optional<double> peak_resident_figure();

}  // namespace murvane::sysinfo
