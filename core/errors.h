#pragma once
// Failures that cross module boundaries carry a kind name ("ValueError", ...) beside their
// message, because the worker writes both into its result trace and callers branch on the kind.
#include <stdexcept>
#include <string>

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

// The system's text for an error code in the C locale, so messages never follow the process
// locale ("No such file or directory").
std::string strerror_text(int err);
// "[Errno N] text: 'filename'" for a system error code.
std::string os_error_text(int err, const std::string& filename);
// Raises the kind that fits the code (FileNotFoundError, PermissionError, else OSError).
[[noreturn]] void raise_os_error(int err, const std::string& filename);

// "Kind: message" for any exception; plain std exceptions get a kind of their own.
std::string describe_exception(const std::exception& exc);

}  // namespace murvane::errors
