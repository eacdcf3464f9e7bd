#pragma once
// The one façade over the GEOS C API. Each thread owns its own reentrant context, so calls on
// different threads never share state. Failures of GEOS raise GeosError carrying GEOS's own text.
//
// Threads: a geometry (and a Prepared one) belongs to one thread at a time. GEOS keeps lazily
// built state inside geometries, so two threads never call GEOS on the same geometry at once,
// not even to read or clone it. A geometry may pass from one thread to another once the first is
// done with it (a task's result read after the join); where several tasks need the same shape,
// each gets its own copy, made before the tasks start, or its own geometry read from a Wkb,
// which is plain bytes and may be read by any number of threads.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <geos_c.h>

#include "core/errors.h"
#include "core/geometry_types.h"

namespace murvane::geos_wrap {

// Raised when GEOS reports an error; what() is GEOS's message, kind() "GEOSException".
class GeosError : public errors::Error {
public:
    explicit GeosError(const std::string& message) : errors::Error("GEOSException", message) {}
};

// This thread's context handle (created on first use, freed when the thread ends).
GEOSContextHandle_t ctx();
// The last error text GEOS reported on this thread ("" when none); cleared by clear_error().
const std::string& last_error();
void clear_error();

struct GeomDeleter {
    void operator()(GEOSGeometry* g) const noexcept;
};
// An owned geometry.
using Geom = std::unique_ptr<GEOSGeometry, GeomDeleter>;

// Takes ownership of a GEOS result; GeosError with the captured text when it is null.
Geom own(GEOSGeometry* g, const char* what = "GEOS operation failed");
// Checks a GEOS predicate result (0/1, 2 on error).
bool check_predicate(char result, const char* what = "GEOS predicate failed");
double check_double(int rc, double value, const char* what = "GEOS measure failed");

// ---- builders (coordinates copied) ----
Geom make_point(Point2 p);
// A linear ring, closed by the builder when its last point does not repeat the first.
// ValueError "A linearring requires at least 4 coordinates." for 1 to 3 coordinates once
// closed (no GEOS call is made); GeosError when GEOS refuses it otherwise.
Geom make_ring(const std::vector<Point2>& points);
Geom make_polygon(const std::vector<Point2>& shell, const std::vector<std::vector<Point2>>& holes = {});
Geom make_linestring(const std::vector<Point2>& points);
// Axis-aligned rectangle polygon (counter-clockwise from (xmin, ymin)).
Geom make_box(double xmin, double ymin, double xmax, double ymax);
// A collection of the given type (GEOS_MULTIPOLYGON, GEOS_MULTILINESTRING, GEOS_GEOMETRYCOLLECTION, ...)
// taking ownership of the members.
Geom make_collection(int type_id, std::vector<Geom> members);
Geom make_empty_polygon();
Geom clone(const GEOSGeometry* g);
// A geometry as (exact) well-known binary, and back: how tasks on other threads share one shape.
using Wkb = std::string;
Wkb to_wkb(const GEOSGeometry* g);
Geom from_wkb(const Wkb& wkb);

// ---- predicates and measures ----
bool is_valid(const GEOSGeometry* g);
bool is_simple(const GEOSGeometry* g);
bool is_empty(const GEOSGeometry* g);
double area(const GEOSGeometry* g);
double length(const GEOSGeometry* g);
double distance(const GEOSGeometry* a, const GEOSGeometry* b);
bool intersects(const GEOSGeometry* a, const GEOSGeometry* b);
bool contains(const GEOSGeometry* a, const GEOSGeometry* b);
bool covers(const GEOSGeometry* a, const GEOSGeometry* b);
bool within(const GEOSGeometry* a, const GEOSGeometry* b);

// ---- operations (new geometries) ----
Geom buffer(const GEOSGeometry* g, double distance, int quad_segs = 16);
enum class Join { Round = GEOSBUF_JOIN_ROUND, Mitre = GEOSBUF_JOIN_MITRE, Bevel = GEOSBUF_JOIN_BEVEL };
enum class Cap { Round = GEOSBUF_CAP_ROUND, Flat = GEOSBUF_CAP_FLAT, Square = GEOSBUF_CAP_SQUARE };
Geom buffer_with_style(const GEOSGeometry* g, double distance, int quad_segs, Cap cap, Join join,
                       double mitre_limit);
Geom intersection(const GEOSGeometry* a, const GEOSGeometry* b);
Geom difference(const GEOSGeometry* a, const GEOSGeometry* b);
Geom union_(const GEOSGeometry* a, const GEOSGeometry* b);
Geom sym_difference(const GEOSGeometry* a, const GEOSGeometry* b);
Geom unary_union(const GEOSGeometry* g);
// make_valid with the default "linework" method.
Geom make_valid_linework(const GEOSGeometry* g);
bool is_ring(const GEOSGeometry* g);
// make_valid with the "structure" method, collapsed parts dropped.
Geom make_valid_structure(const GEOSGeometry* g);
// set_precision(grid) keeping a valid output.
Geom set_precision(const GEOSGeometry* g, double grid);
Geom simplify_preserve_topology(const GEOSGeometry* g, double tolerance);
Geom polygonize(const std::vector<const GEOSGeometry*>& lines);
Geom line_merge(const GEOSGeometry* g);
Geom point_on_surface(const GEOSGeometry* g);
Geom centroid(const GEOSGeometry* g);
Geom minimum_rotated_rectangle(const GEOSGeometry* g);
double hausdorff_distance(const GEOSGeometry* a, const GEOSGeometry* b);
// Distance along a line of the point nearest to p, and the point at a distance along a line.
double project(const GEOSGeometry* line, const GEOSGeometry* point);
Geom interpolate(const GEOSGeometry* line, double distance);

Geom convex_hull(const GEOSGeometry* g);
// Concave hull by edge-length ratio (1 gives the convex hull, 0 the tightest hull).
Geom concave_hull(const GEOSGeometry* g, double length_ratio, bool allow_holes);
// A copy of g with every coordinate mapped by x' = a*x + b*y + xoff, y' = d*x + e*y + yoff.
Geom affine_xy(const GEOSGeometry* g, double a, double b, double d, double e, double xoff, double yoff);
bool crosses(const GEOSGeometry* a, const GEOSGeometry* b);
// (minx, miny, maxx, maxy); NaN for an empty geometry.
std::array<double, 4> bounds(const GEOSGeometry* g);

// A prepared geometry answers many distance and overlap queries without rescanning every edge. The prepared
// form refers to the source geometry, which must outlive it; it belongs to the creating thread.
class Prepared {
public:
    explicit Prepared(const GEOSGeometry* g);
    ~Prepared();
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    double distance(const GEOSGeometry* other) const;
    // Same answer as geos_wrap::intersects, from the prepared indexes.
    bool intersects(const GEOSGeometry* other) const;
    // Same answer as geos_wrap::covers, from the prepared indexes.
    bool covers(const GEOSGeometry* other) const;
    // Whether `other` lies in the interior, from the prepared indexes.
    bool contains_properly(const GEOSGeometry* other) const;

private:
    const GEOSPreparedGeometry* prepared_;
};

// ---- inspection ----
int type_id(const GEOSGeometry* g);
// Shapely-style type name: "Point", "LineString", "LinearRing", "Polygon", "MultiPoint",
// "MultiLineString", "MultiPolygon", "GeometryCollection".
std::string geom_type(const GEOSGeometry* g);
int num_geometries(const GEOSGeometry* g);
// Borrowed member (owned by g).
const GEOSGeometry* geometry_n(const GEOSGeometry* g, int n);
const GEOSGeometry* exterior_ring(const GEOSGeometry* polygon);
int num_interior_rings(const GEOSGeometry* polygon);
const GEOSGeometry* interior_ring_n(const GEOSGeometry* polygon, int n);
// Coordinates of a point, line or ring (x, y).
std::vector<Point2> coords(const GEOSGeometry* g);
Point2 point_xy(const GEOSGeometry* point);

struct PolygonRings {
    std::vector<Point2> shell;
    std::vector<std::vector<Point2>> holes;
};
// Every polygon inside g (Polygon, MultiPolygon, or collections of them, in order);
// other kinds are skipped.
std::vector<PolygonRings> polygons_of(const GEOSGeometry* g);
// Every line part (LineString, LinearRing, and members of multi-lines and collections).
std::vector<std::vector<Point2>> lines_of(const GEOSGeometry* g);

namespace detail {
// Test seam: while set, an operation or predicate that repairs and retries fails outright, as
// GEOS would, whenever the probe returns true for one of its inputs. Shared by all threads.
using FaultProbe = bool (*)(const GEOSGeometry*);
void set_fault_probe(FaultProbe probe);
}  // namespace detail

}  // namespace murvane::geos_wrap
