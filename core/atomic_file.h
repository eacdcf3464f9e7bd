#pragma once
// Files that others read are written to a temporary sibling and moved over the target in one
// step, so a reader sees the old file or the new one, never a half-written one.
#include <filesystem>
#include <set>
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

// A file written piece by piece to a temporary sibling, which commit() moves over the target as
// write_bytes does, so a large text never has to be held whole. Given up before the commit, or
// failing, it removes the temporary file and leaves the target as it was. OSError with the path
// on failure.
class StreamWriter {
public:
    explicit StreamWriter(const std::filesystem::path& target, const WriteOptions& options = {});
    ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // Buffered; the bytes reach the file in large pieces.
    void write(std::string_view data);
    void commit();

private:
    void write_all(std::string_view data);
    void flush();
    [[noreturn]] void fail(int err);

    std::filesystem::path target_;
    std::filesystem::path tmp_;
    WriteOptions options_;
    int fd_ = -1;
    std::string buffer_;
};

// Copies source to target with its content and its access and modification times, through a
// temporary sibling renamed over the target. OSError with the path on failure.
void copy_with_times(const std::filesystem::path& source, const std::filesystem::path& target);

// Makes the folder a run writes its outputs to, with its parents. Before anything is made, a
// name with a NUL character is refused (ValueError), and a part of the path that is a link
// leading nowhere or no folder is named (OSError); other failures are OSError with the path.
void create_output_folder(const std::filesystem::path& folder);

// The name of a temporary sibling for target (unique per process and call).
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// The outputs of one run, written into a hidden folder beside their targets and moved into
// place together by commit(), so a run that fails half-way leaves the earlier outputs as they
// were. The hidden folder follows the temporary name pattern; the destructor removes it.
class StagedOutputs {
public:
    // OSError when the hidden folder cannot be made in `folder` (which must exist).
    explicit StagedOutputs(const std::filesystem::path& folder);
    ~StagedOutputs();
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;

    // Where the output file `name` is written before the commit.
    std::filesystem::path path(const std::string& name);
    // Where it lands after the commit.
    std::filesystem::path target(const std::string& name) const { return folder_ / name; }
    const std::filesystem::path& staging_folder() const { return staging_; }
    // Moves every staged file that exists over its target. When a move fails, the targets
    // already moved get their earlier content back and OSError is raised.
    void commit();

private:
    std::filesystem::path folder_;
    std::filesystem::path staging_;
    std::set<std::string> names_;
};

// Removes the temporaries of this module's pattern (".<name>.<pid>.<ns>.tmp", files and
// staging folders) directly in `folder` whose writing process no longer runs. Returns how many
// were removed; failures are ignored.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

// The same for the temporary files of one kind of target only: regular files, directly in
// `folder`, named ".<stem><extension>.<pid>.<ns>.tmp" (the extension in any case, the stem not
// empty) whose writing process no longer runs. For folders that hold others' files too, such as
// the one a project is saved in: nothing else there is touched, links and folders included.
std::size_t remove_stale_temporaries_of(const std::filesystem::path& folder, std::string_view extension);

// Whole file as bytes; FileNotFoundError when missing, OSError on other failures and for
// anything but a regular file (a FIFO or a device is never opened for a blocking read).
std::string read_bytes(const std::filesystem::path& path);

}  // namespace murvane::atomic_file
