#pragma once
// Hatching of the residual surface of one layer: the material region minus the wall beads, inset
// by half a bead so that no hatch bead overwrites a wall or leaves the material. Rows one bead
// apart run along X on even layers and along Y on odd layers; the direction alternates with every
// emitted path. The result carries the layer's area figures.
#include <cstdint>
#include <vector>

#include "core/geometry_types.h"
#include "core/geos_wrap.h"
#include "core/wall_coverage.h"

namespace murvane::surface_fill {

struct ResidualSurfaceResult {
    Contours paths;
    double target_area_mm2 = 0.0;
    double wall_area_inside_target_mm2 = 0.0;
    double residual_area_mm2 = 0.0;
    double printable_residual_area_mm2 = 0.0;
    double remaining_area_mm2 = 0.0;
    double excess_area_mm2 = 0.0;
    double wall_surface_overlap_mm2 = 0.0;
};

struct ResidualSurfaceOptions {
    double minimum_path_length_mm = 1.0;
    // Regions that get no hatch (borrowed).
    std::vector<const GEOSGeometry*> excluded_regions;
    wall_coverage::WidthProfiles wall_width_profiles_mm;
};

ResidualSurfaceResult generate_residual_surface_paths(const Contours& target_contours,
                                                      const Contours& wall_centerlines, double bead_width_mm,
                                                      std::int64_t layer_index,
                                                      const ResidualSurfaceOptions& options = {});

namespace detail {
// Line pieces of a geometry as point lists; points and polygons give nothing.
Contours line_parts(const GEOSGeometry* geometry);
}  // namespace detail

}  // namespace murvane::surface_fill
