#pragma once
// Files that others read are written to a temporary sibling and moved over the target in one
// step, so a reader sees the old file or the new one, never a half-written one.
#include <filesystem>
#include <string>
#include <string_view>

namespace murvane::atomic_file {

struct WriteOptions {
    int attempts = 8;              // renames retried while another program holds the target
    int retry_delay_ms = 50;
    bool sync = true;              // flush the data to disk before the rename
};

// Writes bytes to ".<name>.<pid>.<ns>.tmp" beside the target, then renames it over the target.
// The temporary file is removed on failure. OSError with the path on failure.
void write_bytes(const std::filesystem::path& target, std::string_view data,
                 const WriteOptions& options = {});
inline void write_text(const std::filesystem::path& target, std::string_view text,
                       const WriteOptions& options = {}) {
    write_bytes(target, text, options);
}

// The name of a temporary sibling for target (unique per process and call).
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Whole file as bytes; FileNotFoundError when missing, OSError on other failures.
std::string read_bytes(const std::filesystem::path& path);

}  // namespace murvane::atomic_file
