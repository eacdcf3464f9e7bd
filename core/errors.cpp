#include "core/errors.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "core/pynum.h"

namespace murvane::errors {

std::string strerror_text(int err) { return strerror_l(err, pynum::c_locale()); }

std::string os_error_text(int err, const std::string& filename) {
    std::string out = "[Errno ";
    out.append(std::to_string(err)).append("] ").append(strerror_text(err)).append(": ");
    out.append(pynum::quote_text(filename));
    return out;
}

void raise_os_error(int err, const std::string& filename) {
    const std::string text = os_error_text(err, filename);
    if (err == ENOENT) throw FileNotFoundError(text);
    if (err == EACCES || err == EPERM) throw PermissionError(text);
    throw OSError(text);
}

std::string describe_exception(const std::exception& exc) {
    if (const auto* own = dynamic_cast<const Error*>(&exc)) {
        return own->describe();
    }
    const char* kind = "RuntimeError";
    if (dynamic_cast<const std::bad_alloc*>(&exc)) {
        kind = "MemoryError";
    } else if (dynamic_cast<const std::invalid_argument*>(&exc) ||
               dynamic_cast<const std::domain_error*>(&exc)) {
        kind = "ValueError";
    } else if (dynamic_cast<const std::out_of_range*>(&exc)) {
        kind = "IndexError";
    } else if (dynamic_cast<const std::overflow_error*>(&exc)) {
        kind = "OverflowError";
    }
    std::string out(kind);
    out.append(": ").append(exc.what());
    return out;
}

}  // namespace murvane::errors
