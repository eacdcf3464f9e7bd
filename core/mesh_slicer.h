#pragma once
// Mesh loading and sectioning: STL/OBJ reading into welded vertex and face tables, placement by
// a MeshSpec, horizontal plane cuts, chaining of cut segments, reconstruction of closed section
// contours and the choice of a topologically stable section plane per layer.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/geometry_types.h"
#include "core/json_io.h"
#include "core/mesh_spec.h"

namespace murvane::mesh_slicer {

// ---- reading ----

// An indexed triangle mesh. The readers keep only vertices that some face uses.
struct Mesh {
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
    // Faces left out because a corner could not be read (not a finite number, a cut line).
    std::int64_t dropped_faces = 0;
    // An OBJ's first face corner that names no vertex (obj_bad_reference); empty when every
    // corner names one.
    std::string bad_reference;
};

// An OBJ face corner that names no vertex, by its line, the index as written and the count of
// vertices before that line ("строка 8 ссылается на вершину 9, а вершин до этой строки: 4").
std::string obj_bad_reference(std::int64_t line, std::string_view written, std::int64_t preceding);
// The slice's refusal of an OBJ model holding such a corner: "В файле OBJ <name> грань указывает
// на вершину, которой нет: <reference>".
std::string obj_bad_reference_refusal(const std::string& file_name, const std::string& reference);

// (xmin, ymin, zmin, xmax, ymax, zmax)
using MeshBounds = std::array<double, 6>;

// Reads ".stl" or ".obj" (any letter case) by the file name's extension.
// ValueError "Unsupported mesh format: <ext>" for anything else, before the file is opened.
Mesh load_mesh(const std::filesystem::path& path);
// Binary or ASCII STL; corners are welded by exact coordinates, in order of first appearance.
// RuntimeError "STL file has no readable mesh" / "Binary STL ended before the triangle table was complete".
Mesh load_stl(const std::filesystem::path& path);
// OBJ "v" and "f" records (faces fan-triangulated), no welding.
// RuntimeError "OBJ file has no readable mesh", followed by the line and index of the first face
// corner that names no vertex when there was one.
Mesh load_obj(const std::filesystem::path& path);
// ValueError "Cannot calculate bounds of an empty mesh" for an empty list.
MeshBounds bounds(std::span<const Vec3> vertices);

// ---- placement ----

// Scales about the base centre, rotates X, Y, Z, moves in XY and sets the lowest point at move_z.
// One placed vertex per input vertex, same order, so the face table stays valid.
std::vector<Vec3> transform_vertices(std::span<const Vec3> vertices, const mesh_spec::MeshSpec& spec);

// ---- plane sectioning ----

// One segment per face that the plane z = z_plane crosses, in face order.
std::vector<Segment2> slice_mesh(std::span<const Vec3> vertices, std::span<const Face> faces,
                                 double z_plane, double tol = 1e-6);
// The same cut over the listed faces only (entries outside the face list are skipped).
std::vector<Segment2> slice_mesh_face_indices(std::span<const Vec3> vertices,
                                              std::span<const Face> faces,
                                              std::span<const int> face_indices, double z_plane,
                                              double tol = 1e-6);
inline double point_distance_sq(const Point2& a, const Point2& b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Faces binned once by their height range so that a layer cuts only the faces that reach it.
// Band i lists, in face order, the faces whose [zmin, zmax] meets [bands[i].first, bands[i].second].
struct FaceBands {
    std::vector<std::size_t> offsets;  // size bands + 1
    std::vector<int> faces;
    std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    std::span<const int> band(std::size_t i) const {
        return {faces.data() + offsets[i], offsets[i + 1] - offsets[i]};
    }
};
// `bands` ascending (low, high) pairs, as the layer bands are. Faces with an index past the
// vertex table go into no band.
FaceBands bin_faces_by_band(std::span<const Vec3> vertices, std::span<const Face> faces,
                            std::span<const std::pair<double, double>> bands);

// ---- chaining ----

// Greedy chaining of undirected segments through ends within `tol` (at least 1e-6); a chain whose
// ends meet comes back with its last point an exact copy of its first.
Contours connect_segments(std::span<const Segment2> segments, double tol = 1.0);
double path_length(std::span<const Point2> path);

// ---- section reconstruction ----

// Ordered record of how one section was rebuilt; readers take a missing key as 0 / false.
using SectionReconstructionInfo = json_io::Json;

struct ClosedContours {
    Contours contours;
    SectionReconstructionInfo info;
};
// Polygonizes the snapped linework, repairs small gaps on a coarser grid when that falls short,
// and chains as a last resort. Geometry-library failures are recorded, never thrown.
ClosedContours reconstruct_closed_contours(std::span<const Segment2> segments,
                                           double snap_tolerance = 0.02);

struct SectionOptions {
    bool repair_mesh = true;
    std::string surface_mode = "perimeters";
    double snap_tolerance = 0.02;
};

struct SectionPaths {
    Contours closed;
    Contours open;  // only in surface mode
    SectionReconstructionInfo info;
};
SectionPaths reconstruct_section_paths(std::span<const Segment2> segments,
                                       const SectionOptions& options = {});

// Segments of the section at one plane height.
using SegmentProvider = std::function<std::vector<Segment2>(double z)>;

// Sections the candidate planes in order; the first plane with geometry and no dust (tiny loops
// beside a dominant component) wins at once, else the best by geometry, dust, distance from the
// first plane and dominant area. The returned closed contours are sanitized rings; the record is
// the chosen plane's, with the choice added.
SectionPaths select_stable_section_paths(const SegmentProvider& segment_provider,
                                         std::span<const double> candidate_planes,
                                         const SectionOptions& options = {});

// ---- constant-extrusion section and flat-mesh boundary ----

// All four are required; they are the full-mesh builder's own settings.
struct ConstantExtrusionOptions {
    bool repair_mesh = true;
    std::string surface_mode;
    double snap_tolerance = 0.0;     // also sets the comparison tolerance
    double cleanup_tolerance = 0.0;  // simplification of the sampled sections
};

// For a mesh whose every vertex lies on one of exactly two heights: the section at half height,
// when the sections at a quarter, half and three quarters of the height agree. Nothing for any
// other mesh, so a shape that changes with height is sectioned layer by layer.
std::optional<Contours> detect_constant_extrusion_section(std::span<const Vec3> vertices,
                                                          std::span<const Face> faces,
                                                          const ConstantExtrusionOptions& options);

// Outer XY edges of a flat triangulated mesh: edges keyed by their ends' rounded XY coordinates
// (so faces with private vertex copies still share edges) and kept when used an odd number of
// times, in order of first use, each from its smaller end to its larger one.
std::vector<Segment2> planar_boundary_segments(std::span<const Vec3> vertices, std::span<const Face> faces,
                                               int precision = 6);

namespace detail {

// Scale factor never smaller in magnitude than 0.001.
double signed_scale(double value, double fallback_sign = 1.0);

// Snaps segment ends to the grid, drops zero-length and repeated undirected segments; each kept
// segment runs from its smaller end.
std::vector<Segment2> deduplicate_section_segments(std::span<const Segment2> segments,
                                                   double snap_tolerance);

// Whether the linework is noded already: every segment has two distinct ends and meets the others
// only at shared ends, never along a line, decided exactly (any doubt is a no).
bool linework_already_noded(std::span<const Segment2> linework);

// Noded linework whose every point ends exactly two segments, given bit for bit alike, as two lines
// per ring: the ring's first segment as given, then the rest of the ring walked on from that
// segment's end, rings in the order of their first segments. The polygonizer walks a ring from
// the first edge it meets and strings the edges' points together, so these lines give it the
// faces the single segments give, with two edges per ring. Nothing when another point is found.
std::optional<std::vector<std::vector<Point2>>> rings_as_two_lines(std::span<const Segment2> linework);

// Sampling heights of one layer band, centre first.
std::vector<double> candidate_section_planes(double layer_low, double layer_high);

struct ArtifactMetrics {
    std::int64_t dust_loops = 0;
    double dust_area = 0.0;
    double dominant_area = 0.0;
};
ArtifactMetrics section_artifact_metrics(const Contours& paths);
double ring_area_abs(std::span<const Point2> path);
// Whether two sets of closed contours describe the same shape, whatever their start points and
// directions (area and Hausdorff distance; bounds only when GEOS cannot answer).
bool contour_sets_equivalent(const Contours& first, const Contours& second, double tolerance_mm);

}  // namespace detail

}  // namespace murvane::mesh_slicer
