#pragma once
// Runs a trusted user postprocessor script over one finished G-code file in a child process of
// the worker program, within time and output limits, and puts the result in place of the file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/cancel.h"
#include "core/errors.h"
#include "core/process.h"

namespace murvane::postprocessor_runner {

class PostprocessorCancelled : public errors::RuntimeError {
public:
    explicit PostprocessorCancelled(const std::string& message)
        : errors::RuntimeError("PostprocessorCancelled", message) {}
};

class PostprocessorTimeout : public errors::RuntimeError {
public:
    explicit PostprocessorTimeout(const std::string& message)
        : errors::RuntimeError("PostprocessorTimeout", message) {}
};

inline constexpr const char* DIGEST_MISSING_MESSAGE =
    "У постпроцессора нет закреплённой контрольной суммы: доверие к нему не подтверждено. Подтвердите доверие "
    "в менеджере профилей.";

inline constexpr const char* DIGEST_MISMATCH_MESSAGE =
    "Контрольная сумма постпроцессора изменилась после подтверждения доверия. Повторно импортируйте файл или "
    "подтвердите новую версию.";

// What the script and its children may take: the largest file each may write and the address
// space of each process, in MiB. Both grow with the G-code (8 and 16 times its size, rounded up
// to whole MiB) above a floor that any ordinary script stays well inside.
inline constexpr std::int64_t FILE_SIZE_FLOOR_MB = 1024;
inline constexpr std::int64_t MEMORY_FLOOR_MB = 2048;
struct ChildLimits {
    std::int64_t file_size_mb = FILE_SIZE_FLOOR_MB;
    std::int64_t memory_mb = MEMORY_FLOOR_MB;
};
ChildLimits child_limits(std::int64_t gcode_bytes);

struct PostprocessorRunResult {
    std::string script_sha256;
    std::string before_sha256;
    std::string after_sha256;
    std::int64_t before_size = 0;
    std::int64_t after_size = 0;
    std::int64_t before_lines = 0;
    std::int64_t after_lines = 0;
    double elapsed_seconds = 0.0;
    std::string stdout_text;
    std::string stderr_text;
    std::filesystem::path original_copy;
    std::filesystem::path journal_path;
};

struct RunOptions {
    std::filesystem::path work_root;                 // the private run folders are made here
    const cancel::CancelFlag* cancel_event = nullptr;
    double timeout_seconds = 60;                     // clamped to 5..600 whole seconds
    double output_limit_kb = 512;                    // clamped to 64..16384 KB
    std::optional<std::string> expected_script_sha256;  // required: the digest pinned at trust time
    // Called with the started child, and with nullptr when the wait for it ends.
    std::function<void(process::ChildProcess*)> process_callback;
    // The worker program; empty: "MurvaneWorker" beside the running executable. Without one
    // the run fails before anything is written (FileNotFoundError).
    std::filesystem::path worker_program;
};

PostprocessorRunResult run_postprocessor(const std::filesystem::path& script, const std::filesystem::path& gcode,
                                         const RunOptions& options);

std::string file_sha256(const std::filesystem::path& path, std::size_t chunk_size = 1048576);
std::int64_t line_count(const std::filesystem::path& path);
std::string bounded_text(const std::filesystem::path& path, std::int64_t limit_bytes);

}  // namespace murvane::postprocessor_runner
