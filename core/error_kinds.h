#pragma once
// Failures that cross module boundaries carry a kind name ("ValueError", ...) beside their
// message, because the worker writes both into its result trace and callers branch on the kind.
// The kinds stand apart from the helpers in core/errors, which format through core/pynum, so that
// pynum can raise them.
#include <stdexcept>
#include <string>
#include <utility>

namespace murvane::errors {

class Error : public std::runtime_error {
public:
    Error(std::string kind, const std::string& message)
        : std::runtime_error(message), kind_(std::move(kind)) {}
    const std::string& kind() const noexcept { return kind_; }
    // "Kind: message", the last line of a worker trace.
    std::string describe() const { return kind_ + ": " + what(); }

private:
    std::string kind_;
};

#define MURVANE_ERROR_KIND(Name, Base)                                                   \
    class Name : public Base {                                                           \
    public:                                                                              \
        explicit Name(const std::string& message) : Base(#Name, message) {}             \
                                                                                         \
    protected:                                                                           \
        Name(std::string kind, const std::string& message) : Base(std::move(kind), message) {} \
    };

MURVANE_ERROR_KIND(ValueError, Error)
MURVANE_ERROR_KIND(TypeError, Error)
MURVANE_ERROR_KIND(LookupError, Error)
MURVANE_ERROR_KIND(KeyError, LookupError)
MURVANE_ERROR_KIND(IndexError, LookupError)
MURVANE_ERROR_KIND(RuntimeError, Error)
MURVANE_ERROR_KIND(OSError, Error)
MURVANE_ERROR_KIND(FileNotFoundError, OSError)
MURVANE_ERROR_KIND(PermissionError, OSError)
MURVANE_ERROR_KIND(ArithmeticError, Error)
MURVANE_ERROR_KIND(ZeroDivisionError, ArithmeticError)
MURVANE_ERROR_KIND(OverflowError, ArithmeticError)

#undef MURVANE_ERROR_KIND

}  // namespace murvane::errors
