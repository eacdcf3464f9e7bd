/*
 * Turns the stages of a worker run into JSON objects and files, and failures into text an operator
 * can read. The payload builders only assemble objects; the writers serialise them with
 * json_io::dumps_line. write_progress and write_json fill a temporary file in the target's folder
 * and rename it over the target, so a reader meets the old content or the new, not a part. A
 * failed progress replace is reported as false, while write_json raises an error.
 * message_from_trace reads back the message line that the trace functions put last.
 */
#include "core/worker_exchange.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::worker_exchange {
namespace fs = std::filesystem;
using json_io::Json;

namespace {

// The error number is taken right after the failed call, before other code can change errno. The
// rename replaces an existing target in one step, which needs both paths on one filesystem.
int rename_replace(const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Writes the bytes to a new file; false on any failure.
bool write_plain(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may reach the disk only at the close, so the stream is judged after it. A
    // test straight after the write could miss a disk that filled up during the flush.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

double wall_clock_seconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

Json progress_payload(int value, const std::string& label, double stamp) {
    return Json{{"value", value}, {"label", label}, {"stamp", stamp}};
}

Json mesh_slice_success(const std::vector<fs::path>& written, const Json& stats) {
    Json paths = Json::array();
    for (const fs::path& path : written) paths.push_back(path.string());
    return Json{{"ok", true}, {"written", paths}, {"stats", stats}};
}

Json mesh_preview_success(const std::vector<std::string>& paths, const std::vector<std::string>& result_files,
                          const std::vector<std::string>& warnings) {
    Json result{{"ok", true}, {"paths", paths}, {"result_files", result_files}};
    if (!warnings.empty()) result["warnings"] = warnings;
    return result;
}

// The key "stamp" holds whole nanoseconds here but seconds as a float in progress_payload, so a
// reader has to know which kind of run wrote the file.
Json preview_progress_payload(int value, const std::string& label, std::int64_t stamp_ns) {
    return Json{{"value", value}, {"label", label}, {"stamp", stamp_ns}};
}

// Works on the text alone and never looks at the disk, so a folded ".." takes away the part before
// it even if that part is a symbolic link.
std::string normal_path_text(const std::string& path) {
    if (path.empty()) return ".";
    std::size_t leading = 0;
    while (leading < path.size() && path[leading] == '/') ++leading;
    // POSIX lets a path with exactly two leading slashes have a meaning of its own, so "//a" stays
    // as it is, while "/a" and "///a" both become "/a".
    const std::string root = leading == 0 ? "" : leading == 2 ? "//" : "/";
    std::vector<std::string> parts;
    std::size_t i = leading;
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(i, end - i);
        i = end + 1;
        if (part.empty() || part == ".") continue;
        // A rooted path can't climb above its root, so "/../a" gives "/a". A relative one keeps
        // the ".." it can't fold: in "a/../../b" the first removes "a", the second stays, and the
        // result is "../b".
        if (part == ".." && (!root.empty() || (!parts.empty() && parts.back() != ".."))) {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out = root;
    for (std::size_t p = 0; p < parts.size(); ++p) out += (p ? "/" : "") + parts[p];
    // A relative path that folds away completely, such as "a/..", names the current folder.
    return out.empty() ? "." : out;
}

Json read_request(const fs::path& path) {
    const std::string bytes = atomic_file::read_bytes(path);
    const std::string shown = pynum::quote_text(path.string());
    // Checked before parsing so that a blank file gets its own message instead of a parse
    // position.
    if (pynum::strip(bytes).empty()) throw errors::ValueError("the request file " + shown + " is empty");
    Json request;
    try {
        request = json_io::loads(bytes);
    } catch (const json_io::ParseError& error) {
        throw errors::ValueError("the request file " + shown + " is damaged: its JSON text breaks at line " +
                                 pynum::str(static_cast<std::int64_t>(error.line())) + ", column " +
                                 pynum::str(static_cast<std::int64_t>(error.column())));
    }
    // Valid JSON of another shape, such as an array or a number, parses without error and is
    // refused only here.
    if (!request.is_object()) throw errors::TypeError("the request file " + shown + " holds no JSON object");
    return request;
}

Json failure_result(const std::string& error, const std::string& traceback) {
    return Json{{"ok", false}, {"error", error}, {"traceback", traceback}};
}

std::string trace_text(const std::exception& error, const std::string& where) {
    // A file the system could not use is an operation that could not be completed: its
    // message (which names the file) then reaches the operator as a runtime error's does.
    const bool system_failure = (dynamic_cast<const errors::OSError*>(&error) != nullptr &&
                                 dynamic_cast<const errors::FileNotFoundError*>(&error) == nullptr) ||
                                dynamic_cast<const std::filesystem::filesystem_error*>(&error) != nullptr;
    // A filesystem_error is relabelled even for a missing file; only errors::FileNotFoundError is
    // kept out of the relabelling. The kind must open the line, because message_from_trace matches
    // it there.
    const std::string line = system_failure ? "RuntimeError: " + errors::message_of(error) : errors::describe_exception(error);
    return std::string(TRACE_HEADER) + "\n  File \"" + where + "\", in main\n" + line + "\n";
}

std::string trace_text_unknown(const std::string& where) {
    return std::string(TRACE_HEADER) + "\n  File \"" + where + "\", in main\nRuntimeError: unknown failure\n";
}

// Splits the trace into lines and searches from the end, so the last line with a known kind wins.
// "ValueError: bad height" gives "bad height". An indented kind doesn't match, and of a message
// that spans several lines only the part on the kind's own line is returned.
std::string message_from_trace(const std::string& trace) {
    std::vector<std::string_view> lines;
    std::string_view rest(trace);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        for (std::string_view kind : {"ValueError:", "RuntimeError:", "TypeError:", "FileNotFoundError:"}) {
            if (it->starts_with(kind)) return std::string(pynum::strip(it->substr(kind.size())));
        }
    }
    return "";
}

bool is_transient_replace_error(int error_number) {
    return error_number == EACCES || error_number == EPERM || error_number == EBUSY;
}

bool write_progress(const fs::path& progress_path, const Json& payload, const ReplaceFunction& replace) {
    // The conditional makes a temporary function object in both cases; binding it to a const
    // reference keeps it alive until the function returns.
    const ReplaceFunction& do_replace = replace ? replace : ReplaceFunction(rename_replace);
    std::error_code ec;
    const fs::path folder = progress_path.parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The process id separates concurrent workers and the clock reading separates writes of one
    // worker. Staying in the target's folder keeps the rename within one filesystem.
    const fs::path temporary = folder / ("." + progress_path.filename().string() + "." +
                                         pynum::str(static_cast<std::int64_t>(::getpid())) + "." +
                                         pynum::str(static_cast<std::int64_t>(ns)) + ".tmp");
    bool replaced = false;
    if (write_plain(temporary, json_io::dumps_line(payload))) {
        // The first attempt comes at once; the later waits add up to 380 ms, the longest this call
        // sleeps by request.
        static constexpr int WAITS_MS[] = {0, 10, 20, 50, 100, 200};
        for (int wait_ms : WAITS_MS) {
            if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            const int error = do_replace(temporary, progress_path);
            if (error == 0) {
                replaced = true;
                break;
            }
            if (!is_transient_replace_error(error)) break;
        }
    }
    // Also reached when the temporary was written only in part. The error_code form keeps a failed
    // removal from throwing, so the caller still just gets false.
    if (!replaced) fs::remove(temporary, ec);
    return replaced;
}

// The temporary name carries no clock reading, unlike that of write_progress, so two writes of one
// process to the same path must not overlap.
void write_json(const fs::path& path, const Json& payload) {
    const fs::path temporary =
        path.parent_path() / ("." + path.filename().string() + "." + pynum::str(static_cast<std::int64_t>(::getpid())) + ".tmp");
    // A failed write leaves nothing behind: on a full disk a kept temporary would hold the space.
    if (!write_plain(temporary, json_io::dumps_line(payload))) {
        // Saved before unlink, which may overwrite errno. A stream can fail without setting errno,
        // and EIO then stands in so that the raised error has a number.
        const int error = errno ? errno : EIO;
        ::unlink(temporary.c_str());
        errors::raise_os_error(error, temporary.string());
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        // Names the target, since the replace failed; a failed write above names the temporary
        // instead.
        errors::raise_os_error(error, path.string());
    }
}

void write_direct(const fs::path& path, const Json& payload) {
    // Whole or not at all: on a full disk an empty or cut result would read as a broken run.
    atomic_file::write_text(path, json_io::dumps_line(payload));
}

}  // namespace murvane::worker_exchange
