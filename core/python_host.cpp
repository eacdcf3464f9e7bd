/*
 * Compiles Python source in a separate interpreter process, without running it, and reports the
 * outcome as a plain return or an exception. The source goes into a temporary folder that also
 * holds the child's output streams, and the wait for the child has a time limit. Exit status 3 is
 * the contract between the embedded script and the C++ side: it means the compiler rejected the
 * source, while other nonzero statuses mean the check itself failed.
 */
#include "core/python_host.h"

#include <cstdlib>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/process.h"

namespace murvane::python_host {
namespace fs = std::filesystem;

namespace {

// The text arrives on stdin and the display name as an argument, so neither can change the code.
// compile() builds the code object and stops there; nothing of the script is executed.
constexpr const char* kCheckCode =
    "import sys\n"
    "src = sys.stdin.buffer.read().decode('utf-8')\n"
    "try:\n"
    "    compile(src, sys.argv[1], 'exec', dont_inherit=True)\n"
    "except SyntaxError as exc:\n"
    "    sys.stderr.write(str(exc))\n"
    "    sys.exit(3)\n"
    "except ValueError as exc:\n"
    "    sys.stderr.write('%s (%s)' % (exc, sys.argv[1]))\n"
    "    sys.exit(3)\n";

struct PrivateFolder {
    fs::path path;
    PrivateFolder() {
        std::string pattern = (fs::temp_directory_path() / "murvane_syntax_XXXXXX").string();
        // mkdtemp overwrites the X's in pattern with the unique suffix, so path can be set only
        // after it succeeds.
        if (::mkdtemp(pattern.data()) == nullptr) errors::raise_os_error(errno, pattern);
        path = pattern;
    }
    ~PrivateFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which may run during unwinding.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

fs::path python_program() {
    fs::path found = process::find_program("python3");
    if (!found.empty()) return found;
    if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return {};
}

void check_python_syntax(std::string_view source, const std::string& file_name, double timeout_s) {
    const fs::path python = python_program();
    if (python.empty()) throw errors::FileNotFoundError("Python 3 interpreter not found: python3");
    // Declared before child, so it is destroyed after it, on normal return and on exceptions
    // alike.
    PrivateFolder folder;
    const fs::path input = folder.path / "source";
    const fs::path output = folder.path / "stderr";
    atomic_file::write_bytes(input, source, {.sync = false});
    process::ChildOptions options;
    // -I ignores PYTHON* variables and the user's site directory, and -S skips importing site.
    // With -c, argv[0] is "-c", so file_name arrives as sys.argv[1].
    options.argv = {python.string(), "-I", "-S", "-c", kCheckCode, file_name};
    options.cwd = folder.path;
    options.stdin_file = input;
    options.stdout_file = folder.path / "stdout";
    options.stderr_file = output;
    process::ChildProcess child = process::ChildProcess::start(options);
    if (!child.wait_for(timeout_s)) {
        child.terminate_tree();
        throw errors::RuntimeError("Python syntax check did not finish in time: " + file_name);
    }
    const int code = child.wait();
    if (code == 0) return;
    std::string message = atomic_file::read_bytes(output);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    // Source that is not valid UTF-8 fails in decode(), ahead of the script's try block, so Python
    // exits with 1 and the caller gets RuntimeError.
    if (code == 3) throw PythonSyntaxError(message);
    throw errors::RuntimeError("Python syntax check failed (" + std::to_string(code) + "): " + message);
}

}  // namespace murvane::python_host
