/*
 * Wraps the interface in a start sequence that logs each step and turns an escaping exception into
 * exit code 1. process_main fills a Hooks with the real entry, box and checks; start makes the
 * logs folder; run does the rest through those hooks. Log lines go through append, which swallows
 * errors, so an unwritable log does not stop the program. The crash log is opened before the
 * dependency checks, so a native crash inside one of them already has a destination.
 */
#include "app/run_qt.h"

#include <QtGlobal>

#include <polyclipping/clipper.hpp>
#include <geos_c.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <numeric>
#include <sstream>
#include <unistd.h>

#include "core/crash_dump.h"
#include "core/digest.h"
#include "core/errors.h"
#include "core/local_time.h"
#include "core/pynum.h"
#include "core/user_data.h"
#include "app/main.h"
#include "app/native_error_box.h"
#include "gui_base/version.h"

namespace murvane::run_qt {

namespace fs = std::filesystem;


// A stream that cannot be opened is simply skipped, and the catch covers what the stream or path
// code might throw. Callers therefore get no sign of a lost line.
void append(const fs::path& path, const std::string& text) {
    try {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        if (!out) return;
        out << text;
        out.flush();
    } catch (...) {
    }
}

std::string executable_field() {
    std::error_code ec;
    // With the error_code overload a failed lookup gives an empty path, so the field becomes
    // exe='' instead of throwing.
    std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
    std::string quoted;
    for (char c : exe) {
        if (c == '\\') quoted += '\\';
        quoted += c;
    }
    return "exe='" + quoted + "'";
}

std::string safe_mode_value() {
    const char* value = std::getenv("SLICER_SAFE_MODE");
    return value ? value : "0";
}

std::string describe_error(const std::exception& error) {
    // Tested before the general case so that a filesystem failure carries the same "OSError" label
    // as the other system errors in these logs.
    if (dynamic_cast<const fs::filesystem_error*>(&error)) return "OSError: " + errors::message_of(error);
    return errors::describe_exception(error);
}

// The contents are joined in list order with no separator and hashed once, so reordering
// FINGERPRINT_FILES changes the result even when no source has changed.
std::string source_fingerprint(const fs::path& root) {
    std::string fed;
    for (const char* relative : FINGERPRINT_FILES) {
        std::ifstream in(root / relative, std::ios::binary);
        std::ostringstream content;
        // Inserting an empty buffer sets failbit on content, so an empty file also falls to the
        // else branch and contributes its path.
        if (in && fs::is_regular_file(root / relative) && (content << in.rdbuf()) && !in.bad())
            fed += content.str();
        else
            fed += relative;
    }
    return digest::sha256_hex(fed).substr(0, 16);
}

std::string platform_tag() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux";
#endif
}

void activate_bundled_geometry(const fs::path& root) {
    const fs::path folder = root / "vendor" / platform_tag();
    std::error_code ec;
    // A missing folder is normal, not an error: the environment is then left as it was.
    if (!fs::is_directory(folder, ec)) return;
    const std::string text = folder.string();
    const char* current = std::getenv("LD_LIBRARY_PATH");
    std::string path = current ? current : "";
    // Entries are compared as exact text. With "/a:/b" set and root "/p" on x86-64, the result is
    // "/p/vendor/linux-x86_64:/a:/b". An empty old value is not joined with a colon, because the
    // loader reads an empty entry as the current directory.
    std::stringstream parts(path);
    for (std::string part; std::getline(parts, part, ':');)
        if (part == text) return;
    ::setenv("LD_LIBRARY_PATH", (path.empty() ? text : text + ":" + path).c_str(), 1);
}

std::vector<Dependency> default_dependencies() {
    return {
        {"Qt 6",
         [] {
             // qVersion gives the version of the library loaded at run time, which can differ from
             // the one compiled against.
             const char* version = qVersion();
             if (!version || version[0] != '6') throw errors::RuntimeError(std::string("unexpected Qt version ") + (version ? version : "none"));
         }},
        {"OpenGL",
         [] {
             // Loaded by name only to see whether it resolves; RTLD_LOCAL keeps its symbols out of
             // the global scope, and the handle is dropped at once.
             void* handle = ::dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
             if (!handle) {
                 // Read straight after the failed dlopen, since a later dl call would replace the
                 // text.
                 const char* why = ::dlerror();
                 throw errors::OSError(why ? why : "libGL.so.1 cannot be loaded");
             }
             ::dlclose(handle);
         }},
        {"Array layer",
         [] {
             // The values are 1 to 1024, so the sum is 1024 * 1025 / 2 = 524800. Doubles hold that
             // exactly, which is why the comparison needs no tolerance.
             std::vector<double> values(1024);
             std::iota(values.begin(), values.end(), 1.0);
             if (pynum::neumaier_sum(values) != 524800.0) throw errors::RuntimeError("array sum check failed");
         }},
        {"GEOS",
         [] {
             GEOSContextHandle_t context = GEOS_init_r();
             if (!context) throw errors::RuntimeError("GEOS context cannot be created");
             // The version string does not belong to the context, so it can still be read after
             // GEOS_finish_r.
             const char* version = GEOSversion();
             GEOS_finish_r(context);
             if (!version || !*version) throw errors::RuntimeError("GEOS reports no version");
         }},
        {"Clipper",
         [] {
             // The union of a single 10 by 10 square must come back as exactly one path.
             ClipperLib::Path square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
             ClipperLib::Clipper clipper;
             clipper.AddPath(square, ClipperLib::ptSubject, true);
             ClipperLib::Paths out;
             if (!clipper.Execute(ClipperLib::ctUnion, out) || out.size() != 1)
                 throw errors::RuntimeError("Clipper union failed");
         }},
    };
}

// Failures are collected instead of stopping at the first, so the user sees every missing
// component in one message. An empty list passes.
void check_dependencies(const std::vector<Dependency>& dependencies) {
    std::vector<std::string> failures;
    for (const Dependency& dependency : dependencies) {
        try {
            dependency.load();
        } catch (const std::exception& error) {
            failures.push_back(dependency.label + ": " + describe_error(error));
        } catch (...) {
            failures.push_back(dependency.label + ": UnknownError: non-standard exception");
        }
    }
    if (failures.empty()) return;
    std::string text = "Не установлены или не загружаются необходимые компоненты:\n";
    for (std::size_t i = 0; i < failures.size(); ++i) text += (i ? "\n" : "") + failures[i];
    text += "\n\nУстановите недостающий обязательный компонент для Qt " + version::runtime_version_short() +
            " и запустите программу снова.";
    throw errors::RuntimeError(text);
}

int enable_faulthandler(const fs::path& logs) {
    const fs::path path = logs / "fatal_native.log";
    // O_APPEND keeps the records of earlier starts, and O_CLOEXEC keeps child processes from
    // inheriting the descriptor.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    std::string failure;
    if (fd < 0) {
        failure = "OSError: " + errors::os_error_text_en(errno, path.string());
    } else {
        const std::string header = "\n\n===== PROCESS START " + local_time::now_text("%Y-%m-%dT%H:%M:%S") + " pid=" + std::to_string(::getpid()) +
                                   " safe=" + safe_mode_value() + " " + executable_field() + " =====\n";
        // A short write counts as a failure. The handlers are installed only after the header is
        // in the file, so a dump always follows the header of its own process. On success the
        // descriptor stays open and passes to the caller.
        const bool written = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
        if (written && crash_dump::enable(fd)) return fd;
        failure = written ? "RuntimeError: the crash signal handlers cannot be installed"
                          : "OSError: " + errors::os_error_text_en(errno, path.string());
        ::close(fd);
    }
    // Failure here costs only the crash log: the reason goes to launcher.log and the start goes
    // on.
    append(logs / "launcher.log", "FAULTHANDLER_SETUP_ERROR " + failure + "\n");
    return -1;
}

fs::path write_bootstrap_error(const fs::path& logs, const std::string& description) {
    const fs::path path = logs / "bootstrap_error.log";
    std::error_code ec;
    const std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
    append(path, "\n\n===== BOOTSTRAP ERROR " + local_time::now_text("%Y-%m-%dT%H:%M:%S") + " =====\nExecutable: " + exe +
                     "\nVersion: " + version::runtime_version_long() + "\n" + description + "\n");
    return path;
}

// Expects the logs folder to exist already. An exception from the fingerprint, the checks or the
// entry takes the same failure path, while a nonzero code returned by the entry is not a failure
// and is passed through without an error block or a box.
int run(const fs::path& logs, const fs::path& root, const Hooks& hooks) {
    append(logs / "launcher.log", local_time::now_text("%Y-%m-%dT%H:%M:%S") + " DIRECT_START " + executable_field() +
                                      " version=" + version::runtime_version_short() + " safe=" + safe_mode_value() + "\n");
    const int crash_fd = enable_faulthandler(logs);
    int result = 0;
    std::string failure;
    bool failed = false;
    try {
        append(logs / "launcher.log", "SOURCE_FINGERPRINT " + source_fingerprint(root) + "\n");
        activate_bundled_geometry(root);
        check_dependencies(hooks.dependencies);
        // An empty entry counts as a successful run with code 0.
        result = hooks.entry ? hooks.entry() : 0;
    } catch (const std::exception& error) {
        failed = true;
        failure = describe_error(error);
    } catch (...) {
        failed = true;
        failure = "UnknownError: non-standard exception";
    }
    if (failed) {
        // Both logs are written before the box opens, because the box may block for a long time or
        // fail itself.
        const fs::path bootstrap = write_bootstrap_error(logs, failure);
        append(logs / "launcher.log", local_time::now_text("%Y-%m-%dT%H:%M:%S") + " DIRECT_EXIT code=1 error=" + failure + "\n");
        const std::string message = "Критическая ошибка запуска:\n" + failure + "\n\nЖурнал: " + bootstrap.string();
        // An exception from the box is dropped, so the exit code is still 1.
        try {
            if (hooks.message_box) hooks.message_box("Мурвейн — ошибка запуска", message);
        } catch (...) {
        }
        result = 1;
    }
    if (crash_fd >= 0) {
        // The crash target is moved off this descriptor before the close. Otherwise the number
        // could be reused by a later open and a late dump would land in that file. The comparison
        // leaves alone a target that was changed in the meantime.
        if (crash_dump::target() == crash_fd) crash_dump::redirect(-1);
        ::fsync(crash_fd);
        ::close(crash_fd);
    }
    return result;
}

int start(const fs::path& data_root, const fs::path& root, const Hooks& hooks) {
    const fs::path logs = data_root / "logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    // The second test of ec matters because is_directory can set it too: a real system error is
    // kept, and not_a_directory is used only when the query worked and the path is something else.
    if (!ec && !fs::is_directory(logs, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        // No log can be written: the box is the only report.
        // The language setting lives in that folder, so the box says it in both languages.
        const std::string message = "Критическая ошибка запуска:\nНе удалось создать папку данных программы: " +
                                    errors::os_error_text(ec.value(), logs.string()) +
                                    ".\n\nПроверьте права на эту папку или укажите другую в переменной "
                                    "MURVANE_USER_DATA_DIR.\n\nThe program cannot start:\nits data folder cannot be "
                                    "created: " + errors::os_error_text_en(ec.value(), logs.string()) +
                                    ".\n\nCheck the permissions of this folder or name another one in the variable "
                                    "MURVANE_USER_DATA_DIR.";
        try {
            if (hooks.message_box) hooks.message_box("Мурвейн — ошибка запуска", message);
        } catch (...) {
        }
        return 1;
    }
    return run(logs, root, hooks);
}

// Only wiring happens here. The entry lambda copies argc and argv, and the hooks live on this
// frame until start returns, so they outlast the whole interface run.
int process_main(int argc, char** argv) {
    Hooks hooks;
    hooks.entry = [argc, argv] { return murvane::main::main(argc, argv); };
    hooks.message_box = [](const std::string& title, const std::string& message) {
        native_error_box::show(title, message);
    };
    hooks.dependencies = default_dependencies();
    return start(user_data::user_data_root(), murvane::main::program_folder(), hooks);
}

}  // namespace murvane::run_qt
