#pragma once
// The error kinds (core/error_kinds) and the helpers that turn system errors and any exception
// into their "Kind: message" text.
#include <exception>
#include <string>

#include "core/error_kinds.h"

namespace murvane::errors {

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
