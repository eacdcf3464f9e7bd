#pragma once
// Display geometry of deposited beads around the G-code centre-lines: print polylines from the
// preview segments, the light ring sweep and the rounded extrusion mesh with corner fans and end
// caps. Display only: machine coordinates are never changed.
#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "core/gcode_reader.h"

namespace murvane::bead_preview {

// x, y, z in millimetres, display coordinates.
using Point3 = std::array<double, 3>;
// x, y, z, then the unit normal nx, ny, nz.
using RingVertex = std::array<double, 6>;
using MeshVertex = RingVertex;
using Ring = std::vector<RingVertex>;
using Triangle = std::array<MeshVertex, 3>;
using Quad = std::array<MeshVertex, 4>;
using Polyline = std::vector<Point3>;

inline constexpr double SAME_POINT_TOLERANCE = 0.0001;

// Equal within the tolerance on each axis (inclusive); a NaN coordinate never matches.
bool same_point(const Point3& a, const Point3& b, double tolerance = SAME_POINT_TOLERANCE);

// The print polylines of the visible printing segments, in display coordinates, each thinned by
// the stride. Travel moves and hidden segments always break a path.
std::vector<Polyline> group_print_polylines(const std::vector<gcode_reader::Segment>& segments,
                                            const std::function<double(double)>& display_z,
                                            const std::function<bool(const gcode_reader::Segment&)>& is_visible,
                                            double stride = 1);

// One elliptical ring per distinct point; closed paths drop their closing point.
struct BeadRingSweep {
    std::vector<Ring> rings;
    bool closed = false;
    std::vector<std::pair<double, double>> tangents;
};
BeadRingSweep build_bead_polyline_rings(const std::vector<Point3>& points, double width, double height,
                                        double sides = 8);

// The bead surface of one polyline: end-cap triangles and quads of bands and corner fans.
struct BeadMesh {
    std::vector<Triangle> triangles;
    std::vector<Quad> quads;
};
BeadMesh build_bead_extrusion_mesh(const std::vector<Point3>& points, double width, double height,
                                   double round_segments = 6);

namespace detail {

// (dx, dy) scaled to unit length, (1, 0) for a step of at most 1e-9.
std::pair<double, double> normalized_xy(double dx, double dy);
// Finite points with immediate repeats (within 1e-7) collapsed.
std::vector<Point3> clean_points(const std::vector<Point3>& points);
// Every stride-th point of one complete polyline; both ends stay, a closed one stays closed.
std::vector<Point3> decimate_polyline(const std::vector<Point3>& points, double stride);

Ring ellipse_ring(const Point3& centre, std::pair<double, double> normal_xy, double half_width, double half_height,
                  int sides);
std::vector<Quad> connect_rings(const Ring& first, const Ring& second);
double normal_angle(std::pair<double, double> normal_xy);
// Signed turn from start to end in [-pi, pi).
double shortest_angle_delta(double start, double end);
std::vector<Triangle> cap_triangles(const Point3& centre, const Ring& ring, std::pair<double, double> tangent,
                                    bool at_start);

}  // namespace detail

}  // namespace murvane::bead_preview
