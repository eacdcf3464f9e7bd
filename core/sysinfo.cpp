/*
 * Reads two memory figures of the running process from the operating system, each giving an empty
 * optional on failure, so a caller can tell "unknown" from zero.
 */
#include "core/sysinfo.h"

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace murvane::sysinfo {

std::optional<double> resident_bytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return std::nullopt;
    long long total = 0, resident = 0;
    const int read = std::fscanf(file, "%lld %lld", &total, &resident);
    std::fclose(file);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (read != 2 || page <= 0 || resident < 0) return std::nullopt;
    // statm counts pages, so 2560 resident pages of 4096 bytes give 10485760.
    return static_cast<double>(resident) * static_cast<double>(page);
}

std::optional<double> peak_resident_figure() {
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
    return static_cast<double>(usage.ru_maxrss);
}

}  // namespace murvane::sysinfo
