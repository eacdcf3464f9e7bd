#pragma once
// Model import and task progress. The cancel command, the stage timing of task progress, the
// memory label and the release after a slice are built; import itself comes with its unit (its
// handlers and the on-demand mesh analysis are stand-ins that count their calls).
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "controllers/workers.h"
#include "core/mesh_diagnostics.h"
#include "core/mesh_repair.h"

namespace murvane::main {

class MainWindow;

// The memory label's text: process memory in MiB (none: unavailable), then the display and full
// face counts of the scene's meshes when there are any.
QString memory_status_text(const QString& lang, std::optional<double> rss, long long source, long long preview);

class ImportController {
public:
    explicit ImportController(MainWindow& window) : w(window) {}
    MainWindow& w;

    void open_dxf() {}
    // When a task runs: sets the cancel flag, asks the worker bridge to stop its child and
    // reports the request; otherwise nothing.
    void cancel_current_task();
    // The progress slot of every task: times its stages in the journal, then shows the progress.
    void on_worker_progress(int value, const QString& label);
    // "Memory: 413 MB | Preview: 300 000/2 345 678 faces".
    void update_memory_status();
    // Hands freed heap back to the system and refreshes the memory label.
    void release_post_slice_memory();

    // ---- stand-ins until model import is built ----
    struct StandIns {
        int finish_prepared_imports = 0;
        int finish_mesh_import = 0;
        std::function<void()> on_finish_prepared_imports;  // lets a test start the next task
    } stand_ins;
    void finish_prepared_imports(const workers::TaskResult&) {
        ++stand_ins.finish_prepared_imports;
        if (stand_ins.on_finish_prepared_imports) stand_ins.on_finish_prepared_imports();
    }
    void finish_mesh_import(const workers::TaskResult&) { ++stand_ins.finish_mesh_import; }

    // ---- the mesh diagnostics panel ----
    // Analyses a mesh file (none for another kind) under the wait cursor, adds the position
    // warnings, caches the passport by path and journals MESH_DIAGNOSTIC; errors pass on.
    std::optional<mesh_diagnostics::MeshDiagnosticReport> analyze_mesh_for_panel(const QString& path);
    // Shows the model's passport in the placement dock, analysing it once; another kind clears it.
    void update_mesh_diagnostic_panel(const QString& path);
    // The repair button: a repaired STL copy of the active mesh takes its place in list and scene.
    void enable_selected_mesh_repair();
};

// "<stem>_repaired_<stamp>.stl" in the folder, created empty here; "_2", "_3"... before the
// suffix when the name is taken, so two repairs in one second never share a file.
std::filesystem::path claim_output_path(const std::filesystem::path& folder, const std::string& stem,
                                        const std::string& stamp);

// The repair summary: the interface language's head with grouped face counts, then the Russian
// geometry block and the closing paragraph.
QString mesh_repair_summary(const QString& lang, const QString& output_name, const mesh_repair::MeshRepairResult& result,
                            bool defects_remain);

}  // namespace murvane::main
