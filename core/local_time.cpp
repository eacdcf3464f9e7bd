/*
 * Turns a time into local wall-clock text through a fixed 64-byte buffer; text that does not fit
 * comes back empty.
 */
#include "core/local_time.h"

namespace murvane::local_time {

std::string text(const char* format, std::time_t when) {
    std::tm parts{};
    ::localtime_r(&when, &parts);
    char out[64];
    const std::size_t n = std::strftime(out, sizeof(out), format, &parts);
    return std::string(out, n);
}

std::string now_text(const char* format) { return text(format, std::time(nullptr)); }

}  // namespace murvane::local_time
