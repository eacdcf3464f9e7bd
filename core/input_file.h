#pragma once
// Checks shared by the model, G-code, project and recovery readers before they read a file.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace murvane::input_file {

inline constexpr std::uintmax_t NO_LIMIT = std::numeric_limits<std::uintmax_t>::max();

// Refuses anything but a regular file before it is opened: a device or a FIFO behind a model's
// name would make a reader spin or block for ever. FileNotFoundError when missing, OSError
// ("Not a regular file: '<path>'", or EISDIR for a folder) otherwise.
void require_regular_file(const std::filesystem::path& path);

// A regular file open for reading, links followed. The open never waits (a FIFO without a
// writer would hold it for ever) and the check is made on the opened descriptor, so nothing
// swapped in behind the name is read. The same errors as require_regular_file, and OSError
// "File too large: '<path>' (<n> bytes, at most <limit>)" above max_bytes.
class RegularFile {
public:
    explicit RegularFile(const std::filesystem::path& path, std::uintmax_t max_bytes = NO_LIMIT);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    int fd() const { return fd_; }
    std::uintmax_t size() const { return size_; }
    // Up to size bytes from offset; fewer only at the end of the file. OSError on a read failure.
    std::string read_at(std::uintmax_t offset, std::uintmax_t size) const;
    // The whole file; a file that grew past the limit while it was read is refused as too large.
    std::string read_all() const;

private:
    std::filesystem::path path_;
    std::uintmax_t max_bytes_;
    int fd_ = -1;
    std::uintmax_t size_ = 0;
};

// The whole of a regular file of at most max_bytes (see RegularFile for the errors).
std::string read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes = NO_LIMIT);

}  // namespace murvane::input_file
