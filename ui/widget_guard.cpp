/*
 * Writes an exception caught at a Qt boundary to stderr with the name of the place, then returns
 * normally so the program goes on.
 */
#include "ui/widget_guard.h"

#include <cstdio>

#include "core/errors.h"

namespace murvane::widget_guard {

void report_unhandled(const char* where, std::exception_ptr error) noexcept {
    try {
        try {
            std::rethrow_exception(std::move(error));
        } catch (const std::exception& exc) {
            std::fprintf(stderr, "UNHANDLED_EXCEPTION in %s: %s\n", where,
                         errors::describe_exception(exc).c_str());
        }
    } catch (...) {
        // Also reached when building the description throws, so nothing escapes this noexcept
        // function.
        std::fprintf(stderr, "UNHANDLED_EXCEPTION in %s: unknown exception\n", where);
    }
}

}  // namespace murvane::widget_guard
