#include "core/geos_wrap.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace murvane::geos_wrap {
namespace {

struct ThreadContext {
    GEOSContextHandle_t handle = nullptr;
    std::string error;

    ThreadContext() {
        handle = GEOS_init_r();
        GEOSContext_setErrorMessageHandler_r(handle, &ThreadContext::on_error, this);
        GEOSContext_setNoticeMessageHandler_r(handle, &ThreadContext::on_notice, this);
    }
    ~ThreadContext() {
        if (handle != nullptr) GEOS_finish_r(handle);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    static void on_error(const char* message, void* userdata) {
        static_cast<ThreadContext*>(userdata)->error = message != nullptr ? message : "";
    }
    static void on_notice(const char*, void*) {}
};

ThreadContext& thread_context() {
    thread_local ThreadContext context;
    return context;
}

[[noreturn]] void raise(const char* what) {
    std::string text = last_error();
    clear_error();
    throw GeosError(text.empty() ? std::string(what) : text);
}

GEOSCoordSequence* make_seq(const std::vector<Point2>& points, bool close) {
    const bool needs_close = close && !points.empty() && !(points.front() == points.back());
    const std::size_t n = points.size() + (needs_close ? 1 : 0);
    std::vector<double> buf;
    buf.reserve(n * 2);
    for (const auto& p : points) {
        buf.push_back(p.x);
        buf.push_back(p.y);
    }
    if (needs_close) {
        buf.push_back(points.front().x);
        buf.push_back(points.front().y);
    }
    GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(ctx(), buf.data(), static_cast<unsigned>(n), 0, 0);
    if (seq == nullptr) raise("cannot create coordinate sequence");
    return seq;
}

}  // namespace

GEOSContextHandle_t ctx() { return thread_context().handle; }
const std::string& last_error() { return thread_context().error; }
void clear_error() { thread_context().error.clear(); }

void GeomDeleter::operator()(GEOSGeometry* g) const noexcept {
    if (g != nullptr) GEOSGeom_destroy_r(ctx(), g);
}

Geom own(GEOSGeometry* g, const char* what) {
    if (g == nullptr) raise(what);
    return Geom(g);
}

bool check_predicate(char result, const char* what) {
    if (result == 2) raise(what);
    return result == 1;
}

double check_double(int rc, double value, const char* what) {
    if (rc == 0) raise(what);
    return value;
}

Geom make_point(Point2 p) { return own(GEOSGeom_createPointFromXY_r(ctx(), p.x, p.y), "cannot create point"); }

Geom make_ring(const std::vector<Point2>& points) {
    const bool needs_close = !points.empty() && !(points.front() == points.back());
    const std::size_t closed_size = points.size() + (needs_close ? 1 : 0);
    if (closed_size > 0 && closed_size < 4) {
        throw errors::ValueError("A linearring requires at least 4 coordinates.");
    }
    GEOSCoordSequence* seq = make_seq(points, true);
    return own(GEOSGeom_createLinearRing_r(ctx(), seq), "cannot create linear ring");
}

Geom make_polygon(const std::vector<Point2>& shell, const std::vector<std::vector<Point2>>& holes) {
    if (shell.empty() && holes.empty()) return make_empty_polygon();
    Geom outer = make_ring(shell);
    std::vector<Geom> inner;
    inner.reserve(holes.size());
    for (const auto& h : holes) inner.push_back(make_ring(h));
    std::vector<GEOSGeometry*> raw;
    raw.reserve(inner.size());
    for (auto& g : inner) raw.push_back(g.get());
    GEOSGeometry* poly = GEOSGeom_createPolygon_r(ctx(), outer.get(), raw.empty() ? nullptr : raw.data(),
                                                  static_cast<unsigned>(raw.size()));
    if (poly == nullptr) raise("cannot create polygon");
    // The polygon took ownership of the rings.
    outer.release();
    for (auto& g : inner) g.release();
    return Geom(poly);
}

Geom make_linestring(const std::vector<Point2>& points) {
    GEOSCoordSequence* seq = make_seq(points, false);
    return own(GEOSGeom_createLineString_r(ctx(), seq), "cannot create line string");
}

Geom make_box(double xmin, double ymin, double xmax, double ymax) {
    return make_polygon({{xmin, ymin}, {xmax, ymin}, {xmax, ymax}, {xmin, ymax}, {xmin, ymin}});
}

Geom make_collection(int type, std::vector<Geom> members) {
    std::vector<GEOSGeometry*> raw;
    raw.reserve(members.size());
    for (auto& g : members) raw.push_back(g.get());
    GEOSGeometry* coll = GEOSGeom_createCollection_r(ctx(), type, raw.empty() ? nullptr : raw.data(),
                                                     static_cast<unsigned>(raw.size()));
    if (coll == nullptr) raise("cannot create collection");
    for (auto& g : members) g.release();
    return Geom(coll);
}

Geom make_empty_polygon() { return own(GEOSGeom_createEmptyPolygon_r(ctx()), "cannot create empty polygon"); }

Geom clone(const GEOSGeometry* g) { return own(GEOSGeom_clone_r(ctx(), g), "cannot clone geometry"); }

Wkb to_wkb(const GEOSGeometry* g) {
    GEOSWKBWriter* writer = GEOSWKBWriter_create_r(ctx());
    if (writer == nullptr) raise("cannot create a WKB writer");
    std::size_t size = 0;
    unsigned char* bytes = GEOSWKBWriter_write_r(ctx(), writer, g, &size);
    GEOSWKBWriter_destroy_r(ctx(), writer);
    if (bytes == nullptr) raise("cannot write WKB");
    Wkb out(reinterpret_cast<const char*>(bytes), size);
    GEOSFree_r(ctx(), bytes);
    return out;
}

Geom from_wkb(const Wkb& wkb) {
    GEOSWKBReader* reader = GEOSWKBReader_create_r(ctx());
    if (reader == nullptr) raise("cannot create a WKB reader");
    GEOSGeometry* g =
        GEOSWKBReader_read_r(ctx(), reader, reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
    GEOSWKBReader_destroy_r(ctx(), reader);
    return own(g, "cannot read WKB");
}

bool is_valid(const GEOSGeometry* g) { return check_predicate(GEOSisValid_r(ctx(), g), "validity test failed"); }

bool is_simple(const GEOSGeometry* g) { return check_predicate(GEOSisSimple_r(ctx(), g), "simplicity test failed"); }
bool is_empty(const GEOSGeometry* g) { return check_predicate(GEOSisEmpty_r(ctx(), g), "emptiness test failed"); }

double area(const GEOSGeometry* g) {
    double v = 0.0;
    const int rc = GEOSArea_r(ctx(), g, &v);
    return check_double(rc, v, "area failed");
}

double length(const GEOSGeometry* g) {
    double v = 0.0;
    const int rc = GEOSLength_r(ctx(), g, &v);
    return check_double(rc, v, "length failed");
}

double distance(const GEOSGeometry* a, const GEOSGeometry* b) {
    double v = 0.0;
    const int rc = GEOSDistance_r(ctx(), a, b, &v);
    return check_double(rc, v, "distance failed");
}

bool intersects(const GEOSGeometry* a, const GEOSGeometry* b) {
    return check_predicate(GEOSIntersects_r(ctx(), a, b), "intersects failed");
}
bool contains(const GEOSGeometry* a, const GEOSGeometry* b) {
    return check_predicate(GEOSContains_r(ctx(), a, b), "contains failed");
}
bool covers(const GEOSGeometry* a, const GEOSGeometry* b) {
    return check_predicate(GEOSCovers_r(ctx(), a, b), "covers failed");
}
bool within(const GEOSGeometry* a, const GEOSGeometry* b) {
    return check_predicate(GEOSWithin_r(ctx(), a, b), "within failed");
}

Geom buffer(const GEOSGeometry* g, double d, int quad_segs) {
    return own(GEOSBuffer_r(ctx(), g, d, quad_segs), "buffer failed");
}

Geom buffer_with_style(const GEOSGeometry* g, double d, int quad_segs, Cap cap, Join join, double mitre_limit) {
    return own(GEOSBufferWithStyle_r(ctx(), g, d, quad_segs, static_cast<int>(cap), static_cast<int>(join),
                                     mitre_limit),
               "buffer failed");
}

Geom intersection(const GEOSGeometry* a, const GEOSGeometry* b) {
    return own(GEOSIntersection_r(ctx(), a, b), "intersection failed");
}
Geom difference(const GEOSGeometry* a, const GEOSGeometry* b) {
    return own(GEOSDifference_r(ctx(), a, b), "difference failed");
}
Geom union_(const GEOSGeometry* a, const GEOSGeometry* b) { return own(GEOSUnion_r(ctx(), a, b), "union failed"); }
Geom sym_difference(const GEOSGeometry* a, const GEOSGeometry* b) {
    return own(GEOSSymDifference_r(ctx(), a, b), "symmetric difference failed");
}
Geom unary_union(const GEOSGeometry* g) { return own(GEOSUnaryUnion_r(ctx(), g), "union failed"); }

Geom make_valid_linework(const GEOSGeometry* g) { return own(GEOSMakeValid_r(ctx(), g), "make valid failed"); }

bool is_ring(const GEOSGeometry* g) { return check_predicate(GEOSisRing_r(ctx(), g), "ring test failed"); }

Geom make_valid_structure(const GEOSGeometry* g) {
    GEOSMakeValidParams* params = GEOSMakeValidParams_create_r(ctx());
    GEOSMakeValidParams_setMethod_r(ctx(), params, GEOS_MAKE_VALID_STRUCTURE);
    GEOSMakeValidParams_setKeepCollapsed_r(ctx(), params, 0);
    GEOSGeometry* out = GEOSMakeValidWithParams_r(ctx(), g, params);
    GEOSMakeValidParams_destroy_r(ctx(), params);
    return own(out, "make valid failed");
}

Geom set_precision(const GEOSGeometry* g, double grid) {
    return own(GEOSGeom_setPrecision_r(ctx(), g, grid, 0), "set precision failed");
}

Geom simplify_preserve_topology(const GEOSGeometry* g, double tolerance) {
    return own(GEOSTopologyPreserveSimplify_r(ctx(), g, tolerance), "simplify failed");
}

Geom polygonize(const std::vector<const GEOSGeometry*>& lines) {
    return own(GEOSPolygonize_r(ctx(), lines.data(), static_cast<unsigned>(lines.size())), "polygonize failed");
}

Geom line_merge(const GEOSGeometry* g) { return own(GEOSLineMerge_r(ctx(), g), "line merge failed"); }
Geom point_on_surface(const GEOSGeometry* g) { return own(GEOSPointOnSurface_r(ctx(), g), "point on surface failed"); }
Geom centroid(const GEOSGeometry* g) { return own(GEOSGetCentroid_r(ctx(), g), "centroid failed"); }
Geom minimum_rotated_rectangle(const GEOSGeometry* g) {
    return own(GEOSMinimumRotatedRectangle_r(ctx(), g), "minimum rotated rectangle failed");
}

double hausdorff_distance(const GEOSGeometry* a, const GEOSGeometry* b) {
    double v = 0.0;
    const int rc = GEOSHausdorffDistance_r(ctx(), a, b, &v);
    return check_double(rc, v, "hausdorff distance failed");
}

double project(const GEOSGeometry* line, const GEOSGeometry* point) {
    const double v = GEOSProject_r(ctx(), line, point);
    if (v == -1.0 && !last_error().empty()) raise("project failed");
    return v;
}

Geom interpolate(const GEOSGeometry* line, double d) {
    return own(GEOSInterpolate_r(ctx(), line, d), "interpolate failed");
}

Geom convex_hull(const GEOSGeometry* g) { return own(GEOSConvexHull_r(ctx(), g), "convex hull failed"); }

Geom concave_hull(const GEOSGeometry* g, double length_ratio, bool allow_holes) {
    return own(GEOSConcaveHull_r(ctx(), g, length_ratio, allow_holes ? 1u : 0u), "concave hull failed");
}

namespace {
struct Affine {
    double a, b, d, e, xoff, yoff;
};
int apply_affine(double* x, double* y, void* data) {
    const auto* m = static_cast<const Affine*>(data);
    const double x0 = *x;
    const double y0 = *y;
    *x = m->a * x0 + m->b * y0 + m->xoff;
    *y = m->d * x0 + m->e * y0 + m->yoff;
    return 1;
}
}  // namespace

Geom affine_xy(const GEOSGeometry* g, double a, double b, double d, double e, double xoff, double yoff) {
    Affine m{a, b, d, e, xoff, yoff};
    return own(GEOSGeom_transformXY_r(ctx(), g, apply_affine, &m), "affine transform failed");
}

bool crosses(const GEOSGeometry* a, const GEOSGeometry* b) {
    return check_predicate(GEOSCrosses_r(ctx(), a, b), "crosses failed");
}

std::array<double, 4> bounds(const GEOSGeometry* g) {
    const double nan = std::nan("");
    if (is_empty(g)) return {nan, nan, nan, nan};
    std::array<double, 4> b{};
    GEOSContextHandle_t h = ctx();
    if (!GEOSGeom_getXMin_r(h, g, &b[0]) || !GEOSGeom_getYMin_r(h, g, &b[1]) || !GEOSGeom_getXMax_r(h, g, &b[2]) ||
        !GEOSGeom_getYMax_r(h, g, &b[3])) {
        raise("envelope failed");
    }
    return b;
}

Prepared::Prepared(const GEOSGeometry* g) : prepared_(GEOSPrepare_r(ctx(), g)) {
    if (prepared_ == nullptr) raise("prepare failed");
}

Prepared::~Prepared() { GEOSPreparedGeom_destroy_r(ctx(), prepared_); }

double Prepared::distance(const GEOSGeometry* other) const {
    double value = 0.0;
    const int rc = GEOSPreparedDistance_r(ctx(), prepared_, other, &value);
    return check_double(rc, value, "distance failed");
}

int type_id(const GEOSGeometry* g) {
    const int t = GEOSGeomTypeId_r(ctx(), g);
    if (t < 0) raise("type id failed");
    return t;
}

std::string geom_type(const GEOSGeometry* g) {
    char* text = GEOSGeomType_r(ctx(), g);
    if (text == nullptr) raise("geometry type failed");
    std::string out(text);
    GEOSFree_r(ctx(), text);
    return out;
}

int num_geometries(const GEOSGeometry* g) {
    const int n = GEOSGetNumGeometries_r(ctx(), g);
    if (n < 0) raise("member count failed");
    return n;
}

const GEOSGeometry* geometry_n(const GEOSGeometry* g, int n) {
    const GEOSGeometry* m = GEOSGetGeometryN_r(ctx(), g, n);
    if (m == nullptr) raise("member access failed");
    return m;
}

const GEOSGeometry* exterior_ring(const GEOSGeometry* polygon) {
    const GEOSGeometry* r = GEOSGetExteriorRing_r(ctx(), polygon);
    if (r == nullptr) raise("exterior ring failed");
    return r;
}

int num_interior_rings(const GEOSGeometry* polygon) {
    const int n = GEOSGetNumInteriorRings_r(ctx(), polygon);
    if (n < 0) raise("interior ring count failed");
    return n;
}

const GEOSGeometry* interior_ring_n(const GEOSGeometry* polygon, int n) {
    const GEOSGeometry* r = GEOSGetInteriorRingN_r(ctx(), polygon, n);
    if (r == nullptr) raise("interior ring failed");
    return r;
}

std::vector<Point2> coords(const GEOSGeometry* g) {
    if (is_empty(g)) return {};
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(ctx(), g);
    if (seq == nullptr) raise("coordinate access failed");
    unsigned size = 0;
    if (GEOSCoordSeq_getSize_r(ctx(), seq, &size) == 0) raise("coordinate count failed");
    std::vector<double> buf(static_cast<std::size_t>(size) * 2);
    if (size > 0 && GEOSCoordSeq_copyToBuffer_r(ctx(), seq, buf.data(), 0, 0) == 0) raise("coordinate copy failed");
    std::vector<Point2> out(size);
    for (unsigned i = 0; i < size; ++i) out[i] = Point2{buf[2 * i], buf[2 * i + 1]};
    return out;
}

Point2 point_xy(const GEOSGeometry* point) {
    double x = 0.0;
    double y = 0.0;
    if (GEOSGeomGetX_r(ctx(), point, &x) == 0 || GEOSGeomGetY_r(ctx(), point, &y) == 0) raise("point access failed");
    return {x, y};
}

namespace {

void collect_polygons(const GEOSGeometry* g, std::vector<PolygonRings>& out) {
    switch (type_id(g)) {
        case GEOS_POLYGON: {
            if (is_empty(g)) return;
            PolygonRings rings;
            rings.shell = coords(exterior_ring(g));
            const int n = num_interior_rings(g);
            rings.holes.reserve(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) rings.holes.push_back(coords(interior_ring_n(g, i)));
            out.push_back(std::move(rings));
            return;
        }
        case GEOS_MULTIPOLYGON:
        case GEOS_GEOMETRYCOLLECTION: {
            const int n = num_geometries(g);
            for (int i = 0; i < n; ++i) collect_polygons(geometry_n(g, i), out);
            return;
        }
        default:
            return;
    }
}

void collect_lines(const GEOSGeometry* g, std::vector<std::vector<Point2>>& out) {
    switch (type_id(g)) {
        case GEOS_LINESTRING:
        case GEOS_LINEARRING:
            if (!is_empty(g)) out.push_back(coords(g));
            return;
        case GEOS_MULTILINESTRING:
        case GEOS_GEOMETRYCOLLECTION: {
            const int n = num_geometries(g);
            for (int i = 0; i < n; ++i) collect_lines(geometry_n(g, i), out);
            return;
        }
        default:
            return;
    }
}

}  // namespace

std::vector<PolygonRings> polygons_of(const GEOSGeometry* g) {
    std::vector<PolygonRings> out;
    if (g != nullptr) collect_polygons(g, out);
    return out;
}

std::vector<std::vector<Point2>> lines_of(const GEOSGeometry* g) {
    std::vector<std::vector<Point2>> out;
    if (g != nullptr) collect_lines(g, out);
    return out;
}

}  // namespace murvane::geos_wrap
