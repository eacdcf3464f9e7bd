/*
 * Turns a request file into numbered preview files beside the result file, one per listed model
 * and in list order. main catches what run throws and has fail record it, so a failure ends in an
 * exit code rather than an escaping exception. Within run, a model's percent goes through
 * overall_progress into a ProgressThrottle and from there to the progress file. Previews are
 * written under a temporary name and renamed, and the success result follows only once the last
 * one is in place.
 */
#include "scripts/mesh_preview_worker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <unistd.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/json_io.h"
#include "core/mesh_preview_cache.h"
#include "core/pynum.h"
#include "core/request_limits.h"
#include "core/worker_exchange.h"

namespace murvane::mesh_preview_worker {
namespace fs = std::filesystem;
namespace mp = mesh_preview_cache;
using json_io::Json;

namespace {

constexpr const char* WHERE = "mesh_preview_worker";

const Json& required(const Json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end()) throw errors::KeyError(std::string("'") + key + "'");
    return *it;
}

std::string text_of(const Json& value, const char* key) {
    if (!value.is_string()) throw errors::TypeError(std::string(key) + " must be a path text");
    return value.get<std::string>();
}

// true counts as 1, and 0, false or a negative count ends up as 1 through the final max. A
// fraction loses its decimals, so 1500.9 asks for 1500 faces. A JSON null raises TypeError instead
// of taking the default.
std::int64_t target_of(const Json& request) {
    const auto it = request.find("target_faces");
    if (it == request.end()) return mp::DEFAULT_TARGET_FACES;
    std::int64_t target = 0;
    if (it->is_boolean()) {
        target = it->get<bool>() ? 1 : 0;
    } else if (it->is_number_integer()) {
        target = it->get<std::int64_t>();
    } else if (it->is_number()) {
        const double value = it->get<double>();
        // std::clamp hands NaN back unchanged and would turn an infinity into a huge count, so
        // both are refused first. The clamp bounds lie inside the 64-bit range of about 9.22e18,
        // so the conversion cannot overflow.
        if (!std::isfinite(value)) {
            throw errors::ValueError("target_faces must be a number of faces, got " + request_limits::number_text(value));
        }
        // Any count past the whole-number range asks for every face just the same.
        target = pynum::trunc_int(std::clamp(value, -9.0e18, 9.0e18));
    } else {
        throw errors::TypeError("target_faces must be a number");
    }
    return std::max<std::int64_t>(1, target);
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Index 7 gives preview_0007 and 12345 keeps its five digits; without the size check, 4 minus a
// larger unsigned size would wrap around.
std::string preview_name(std::size_t index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return "preview_" + digits + mp::PREPARED_SUFFIX;
}

int run(const fs::path& request_path, const fs::path& result_path) {
    const Json request = worker_exchange::read_request(request_path);
    std::vector<std::string> paths;
    if (const auto it = request.find("paths"); it != request.end()) {
        if (!it->is_array()) throw errors::TypeError("paths must be a list of path texts");
        for (const Json& item : *it) paths.push_back(worker_exchange::normal_path_text(text_of(item, "paths")));
    }
    const fs::path cache_dir = text_of(required(request, "cache_dir"), "cache_dir");
    const std::int64_t target = target_of(request);
    const fs::path progress_path = text_of(required(request, "progress_path"), "progress_path");

    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    // A file in its place reads as "exists" to the system; the operator needs to hear it is no folder.
    if (!ec && !fs::is_directory(cache_dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) errors::raise_os_error(ec.value(), cache_dir.string());
    if (const auto it = request.find("rebuild_cache"); it != request.end() && json_io::truthy(*it)) {
        for (fs::directory_iterator entry(cache_dir, ec), end; !ec && entry != end; entry.increment(ec)) {
            if (entry->path().filename().string().find(".meshpreview.gz") == std::string::npos) continue;
            ::unlink(entry->path().c_str());  // one entry that cannot go does not stop the others
        }
    }

    const auto total = static_cast<std::int64_t>(std::max<std::size_t>(1, paths.size()));
    // A large model reports hundreds of times; the reader polls a few times a second.
    ProgressThrottle progress(
        [&](int value, const std::string& label) {
            const Json payload = worker_exchange::preview_progress_payload(value, label, now_ns());
            try {
                worker_exchange::write_json(progress_path, payload);
            } catch (const errors::OSError&) {
                // A lost progress update never stops the job.
            }
        },
        monotonic_seconds);
    std::vector<std::string> result_files;
    std::vector<std::string> warnings;
    // result_files grows in step with paths, so entry i belongs to model i. An empty list skips
    // the loop and still ends in a success result.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string model_name = fs::path(paths[i]).filename().string();
        auto report = [&, i](int value, const std::string& label) {
            progress.report(overall_progress(static_cast<std::int64_t>(i), total, value), model_name + ": " + label);
        };
        const fs::path final_path = result_path.parent_path() / preview_name(i);
        // The temporary file lies in the same folder as the final one, so the rename stays on one
        // file system and replaces an older preview in a single step.
        const fs::path temporary = final_path.string() + ".tmp";
        {
            // This scope frees the mesh and its encoded bytes before the next model is built, so
            // their memory does not add up.
            mp::PreviewMesh preview;
            try {
                preview = mp::build_preview(paths[i], cache_dir, target, report);
            } catch (const std::exception& error) {
                if (!geometry_backend::is_library_failure(error)) throw;
                throw errors::RuntimeError("Не удалось построить preview 3D-модели " + model_name +
                                           ": её координаты не удаётся обработать. Проверьте и исправьте модель.");
            }
            // Puts out the last held report of this model before encoding; otherwise the next
            // model's reports could replace it.
            progress.flush();
            warnings.insert(warnings.end(), preview.warnings.begin(), preview.warnings.end());
            const std::string bytes = mp::encode_preview(preview, true);
            std::FILE* file = std::fopen(temporary.c_str(), "wb");
            if (file == nullptr) errors::raise_os_error(errno, temporary.string());
            const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
            // fclose may overwrite errno, so the write's code is kept here. Closing is checked too
            // because fwrite may only fill a buffer, and a full disk can then show up first in
            // fclose.
            const int write_errno = errno;
            const bool closed = std::fclose(file) == 0;
            if (!closed || !written) {
                // On a full disk the part written would keep holding the space.
                const int error = written ? errno : write_errno;
                ::unlink(temporary.c_str());
                errors::raise_os_error(error, temporary.string());
            }
        }
        if (std::rename(temporary.c_str(), final_path.c_str()) != 0) {
            // Kept before unlink, which may set errno itself.
            const int error = errno;
            ::unlink(temporary.c_str());
            errors::raise_os_error(error, final_path.string());
        }
        result_files.push_back(final_path.string());
    }
    worker_exchange::write_json(result_path, worker_exchange::mesh_preview_success(paths, result_files, warnings));
    return 0;
}

int fail(const fs::path& result_path, const std::string& error, const std::string& trace) {
    try {
        worker_exchange::write_json(result_path, worker_exchange::failure_result(error, trace));
    } catch (...) {
        // The trace on standard error is then the only report.
    }
    std::cerr << trace << "\n";
    std::cerr.flush();
    return 1;
}

}  // namespace

// Gives models equal shares of 100: index 1 of 4 at 50 percent yields (100 + 50) / 4 = 37 by
// whole-number division. Limiting the model's own value to 0..100 first keeps it inside its share.
// A single model at 5 shows 12, and at 100 it shows 94.
int overall_progress(std::int64_t index, std::int64_t total, double value) {
    const std::int64_t own = std::clamp<std::int64_t>(pynum::trunc_int(value), 0, 100);
    const std::int64_t overall = (index * 100 + own) / std::max<std::int64_t>(1, total);
    return static_cast<int>(std::clamp<std::int64_t>(overall, 12, 94));
}

ProgressThrottle::ProgressThrottle(Write write, Clock clock, double interval)
    : write_(std::move(write)), clock_(std::move(clock)), interval_(interval) {}

// With an interval of 0.25 and a write at 10.0 s, reports at 10.1 and 10.2 are held, the second in
// place of the first. One at 10.3 is written itself, and write drops the held one as outdated.
void ProgressThrottle::report(int value, const std::string& label) {
    if (last_write_ && clock_() - *last_write_ < interval_) {
        held_.emplace(value, label);
        return;
    }
    write(value, label);
}

void ProgressThrottle::flush() {
    if (!held_) return;
    // Moved out first because write resets held_, which would leave its label reference pointing
    // at a destroyed string.
    const std::pair<int, std::string> held = std::move(*held_);
    write(held.first, held.second);
}

// The clock is read before the callback runs, so the interval counts from the start of a write,
// not from its end.
void ProgressThrottle::write(int value, const std::string& label) {
    held_.reset();
    last_write_ = clock_();
    write_(value, label);
}

int main(const std::vector<std::string>& argv) {
    if (argv.size() != 3) {
        std::cerr << USAGE << "\n";
        return 2;
    }
    const fs::path request_path = argv[1];
    const fs::path result_path = argv[2];
    try {
        return run(request_path, result_path);
    } catch (const std::exception& error) {
        return fail(result_path, errors::message_of(error), worker_exchange::trace_text(error, WHERE));
    } catch (...) {
        return fail(result_path, "unknown failure", worker_exchange::trace_text_unknown(WHERE));
    }
}

}  // namespace murvane::mesh_preview_worker
