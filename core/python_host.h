#pragma once
// Python scripts as data: their syntax is checked by a Python interpreter in a child process,
// which compiles the text and never runs it.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace murvane::python_host {

// The interpreter's own syntax error text, which names the file and the line:
// "invalid syntax (fix.py, line 3)".
class PythonSyntaxError : public errors::Error {
public:
    explicit PythonSyntaxError(const std::string& message) : errors::Error("SyntaxError", message) {}
};

// The Python 3 interpreter: python3 from PATH, else /usr/bin/python3; empty when neither exists.
std::filesystem::path python_program();

// Checks that source (UTF-8 text) is a syntactically valid Python module; file_name is the name
// that the messages show. PythonSyntaxError when it is not; FileNotFoundError without an
// interpreter; RuntimeError when the check itself fails or takes longer than timeout_s.
void check_python_syntax(std::string_view source, const std::string& file_name, double timeout_s = 20.0);

}  // namespace murvane::python_host
