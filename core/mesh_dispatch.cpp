/*
 * Chooses between two toolpath builders by the number of specs and the estimated face count of
 * their mesh files. The estimates are summed first, then one test picks the compact builder or
 * copies the settings field by field into a LegacyBuildSettings for the legacy one. Nothing is
 * kept between calls, and both branches pass on the same specs, progress callback and cancel flag.
 */
#include "core/mesh_dispatch.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <unistd.h>

#include "core/compact_mesh.h"
#include "core/mesh_builder.h"
#include "core/mesh_compact.h"

namespace murvane::mesh_slicer {
namespace {

// Decides for a single spec: one mesh of 299999 estimated faces takes the legacy builder, one of
// 300000 the compact one.
constexpr std::int64_t COMPACT_FACE_THRESHOLD = 300000;

}  // namespace

std::pair<Toolpath, json_io::Json> build_toolpath_from_mesh_specs(const std::vector<mesh_spec::MeshSpec>& specs,
                                                                  const MeshBuildSettings& settings,
                                                                  const cancel::ProgressCallback& progress_callback,
                                                                  const cancel::CancelFlag* cancel_event) {
    std::int64_t total_faces = 0;
    for (const mesh_spec::MeshSpec& spec : specs) {
        // A spec that cannot be estimated adds nothing; the builder reports it when it reads it.
        try {
            // A spec with an empty path has no file to measure. The try sits inside the loop so
            // that one unreadable mesh does not stop the others from being counted.
            if (!spec.path.empty()) total_faces += compact_mesh::estimate_face_count(spec.path);
        } catch (const std::exception&) {
        }
    }
    // Two or more specs take the compact builder whatever their size; an empty list sums to 0 and
    // goes on to the legacy builder.
    if (specs.size() > 1 || total_faces >= COMPACT_FACE_THRESHOLD) {
        return build_toolpath_from_mesh_specs_compact(specs, settings, progress_callback, cancel_event);
    }
    // A setting added to MeshBuildSettings reaches the legacy builder only when a copying line is
    // added here; without one that builder would run with its own default and give no error.
    LegacyBuildSettings legacy;
    legacy.layers = settings.layers;
    legacy.layer_height = settings.layer_height;
    legacy.bead_width = settings.bead_width;
    legacy.flow_multiplier = settings.flow_multiplier;
    legacy.print_feedrate = settings.print_feedrate;
    legacy.first_layer_height = settings.first_layer_height;
    legacy.minimum_bead_width = settings.minimum_bead_width;
    legacy.maximum_bead_width = settings.maximum_bead_width;
    legacy.thin_internal_fill_enabled = settings.thin_internal_fill_enabled;
    legacy.travel_feedrate = settings.travel_feedrate;
    legacy.connect_tolerance = settings.connect_tolerance;
    legacy.nozzle_path_mode = settings.nozzle_path_mode;
    legacy.nozzle_width_mm = settings.nozzle_width_mm;
    legacy.min_segment_length_mm = settings.min_segment_length_mm;
    legacy.wall_count = settings.wall_count;
    legacy.wall_direction = settings.wall_direction;
    legacy.wall_overlap_percent = settings.wall_overlap_percent;
    legacy.infill_density = settings.infill_density;
    legacy.repair_mesh = settings.repair_mesh;
    legacy.surface_mode = settings.surface_mode;
    legacy.adaptive_layer_enabled = settings.adaptive_layer_enabled;
    legacy.adaptive_min_layer_height = settings.adaptive_min_layer_height;
    legacy.adaptive_min_overlap = settings.adaptive_min_overlap;
    legacy.adaptive_height_step = settings.adaptive_height_step;
    legacy.path_direction_mode = settings.path_direction_mode;
    legacy.minimum_seam_spacing_mm = settings.minimum_seam_spacing_mm;
    legacy.island_sequence_height = settings.island_sequence_height;
    legacy.island_sequence_order = settings.island_sequence_order;
    legacy.island_sequence_levels = settings.island_sequence_levels;
    legacy.clip_bounds = settings.clip_bounds;
    legacy.clip_z_bounds = settings.clip_z_bounds;
    legacy.workspace_z_mm = settings.workspace_z_mm;
    legacy.memory_limit_mb = settings.memory_limit_mb;
    legacy.earlier_layer_slots = settings.earlier_layer_slots;
    return build_toolpath_from_mesh_specs_legacy(specs, legacy, progress_callback, cancel_event);
}

}  // namespace murvane::mesh_slicer
