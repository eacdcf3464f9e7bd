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
// The operator's words for a system error on a file: what went wrong with which file
// ("'a.stl' не существует", "на диске не осталось места для записи 'a.gcode'"); the desktop
// shows them in English through its runtime text table. A path through one of our temporaries
// names the file it stands for.
std::string os_error_text(int err, const std::string& filename);
// The same in English, for texts that are English whatever the interface language (the start-up
// box written before the desktop knows its language).
std::string os_error_text_en(int err, const std::string& filename);
// Raises the kind that fits the code (FileNotFoundError, PermissionError, else OSError).
[[noreturn]] void raise_os_error(int err, const std::string& filename);
// The path an operator knows for one of ours: a temporary sibling ".<name>.<pid>.<ns>.tmp"
// becomes <name>, and a staging folder of outputs (".outputs.<pid>.<ns>.tmp") drops out.
std::string shown_path(const std::string& path);

// The message of any exception in operator words: a file system error of the standard library
// becomes os_error_text of its code and path; other messages are kept.
std::string message_of(const std::exception& exc);
// "Kind: message" for any exception; plain std exceptions get a kind of their own.
std::string describe_exception(const std::exception& exc);

}  // namespace murvane::errors
