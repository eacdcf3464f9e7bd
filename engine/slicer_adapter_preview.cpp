// The mesh preview job of the bridge: the worker builds the preview meshes of imported models
// in its own process, so a fault while reading model or cache files ends only the child.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pynum.h"
#include "core/worker_exchange.h"
#include "engine/slicer_adapter.h"

namespace murvane::slicer_adapter {
namespace fs = std::filesystem;
using json_io::Json;

namespace {

// An import builds display meshes: its steps are not named after slicing.
const RunLabels PREVIEW_RUN_LABELS{
    .start = "Запуск построения предпросмотра",
    .ended = "Чтение предпросмотра моделей",
    .done = "Предпросмотр моделей построен",
    .failed = "Построение предпросмотра завершилось ошибкой",
};

// Absent keys and values that are not strings give an empty text, which the choice of the error
// message treats as nothing reported.
std::string text_field(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The fallback stands in when the key is absent or holds no array; an empty array stays empty.
// Items that are not strings are kept as their JSON text, 7 as "7", so positions in the list do
// not shift.
std::vector<std::string> text_list(const Json& map, const char* key, std::vector<std::string> fallback) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_array()) return fallback;
    std::vector<std::string> out;
    for (const Json& item : *it) out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
    return out;
}

}  // namespace

// Hands the job to the worker through files in a fresh run folder: a request goes in, a result
// comes out. A failed first run gets one retry that rebuilds the cache. A cancel or a second
// failure throws, so a returned batch means that the worker reported ok.
PreparedPreviewBatch SlicerAdapter::prepare_mesh_previews(const std::vector<std::string>& paths,
                                                          const fs::path& cache_dir, double target_faces,
                                                          const cancel::ProgressCallback& progress_callback,
                                                          const cancel::CancelFlag* cancel_event) {
    std::lock_guard job(job_lock_);
    // Cut to a whole number and raised to at least 1: 1500.7 gives 1500 and 0.4 gives 1.
    const long long target = std::max<long long>(1, pynum::trunc_int(target_faces));
    const fs::path runs = runtime_path({"mesh_preview_runs"});
    std::error_code ec;
    fs::create_directories(runs, ec);
    if (ec) errors::raise_os_error(ec.value(), runs.string());
    std::string pattern = (runs / "run_XXXXXX").string();
    // mkdtemp replaces the six X characters inside pattern itself, so the string holds the
    // folder's real name only after this call. Each call creates a new folder, which keeps the
    // files of two jobs apart.
    if (::mkdtemp(pattern.data()) == nullptr) errors::raise_os_error(errno, pattern);
    const fs::path run_dir = pattern;
    const fs::path request_path = run_dir / worker_exchange::REQUEST_FILE;
    const fs::path result_path = run_dir / worker_exchange::RESULT_FILE;
    const fs::path progress_path = run_dir / worker_exchange::PROGRESS_FILE;

    Json request_paths = Json::array();
    for (const std::string& path : paths) request_paths.push_back(worker_exchange::normal_path_text(path));
    Json request{{"paths", request_paths},
                 {"cache_dir", worker_exchange::normal_path_text(cache_dir.string())},
                 {"target_faces", target},
                 {"progress_path", progress_path.string()},
                 {"rebuild_cache", false}};

    auto run_once = [&](bool rebuild_cache) {
        request["rebuild_cache"] = rebuild_cache;
        worker_exchange::write_direct(request_path, request);
        // A result left by the first run must not be taken for that of the second; with it
        // removed, the existence check below speaks for the latest run. A file that is not there
        // yet is no error.
        fs::remove(result_path, ec);
        const std::vector<std::string> command =
            isolated_script_command("mesh_preview", root_ / "scripts" / "mesh_preview_worker",
                                    {request_path.string(), result_path.string()});
        return run(command, progress_callback, cancel_event, progress_path, PREVIEW_RUN_LABELS);
    };
    CommandResult ran = run_once(false);
    // A damaged cache file can bring the worker down; the second run rebuilds the cache.
    if (!ran.ok) {
        // A child ended by a cancel is no failure to retry.
        if (cancel_event != nullptr && cancel_event->is_set()) throw OperationCancelled();
        ran = run_once(true);
    }
    if (!ran.ok) {
        throw errors::RuntimeError(!ran.stderr_text.empty()   ? ran.stderr_text
                                   : !ran.stdout_text.empty() ? ran.stdout_text
                                                              : "Mesh preview worker failed");
    }
    if (!fs::exists(result_path, ec)) throw errors::RuntimeError("Mesh preview worker did not create result.json");
    const Json result = json_io::load_file(result_path);
    // Success needs an object whose ok is the boolean true; 1, "true" or a missing key count as
    // failure, even though the worker run itself ended well.
    const bool ok = result.is_object() && result.contains("ok") && result["ok"].is_boolean() && result["ok"].get<bool>();
    if (!ok) {
        const Json empty = Json::object();
        // A result that is not an object is replaced by an empty one, so both lookups find nothing
        // and the fixed text is thrown.
        const Json& map = result.is_object() ? result : empty;
        const std::string traceback = text_field(map, "traceback");
        const std::string error = text_field(map, "error");
        throw errors::RuntimeError(!traceback.empty() ? traceback : !error.empty() ? error : "Mesh preview failed");
    }
    PreparedPreviewBatch batch;
    batch.paths = text_list(result, "paths", paths);
    batch.cache_dir = cache_dir.string();
    batch.target_faces = target;
    batch.result_files = text_list(result, "result_files", {});
    batch.warnings = text_list(result, "warnings", {});
    return batch;
}

}  // namespace murvane::slicer_adapter
