#pragma once
// The disk-backed toolpath builder for several models, or for one very large mesh: every model is
// kept as a memory-mapped triangle table (core/compact_mesh) and cut plane by plane, the models
// strictly one after another; the print paths of all models are merged by height at the end.
//
// The bands of one model are sectioned and walled on a thread pool and consumed in band order by
// one serial pass (statistics, progress, records), so the result equals a serial run.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/geometry_types.h"
#include "core/island_sequence.h"
#include "core/json_io.h"
#include "core/mesh_build_shared.h"
#include "core/mesh_spec.h"
#include "core/toolpath.h"

namespace murvane::mesh_slicer {

// One print path of one model layer: (points, effective_height, model_index, taper_flow,
// width_profile). The band height drives the extruded volume; the width profile (one bead width
// per point) is set only on centre-line beads and sits at index 4 for path record planning.
using CompactPathRecord = std::tuple<Contour, double, int, bool, std::optional<std::vector<double>>>;
inline constexpr int COMPACT_RECORD_WIDTH_PROFILE_INDEX = 4;

// Key of an output height in the layer map: the band top, not below 0, rounded to 9 decimals.
double compact_layer_key(double out_z);

// Merges the records of all heights into one move list: ascending heights, each planned model by
// model (island by island where an island order applies), a travel to every path, a lift between
// two models inside one layer. Used by the compact builder; exposed for its tests.
struct CompactMergeSettings {
    std::string path_direction_mode = "optimized";
    double minimum_seam_spacing_mm = 0.0;
    double transition_lift_mm = 0.0;
    std::optional<double> workspace_z_mm;
    double travel_feedrate = 0.0;
    double print_feedrate = 0.0;
    double flow_multiplier = 1.0;
    double bead_width = 0.0;
    std::vector<island_sequence::IslandLevel> island_levels;
};

struct CompactMergeResult {
    std::vector<ToolpathMove> moves;
    double total_length = 0.0;
    std::int64_t printed_paths = 0;
    double volume = 0.0;              // mm³
    std::int64_t emitted_layers = 0;  // distinct heights that received a path
};

// The same merge fed one height at a time, in ascending order, while later heights are still being
// sliced: each layer is planned from where the one before it ended.
class CompactLayerMerger {
public:
    // `path_planning_totals` (made by new_path_planning_totals) receives one report per planning call.
    CompactLayerMerger(const CompactMergeSettings& settings, json_io::Json& path_planning_totals)
        : s_(settings), totals_(path_planning_totals) {}
    void reserve(std::size_t moves) { out_.moves.reserve(moves); }
    void add_layer(double out_z, std::vector<CompactPathRecord> source_records);
    CompactMergeResult finish();

private:
    const CompactMergeSettings& s_;
    json_io::Json& totals_;
    CompactMergeResult out_;
    std::set<double> emitted_;
    std::int64_t output_layer_index_ = 0;
};

CompactMergeResult merge_compact_layers(const std::vector<std::pair<double, std::vector<CompactPathRecord>>>& layers,
                                        const CompactMergeSettings& settings, json_io::Json& path_planning_totals);

// Slices the models of `specs` into one toolpath and its statistics map (22 keys).
// `threads` 0 uses the default pool; 1 slices every band on the calling thread.
// Errors: OperationInterrupted on cancel (also when the mesh store saw the flag);
// errors::RuntimeError with the operator's message for no models, models outside the Z range, a
// blocking overhang, a flat model and an empty result; errors of the mesh store and of the
// geometry services pass through. Every placed copy is closed on every way out.
std::pair<Toolpath, json_io::Json> build_toolpath_from_mesh_specs_compact(
    const std::vector<mesh_spec::MeshSpec>& specs, const MeshBuildSettings& settings,
    const cancel::ProgressCallback& progress_callback = {}, const cancel::CancelFlag* cancel_event = nullptr,
    int threads = 0);

}  // namespace murvane::mesh_slicer
