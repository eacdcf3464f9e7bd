#pragma once
// The files a desktop job and one worker run exchange in the run folder: the request (written
// before the worker starts), the progress file (rewritten while it runs) and the result
// (written once before it exits). All are one-line JSON with ", " and ": ", UTF-8, non-ASCII
// kept.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json_io.h"

namespace murvane::worker_exchange {

inline constexpr const char* REQUEST_FILE = "request.json";
inline constexpr const char* RESULT_FILE = "result.json";
inline constexpr const char* PROGRESS_FILE = "progress.json";

inline constexpr const char* TRACE_HEADER = "Traceback (most recent call last):";

// Progress of a mesh slice run: the driver's percent (not clamped), its label and the
// wall-clock time of the write in seconds.
json_io::Json progress_payload(int value, const std::string& label, double stamp);
// Seconds since 1970-01-01 UTC as a float.
double wall_clock_seconds();

// The success result of a mesh slice run.
json_io::Json mesh_slice_success(const std::vector<std::filesystem::path>& written, const json_io::Json& stats);
// The success result of a mesh preview run: the normalised model paths and the prepared
// preview file of each, in request order; "warnings" (the models' warnings in order) only when
// there are any.
json_io::Json mesh_preview_success(const std::vector<std::string>& paths, const std::vector<std::string>& result_files,
                                   const std::vector<std::string>& warnings = {});
// Progress of a mesh preview run: the overall percent, its label and the write time in
// nanoseconds.
json_io::Json preview_progress_payload(int value, const std::string& label, std::int64_t stamp_ns);

// A path of a request in the platform's normal form: no empty or "." parts, ".." folded
// where it can be ("a//b/./c/../d" -> "a/b/d", "" -> ".").
std::string normal_path_text(const std::string& path);

// The request of a run read from its file: ValueError naming the file when it is empty or no
// JSON text, TypeError when it holds no JSON object.
json_io::Json read_request(const std::filesystem::path& path);

// The failure result of any run.
json_io::Json failure_result(const std::string& error, const std::string& traceback);

// The trace text of a failure: the header line, a line naming where it arose, then
// "Kind: message" and a line end. `where` names the script. A system error on a file other
// than a missing one is of the kind RuntimeError, so the desktop shows its message.
std::string trace_text(const std::exception& error, const std::string& where);
// The same for a failure that is no std::exception.
std::string trace_text_unknown(const std::string& where);
// The operator message a trace ends with: the text after the first ":" of the last line that
// begins with one of the four kinds ValueError, RuntimeError, TypeError, FileNotFoundError,
// trimmed; empty when there is none.
std::string message_from_trace(const std::string& trace);

// True for a replace error that a short wait may clear (EACCES, EPERM, EBUSY).
bool is_transient_replace_error(int error_number);

// Replaces `to` with `from`; returns 0 or the error number. Tests put a fake in its place.
using ReplaceFunction = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Writes the progress file through a temporary sibling unique to this write
// (".<name>.<pid>.<ns>.tmp") and up to six replace attempts (after waits of 0, 0.01, 0.02,
// 0.05, 0.1 and 0.2 s) while the error is transient. Never throws: false when the update was
// skipped. The temporary file never outlives the call.
bool write_progress(const std::filesystem::path& progress_path, const json_io::Json& payload,
                    const ReplaceFunction& replace = {});

// Plain atomic replace through ".<name>.<pid>.tmp"; errors reach the caller (OSError).
void write_json(const std::filesystem::path& path, const json_io::Json& payload);

// Writes the payload to its final path through a temporary sibling (the reader waits for the
// writer to end); on a failure nothing is left at either path.
void write_direct(const std::filesystem::path& path, const json_io::Json& payload);

}  // namespace murvane::worker_exchange
