#pragma once
// The desktop program's launcher: it records the start, points the native crash dump at a log,
// checks the libraries the program cannot run without, and runs the interface under one failure
// handler that reports any escaping error in the bootstrap log, the launcher log and a box.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace murvane::run_qt {

// Appends UTF-8 text, flushes and closes; every error is ignored.
void append(const std::filesystem::path& path, const std::string& text);
// "exe='<path>'" with every backslash doubled.
std::string executable_field();
// Raw SLICER_SAFE_MODE, or "0" when unset.
std::string safe_mode_value();
// "Kind: text" of any exception.
std::string describe_error(const std::exception& error);

// First 16 hex digits of one SHA-256 over the five core sources under root; an unreadable file
// contributes its relative path text instead.
std::string source_fingerprint(const std::filesystem::path& root);
inline constexpr const char* FINGERPRINT_FILES[] = {"core/mesh_slicer.cpp", "core/offset.cpp", "core/bead_preview.cpp",
                                                    "core/gcode_reader.cpp", "qt_ui/scene_rendering.cpp"};

// vendor/<tag> beside the program: the run path already looks there first; the step records an
// existing folder at the front of LD_LIBRARY_PATH for child processes, never twice.
std::string platform_tag();
void activate_bundled_geometry(const std::filesystem::path& root);

struct Dependency {
    std::string label;
    std::function<void()> load;  // throws when the library cannot be loaded
};
std::vector<Dependency> default_dependencies();
// Tries every dependency; RuntimeError listing each failure ("<label>: <Kind>: <text>").
void check_dependencies(const std::vector<Dependency>& dependencies);

// Opens fatal_native.log for appending, writes the start header and makes it the crash-dump
// target; -1 (and a FAULTHANDLER_SETUP_ERROR line) when that fails.
int enable_faulthandler(const std::filesystem::path& logs);
// Appends one error block; returns the log's path also when the write failed.
std::filesystem::path write_bootstrap_error(const std::filesystem::path& logs, const std::string& description);

struct Hooks {
    std::function<int()> entry;  // the interface entry
    std::function<void(const std::string& title, const std::string& message)> message_box;
    std::vector<Dependency> dependencies;
};

// The start sequence with the logs folder and program folder given; returns the exit code.
int run(const std::filesystem::path& logs, const std::filesystem::path& root, const Hooks& hooks);

// Makes <data_root>/logs and runs; a data folder that cannot be made is a start failure shown
// in the box like the others (with no log to name), exit code 1.
int start(const std::filesystem::path& data_root, const std::filesystem::path& root, const Hooks& hooks);

// The process's main: determines the folders, creates logs/ and runs the interface.
int process_main(int argc, char** argv);

}  // namespace murvane::run_qt
