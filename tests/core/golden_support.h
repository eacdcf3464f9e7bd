/*
 * Supports tests that compare generated text byte for byte with stored files, need a folder to
 * write into, or check XML with an external tool. Golden files are looked up in the reports folder
 * below the compile-time path MURVANE_TEST_DATA. Temporary folders live as long as their object.
 */
#pragma once
// Helpers shared by the golden-file tests of the reports and previews.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/atomic_file.h"
#include "core/pynum.h"

namespace murvane::test_golden {

inline std::filesystem::path data_path(const std::string& name) {
    return std::filesystem::path(MURVANE_TEST_DATA) / "reports" / name;
}

// Compares text with a golden file; MURVANE_UPDATE_GOLDEN=1 rewrites the file instead.
inline void expect_golden(const std::string& actual, const std::string& name) {
    const auto path = data_path(name);
    // Only the exact value 1 switches to rewriting. Such a run returns before any comparison, so
    // it says nothing about whether the output was right.
    if (const char* update = std::getenv("MURVANE_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        atomic_file::write_text(path, actual);
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing golden file " << path;
    const std::string expected = atomic_file::read_bytes(path);
    if (expected == actual) return;
    // Ends at the first differing byte, or at the shorter length when one text is the beginning of
    // the other.
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    // The excerpts start up to 80 bytes before the difference: one at byte 500 shows bytes 420 to
    // 619, one at byte 30 starts at 0.
    const std::size_t from = at > 80 ? at - 80 : 0;
    ADD_FAILURE() << name << " differs at byte " << at << "\n--- expected ---\n"
                  << expected.substr(from, 200) << "\n--- actual ---\n"
                  << actual.substr(from, 200);
}

// A fresh folder under the system temporary folder; the name may carry awkward characters.
class TempFolder {
public:
    explicit TempFolder(const std::string& name) {
        // The counter separates folders within one process and the process id those of test
        // processes running side by side. An earlier process may have had the same id, hence the
        // removal before the folder is created.
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("murvane_" + name + "_" + pynum::str(::getpid()) + "_" + pynum::str(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs `xmllint --noout file` without a shell. Returns -1 when xmllint is not installed
// (Debian package libxml2-utils), else its exit status.
inline int xmllint_status(const std::filesystem::path& file) {
    // Searching PATH before the fork keeps "not installed" apart from a failed run; empty entries
    // are skipped.
    bool found = false;
    if (const char* path_env = std::getenv("PATH")) {
        std::string paths = path_env;
        std::size_t start = 0;
        while (start <= paths.size() && !found) {
            const std::size_t end = paths.find(':', start);
            const std::string dir = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!dir.empty() && ::access((std::filesystem::path(dir) / "xmllint").c_str(), X_OK) == 0) found = true;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    if (!found) return -1;
    const pid_t pid = ::fork();
    // The child leaves through _exit if the exec fails, so it never returns into the test program
    // or flushes the parent's buffered output a second time.
    if (pid == 0) {
        const std::string file_text = file.string();
        ::execlp("xmllint", "xmllint", "--noout", file_text.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // 126 stands for a failed fork or wait, 125 for a child ended by a signal and 127 for a failed
    // exec, so none of them can pass for the 0 of a well-formed file.
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return 126;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

}  // namespace murvane::test_golden
