#pragma once
// Area measures of how physical beads laid along nozzle centre-lines cover a layer's material:
// the material region by the even/odd rule, the region swept by beads (constant width or a
// per-vertex width profile), the screening of deeper wall rings, and the per-layer coverage
// report. Bead strips are flat-capped, round-joined buffers with 16 segments per quarter circle.
#include <optional>
#include <utility>
#include <vector>

#include "core/geometry_types.h"
#include "core/geos_wrap.h"
#include "core/json_io.h"

namespace murvane::wall_coverage {

// One optional width profile per centre-line: bead widths in mm, one per point.
using WidthProfile = std::optional<std::vector<double>>;
using WidthProfiles = std::vector<WidthProfile>;

struct WallCoverageReport {
    double target_area_mm2 = 0.0;
    double printed_area_mm2 = 0.0;
    double covered_area_mm2 = 0.0;
    double missing_area_mm2 = 0.0;
    double excess_area_mm2 = 0.0;
    double bead_overlap_area_mm2 = 0.0;
    double coverage_ratio = 1.0;
    double excess_ratio = 0.0;
    int self_intersecting_paths = 0;
    int crossing_path_pairs = 0;

    bool topology_safe() const { return self_intersecting_paths == 0 && crossing_path_pairs == 0; }
    // The ten fields in order, then "topology_safe".
    json_io::Json to_dict() const;
};

// Even/odd material region of closed or unclosed contours, whatever their orientation. Contours
// of fewer than three points, degenerate ones and ones whose geometry fails are skipped. An empty
// geometry collection when nothing remains.
geos_wrap::Geom material_region(const Contours& contours);

// Union of the bead strips along the centre-lines. A profile is used only when it has exactly as
// many values as its centre-line has points; then each segment gets the mean width of its ends.
// Widths below 0.001 mm count as 0.001 mm.
geos_wrap::Geom bead_region(const Contours& nozzle_centerlines, double bead_width_mm,
                            const WidthProfiles& width_profiles_mm = {});

struct AcceptedPaths {
    Contours accepted;
    int rejected = 0;
};
// Candidates, in priority order, are accepted whole when simple and sharing no point with any
// existing path or earlier accepted candidate; every other candidate counts as rejected.
AcceptedPaths accept_non_crossing_additional_paths(const Contours& existing_paths,
                                                   const Contours& candidate_paths);

WallCoverageReport analyze_wall_coverage(const Contours& target_contours,
                                         const Contours& nozzle_centerlines, double bead_width_mm,
                                         const WidthProfiles& width_profiles_mm = {});
// The same against a material region already formed from the target contours.
WallCoverageReport analyze_wall_coverage_from_region(const GEOSGeometry* target, const Contours& nozzle_centerlines,
                                                     double bead_width_mm, const WidthProfiles& width_profiles_mm = {});

namespace detail {
// Whether two polylines meet only in points that lie within 1e-7 mm of one of their end points.
bool is_controlled_path_junction(const Contour& left, const Contour& right,
                                 const GEOSGeometry* intersection);
// An empty geometry collection.
geos_wrap::Geom empty_collection();
// Unary union of the parts, or an empty geometry collection when there are none.
geos_wrap::Geom union_all(std::vector<geos_wrap::Geom> parts);
// Flat caps, round joins, 16 segments per quarter circle.
geos_wrap::Geom strip(const GEOSGeometry* line, double half_width);
}  // namespace detail

}  // namespace murvane::wall_coverage
