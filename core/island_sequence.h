#pragma once
// Material islands of one horizontal section and the operator's island order.
//
// The geometry helpers here are deliberately separate from the contour primitives: the closing
// point is removed rather than added, the area has no sign and the point test has no boundary
// band. Ring roles are decided by where a ring's centre lies, so grouping stays stable when
// rings touch.
#include <optional>
#include <vector>

#include "core/geometry_types.h"
#include "core/json_io.h"

namespace murvane::island_sequence {

// One material island: an outline ring of the section (openings are never reported).
struct SectionIsland {
    Point2 center;                 // centroid of the outline, 4 decimals
    double area_mm2 = 0.0;         // outline area alone, 3 decimals
    std::vector<Contour> paths;    // exactly one closed ring
    std::vector<int> source_indices;
    int id = 0;                    // 1-based position in island order
    friend bool operator==(const SectionIsland&, const SectionIsland&) = default;
    json_io::Json to_dict() const;
};

// The island order that applies from one height upward.
struct IslandLevel {
    double height_mm = 0.0;        // at least 0, 6 decimals
    std::vector<Point2> anchors;   // island centres in print order
    friend bool operator==(const IslandLevel&, const IslandLevel&) = default;
};

// Unsigned enclosed area (compensated sum); 0.0 below three vertices.
double polygon_area(const Contour& path);
// Area centroid; the vertex mean for a degenerate ring; (0, 0) for no points.
Point2 polygon_center(const Contour& path);
// Even/odd rule without any boundary tolerance.
bool point_in_polygon(Point2 point, const Contour& path);

// Outline rings of one section's closed rings, numbered in (x, y) order of their centres.
std::vector<SectionIsland> identify_section_islands(const std::vector<Contour>& paths);

// One number as the readers take it: a number, a boolean or a numeric text ("nan" and "inf"
// included); anything else is unreadable.
std::optional<double> read_number(const json_io::Json& value);
// The centre of one anchor: a record's "center" or a bare [x, y] pair, both coordinates finite.
std::optional<Point2> read_anchor(const json_io::Json& entry);

// Anchors from interface, project or request values: records with "center" or bare [x, y]
// pairs, numbers or numeric texts. Malformed entries are skipped; null, a text or a record in
// place of the list give nothing, a number is a TypeError.
std::vector<Point2> normalise_island_order(const json_io::Json& raw_order);
// Levels ("height_mm"/"height", "order"/"components"), unique by rounded height, ascending.
std::vector<IslandLevel> normalise_island_levels(const json_io::Json& raw_levels);

// Index of the anchor nearest the path's centre; the lowest among ties; 0 with no anchors.
int path_island_index(const Contour& path, const std::vector<Point2>& ordered_centers);

namespace detail {
// The points without one closing duplicate (last within 1e-6 mm of the first).
Contour closed_vertices(const Contour& path);
}  // namespace detail

}  // namespace murvane::island_sequence
