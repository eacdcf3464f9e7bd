/*
 * Runs one slicing job from a request file to a result file. main hands run a string that receives
 * the model names before the export starts, so that a handler can still name them once run has
 * thrown. The handlers turn exceptions into an error text, and fail puts that text and the trace
 * into the result file and gives the exit code for a failure.
 */
#include "scripts/mesh_to_gcode.h"

#include <filesystem>
#include <iostream>
#include <new>
#include <stdexcept>
#include <optional>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/json_io.h"
#include "core/mesh_export.h"
#include "core/pynum.h"
#include "core/worker_exchange.h"

namespace murvane::mesh_to_gcode {
namespace fs = std::filesystem;
using json_io::Json;

namespace {

constexpr const char* WHERE = "mesh_to_gcode";
// The allocator's own text ("std::bad_alloc") tells the operator nothing.
constexpr const char* OUT_OF_MEMORY =
    "Не хватило памяти для нарезки: модель или параметры требуют больше памяти, чем доступно процессу (std::bad_alloc).";

// The models of a run, for a failure that must name them.
std::string model_names(const std::vector<mesh_spec::MeshSpec>& specs) {
    std::string names;
    for (const mesh_spec::MeshSpec& spec : specs) {
        names += (names.empty() ? "" : ", ") + fs::path(spec.path).filename().string();
    }
    return names;
}

// models is empty when the failure came before the settings were read, and the text then leaves
// out the names.
std::string library_failure_text(const std::string& models) {
    return "Не удалось обработать геометрию 3D-модели" + (models.empty() ? std::string() : " " + models) +
           ". Проверьте и исправьте модель.";
}

int run(const fs::path& request_path, const fs::path& result_path, std::string& models) {
    Json request = worker_exchange::read_request(request_path);
    std::optional<fs::path> progress_path;
    // The key is taken out of the request before settings_from_request reads it. A value that is
    // empty or no string means a run without progress, not an error.
    if (const auto it = request.find("progress_path"); it != request.end()) {
        if (it->is_string() && !it->get_ref<const std::string&>().empty()) progress_path = it->get<std::string>();
        request.erase(it);
    }
    mesh_slicer::MeshExportSettings settings = mesh_slicer::settings_from_request(request);
    models = model_names(settings.specs);
    // Every report is written: the desktop side clamps and throttles by its own poll.
    settings.progress_callback = [&progress_path](int value, const std::string& label) {
        if (!progress_path) return;
        worker_exchange::write_progress(*progress_path,
                                        worker_exchange::progress_payload(value, label, worker_exchange::wall_clock_seconds()));
    };
    // The callback holds progress_path by reference, so that variable must stay alive until the
    // export has returned.
    const auto [written, stats] = mesh_slicer::export_mesh_gcode(settings);
    worker_exchange::write_direct(result_path, worker_exchange::mesh_slice_success(written, stats));
    return 0;
}

// A failed write must not escape from here, as main calls this inside its handlers, where nothing
// further in main would catch it.
int fail(const fs::path& result_path, const std::string& error, const std::string& trace) {
    try {
        worker_exchange::write_direct(result_path, worker_exchange::failure_result(error, trace));
    } catch (...) {
        // The trace on standard error is then the only report.
    }
    std::cerr << trace << "\n";
    std::cerr.flush();
    return 1;
}

}  // namespace

int main(const std::vector<std::string>& argv) {
    if (argv.size() != 3) {
        std::cerr << USAGE << "\n";
        return 2;
    }
    const fs::path request_path = argv[1];
    const fs::path result_path = argv[2];
    std::string models;
    // bad_alloc and length_error derive from std::exception, so their handlers must stand before
    // the general one. length_error counts as lack of memory because standard containers throw it
    // for a size beyond their limit.
    try {
        return run(request_path, result_path, models);
    } catch (const std::bad_alloc&) {
        const errors::RuntimeError error(OUT_OF_MEMORY);
        return fail(result_path, error.what(), worker_exchange::trace_text(error, WHERE));
    } catch (const std::length_error&) {
        const errors::RuntimeError error(OUT_OF_MEMORY);
        return fail(result_path, error.what(), worker_exchange::trace_text(error, WHERE));
    } catch (const std::exception& error) {
        if (geometry_backend::is_library_failure(error)) {
            const errors::RuntimeError plain(library_failure_text(models));
            return fail(result_path, plain.what(), worker_exchange::trace_text(plain, WHERE));
        }
        return fail(result_path, errors::message_of(error), worker_exchange::trace_text(error, WHERE));
    } catch (...) {
        return fail(result_path, "unknown failure", worker_exchange::trace_text_unknown(WHERE));
    }
}

}  // namespace murvane::mesh_to_gcode
