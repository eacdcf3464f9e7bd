#include "core/errors.h"

#include <new>

namespace murvane::errors {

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
