#pragma once
// ZIP archives through libzip: reading entries by name, and writing a whole archive of deflated
// entries in one go through an atomic replace of the target.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

struct zip_error;  // libzip's zip_error_t

namespace murvane::zip_archive {

// libzip's text for an error, its system part in the C locale: libzip itself asks strerror,
// whose words follow the process locale.
std::string error_text(zip_error* error);

// A file that is not a ZIP archive.
class BadZipFile : public errors::Error {
public:
    explicit BadZipFile(const std::string& message) : errors::Error("BadZipFile", message) {}
};

class ZipReader {
public:
    // FileNotFoundError when missing, BadZipFile when not a ZIP archive, OSError otherwise.
    explicit ZipReader(const std::filesystem::path& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Entry names in central-directory order.
    const std::vector<std::string>& names() const { return names_; }
    bool contains(std::string_view name) const;
    // The whole content of the named entry; KeyError when there is none.
    std::string read(std::string_view name) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::filesystem::path path_;
    std::vector<std::string> names_;
};

struct ZipEntry {
    std::string name;
    std::string data;
    std::time_t mtime = 0;  // stored as the entry's modification time
};

// Writes the entries, in order and deflated, as the archive at target (replacing it in one step).
void write_archive(const std::filesystem::path& target, const std::vector<ZipEntry>& entries);

// One file on disk to be stored under `name`.
struct ZipFileEntry {
    std::string name;
    std::filesystem::path source;
};

// Writes the files, in order and deflated, each with its own modification time, as the archive
// at target (replacing what is there). The data is streamed from the files, never held in
// memory, and Zip64 records are written where sizes or counts pass the classic limits.
void write_archive_from_files(const std::filesystem::path& target, const std::vector<ZipFileEntry>& entries);

}  // namespace murvane::zip_archive
