#pragma once
// Narrow islands of a layer printed as one medial bead of varying width instead of two boundary
// walls. A strip island gets one straight centre-line along the long axis of its minimum-area
// rectangle; any other fully narrow island without holes gets a raster medial network (grid
// sample of the safe-centre region, Zhang-Suen thinning, tracing between end and junction
// pixels). Islands with holes or wider than the widest bead are left alone.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/geometry_types.h"
#include "core/geos_wrap.h"

namespace murvane::narrow_region {

struct NarrowRegionPlan {
    Contours paths;                                  // evenly resampled medial paths
    std::vector<std::vector<double>> width_profiles_mm;  // one width per path point
    std::vector<geos_wrap::Geom> replacement_regions;    // islands whose walls the paths replace
    std::vector<geos_wrap::Geom> omitted_regions;        // islands too narrow for the minimum bead
    int skipped_below_minimum = 0;
    std::vector<bool> taper_flags;  // true for paths of a raster network
    int branched_paths = 0;
    int junctions = 0;
};

struct NarrowRegionOptions {
    double nominal_bead_width_mm = 0.0;
    double minimum_bead_width_mm = 0.0;
    double maximum_bead_width_mm = 0.0;
    double minimum_path_length_mm = 1.0;
};

NarrowRegionPlan plan_narrow_region_centerlines(const Contours& target_contours, const NarrowRegionOptions& options);
// The same from the layer's material region (wall_coverage::material_region of the contours).
NarrowRegionPlan plan_narrow_region_centerlines_from_region(const GEOSGeometry* material,
                                                            const NarrowRegionOptions& options);

struct RemovedPaths {
    Contours kept;
    int removed = 0;
};
// Drops the paths whose midpoint (half their length along) lies in one of the regions (grown by
// 1e-7 mm). A path whose midpoint cannot be found stays.
RemovedPaths remove_paths_inside_replacement_regions(const Contours& paths,
                                                     const std::vector<const GEOSGeometry*>& replacement_regions);
RemovedPaths remove_paths_inside_replacement_regions(const Contours& paths,
                                                     const std::vector<geos_wrap::Geom>& replacement_regions);

namespace detail {

// Row-major 0/1 raster; row index grows with y, column index with x.
struct Raster {
    int rows = 0;
    int cols = 0;
    std::vector<std::uint8_t> cells;

    std::uint8_t at(int r, int c) const { return cells[static_cast<std::size_t>(r) * cols + c]; }
    std::uint8_t& at(int r, int c) { return cells[static_cast<std::size_t>(r) * cols + c]; }
};

struct BranchNetwork {
    Contours lines;
    int junctions = 0;
};

// Enclosing rectangle of least area as a closed five-point ring (clockwise); for degenerate
// input (fewer than three hull points) the diagonal of the extent as a two-point line.
Contour minimum_area_rectangle(const GEOSGeometry* geometry);

// Grid step for an envelope: a quarter of the minimum width, at least 0.25 mm, coarsened so that
// the envelope holds about 2 000 000 grid points at most.
double raster_step(double min_x, double min_y, double max_x, double max_y, double minimum_width_mm);

// Grid values min, min + step, ... below max + step / 2 (each computed from its index).
std::vector<double> grid_values(double min_value, double max_value, double step);

// Cells whose grid point lies strictly inside the polygonal region (boundary points are out).
Raster interior_mask(const GEOSGeometry* region, const std::vector<double>& xs, const std::vector<double>& ys);

Raster thin_binary_mask(const Raster& source);
BranchNetwork trace_skeleton(const Raster& mask, const std::vector<double>& xs, const std::vector<double>& ys);

// The island's polygon and maximum width take no part in the network.
BranchNetwork branch_network(const GEOSGeometry* polygon, const GEOSGeometry* safe_centres, double minimum_width_mm,
                             double maximum_width_mm, double minimum_path_length_mm);

// count + 1 evenly spaced points along the line, both ends included.
Contour densify(const Contour& line, double step_mm);

}  // namespace detail

}  // namespace murvane::narrow_region
