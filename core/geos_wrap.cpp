/*
 * Wraps the reentrant GEOS C API so that results come back as owned Geom objects or plain values,
 * and failures as exceptions. Each thread has its own GEOS context, whose error handler stores the
 * last message; own, check_predicate and check_double turn a failure value into a throw carrying
 * that message. Overlays, buffers, precision snapping and the two-geometry predicates first pass
 * through a retry that repairs invalid inputs. Other calls go straight to GEOS, and the last
 * functions copy coordinates out into plain point lists.
 */
#include "core/geos_wrap.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <type_traits>

namespace murvane::geos_wrap {
namespace {

// One GEOS handle with the last error text it reported. GEOS keeps the address of this object for
// its handlers, so the object must not be copied or moved.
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

    // GEOS calls this while a failing operation is still running. The text is only stored here,
    // and the wrapper throws later, after the C call has returned its failure value.
    static void on_error(const char* message, void* userdata) {
        static_cast<ThreadContext*>(userdata)->error = message != nullptr ? message : "";
    }
    // Notices are dropped so that they cannot be mistaken for the error text that raise throws.
    static void on_notice(const char*, void*) {}
};

ThreadContext& thread_context() {
    // Created at a thread's first GEOS call and finished when that thread ends, so threads share
    // neither handle nor error text.
    thread_local ThreadContext context;
    return context;
}

[[noreturn]] void raise(const char* what) {
    // A copy is needed because last_error returns a reference to the very string that is cleared
    // next. Clearing keeps this message from being thrown again for a later failure that brings no
    // text of its own.
    std::string text = last_error();
    clear_error();
    throw GeosError(text.empty() ? std::string(what) : text);
}

GEOSCoordSequence* make_seq(const std::vector<Point2>& points, bool close) {
    // Closing compares the coordinates exactly, so a last point that differs from the first by a
    // rounding error still gets a closing point. An open triangle of 3 points gives n = 4 and a
    // buffer of 8 doubles.
    const bool needs_close = close && !points.empty() && !(points.front() == points.back());
    const std::size_t n = points.size() + (needs_close ? 1 : 0);
    // The direct copy below reads the points as one run of doubles, which holds only while Point2
    // is exactly x followed by y without padding. Adding a field to Point2 must stop the build
    // here.
    static_assert(sizeof(Point2) == 2 * sizeof(double) && std::is_standard_layout_v<Point2>);
    if (!needs_close && !points.empty()) {
        // The points already lie as x, y pairs: GEOS copies them straight from there.
        GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(ctx(), &points.front().x, static_cast<unsigned>(n), 0, 0);
        if (seq == nullptr) raise("cannot create coordinate sequence");
        return seq;
    }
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

bool polygonal(int type) { return type == GEOS_POLYGON || type == GEOS_MULTIPOLYGON; }

// Shells united and holes taken away, collapsed parts dropped; null on failure.
GEOSGeometry* made_valid_by_structure(const GEOSGeometry* g) {
    GEOSContextHandle_t h = ctx();
    // The parameter object belongs to this function and is destroyed whether or not the repair
    // succeeds; the returned geometry belongs to the caller.
    GEOSMakeValidParams* params = GEOSMakeValidParams_create_r(h);
    if (params == nullptr) return nullptr;
    GEOSMakeValidParams_setMethod_r(h, params, GEOS_MAKE_VALID_STRUCTURE);
    GEOSMakeValidParams_setKeepCollapsed_r(h, params, 0);
    GEOSGeometry* out = GEOSMakeValidWithParams_r(h, g, params);
    GEOSMakeValidParams_destroy_r(h, params);
    return out;
}

// A valid stand-in for an invalid geometry, or null when g is valid, when its validity cannot be
// told or when it cannot be repaired. Shells are united and holes taken away (the "structure"
// rule, with a zero buffer as the fallback), so a polygon stays polygonal and a self-crossing
// bead strip keeps all of its area; collections are repaired member by member.
GEOSGeometry* repaired(const GEOSGeometry* g) {
    GEOSContextHandle_t h = ctx();
    // GEOSisValid_r gives 1 for valid and 2 when the test itself fails; both end here, so only a
    // definite 0 leads to a repair.
    if (g == nullptr || GEOSisValid_r(h, g) != 0) return nullptr;
    const int type = GEOSGeomTypeId_r(h, g);
    if (type == GEOS_GEOMETRYCOLLECTION) {
        const int n = GEOSGetNumGeometries_r(h, g);
        if (n < 0) return nullptr;
        std::vector<GEOSGeometry*> members;
        members.reserve(static_cast<std::size_t>(n));
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
            const GEOSGeometry* member = GEOSGetGeometryN_r(h, g, i);
            GEOSGeometry* fixed = member != nullptr ? repaired(member) : nullptr;
            // The new collection must own its members, so a member that needs no repair is cloned
            // instead of being borrowed from g. A member that could not be repaired is also cloned
            // as it is, which leaves the rest of the collection repaired.
            if (fixed == nullptr && member != nullptr) fixed = GEOSGeom_clone_r(h, member);
            ok = fixed != nullptr;
            if (ok) members.push_back(fixed);
        }
        GEOSGeometry* out = ok ? GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, members.data(),
                                                              static_cast<unsigned>(members.size()))
                               : nullptr;
        if (out == nullptr) {
            for (GEOSGeometry* m : members) GEOSGeom_destroy_r(h, m);
        }
        return out;
    }
    // Lines and points have no shells or holes, so the default GEOS repair serves for them.
    if (!polygonal(type)) return GEOSMakeValid_r(h, g);
    GEOSGeometry* out = made_valid_by_structure(g);
    if (out == nullptr) out = GEOSBuffer_r(h, g, 0.0, 16);
    return out;
}

// Test hook shared by all threads; null means that no fault is injected.
std::atomic<detail::FaultProbe> fault_probe{nullptr};

// Pretends that a call failed when the probe picks either input. The error text is set as GEOS
// would set it, so the wrapper's throw carries this message.
bool injected_fault(const GEOSGeometry* a, const GEOSGeometry* b) {
    const detail::FaultProbe probe = fault_probe.load(std::memory_order_relaxed);
    if (probe == nullptr || !((a != nullptr && probe(a)) || (b != nullptr && probe(b)))) return false;
    thread_context().error = "TopologyException: injected failure";
    return true;
}

// Runs a GEOS call on derived geometry; when it fails (a topology exception, mostly from an
// invalid input such as a self-crossing mitred bead strip), repairs the invalid inputs and runs
// it once more, so callers see one plain operation. Valid inputs are never touched, and a call
// that succeeds the first time gives exactly GEOS's own result. `failed` is the call's failure
// value: null for an operation, 2 for a predicate.
template <class Call, class Result>
Result retried(Call call, Result failed, const GEOSGeometry* a, const GEOSGeometry* b) {
    // An injected fault returns at once, without a repair or second try, so the caller is sure to
    // see the failure.
    if (injected_fault(a, b)) return failed;
    const Result result = call(a, b);
    if (result != failed) return result;
    // Copied before the repairs, because they make GEOS calls of their own that may overwrite the
    // stored text.
    const std::string first = last_error();
    Geom fixed_a(repaired(a));
    Geom fixed_b(repaired(b));
    // With no input repaired, a second call would only repeat the first, so it is skipped. If just
    // one input was invalid, the other is passed on unchanged. The repaired copies are freed on
    // return.
    if (fixed_a || fixed_b) {
        clear_error();
        const Result again = call(fixed_a ? fixed_a.get() : a, fixed_b ? fixed_b.get() : b);
        if (again != failed) {
            // The first failure was overcome, so its text must not remain to be thrown with some
            // later, unrelated failure.
            clear_error();
            return again;
        }
    }
    // The caller gets the message of the original call, not one from a repair or from the second
    // try.
    thread_context().error = first;
    return failed;
}

// For operations on one geometry b stays null; the fault probe and the repair both skip a null
// input, and the callback ignores its second argument.
template <class Call>
GEOSGeometry* with_repair(Call call, const GEOSGeometry* a, const GEOSGeometry* b = nullptr) {
    return retried(call, static_cast<GEOSGeometry*>(nullptr), a, b);
}

// The cast matters: the failure value must have the same type as the char that GEOS predicates
// return, or the template could not deduce one Result.
template <class Call>
char predicate_with_repair(Call call, const GEOSGeometry* a, const GEOSGeometry* b) {
    return retried(call, static_cast<char>(2), a, b);
}

}  // namespace

// The handle belongs to the calling thread and must not be handed to another one; ask for it again
// there.
GEOSContextHandle_t ctx() { return thread_context().handle; }

void detail::set_fault_probe(FaultProbe probe) { fault_probe.store(probe, std::memory_order_relaxed); }
const std::string& last_error() { return thread_context().error; }
void clear_error() { thread_context().error.clear(); }

// Uses the context of the thread that drops the geometry, which need not be the one that created
// it.
void GeomDeleter::operator()(GEOSGeometry* g) const noexcept {
    if (g != nullptr) GEOSGeom_destroy_r(ctx(), g);
}

// Takes over a raw result straight from GEOS. The text in what is used only when GEOS left no
// message.
Geom own(GEOSGeometry* g, const char* what) {
    if (g == nullptr) raise(what);
    return Geom(g);
}

// GEOS predicates answer 0 for false, 1 for true and 2 for an exception. Reading the char directly
// as a bool would turn a failure into true.
bool check_predicate(char result, const char* what) {
    if (result == 2) raise(what);
    return result == 1;
}

// Here 0 means failure, unlike in the predicates, where it is a plain false.
double check_double(int rc, double value, const char* what) {
    if (rc == 0) raise(what);
    return value;
}

Geom make_point(Point2 p) { return own(GEOSGeom_createPointFromXY_r(ctx(), p.x, p.y), "cannot create point"); }

Geom make_ring(const std::vector<Point2>& points) {
    const bool needs_close = !points.empty() && !(points.front() == points.back());
    const std::size_t closed_size = points.size() + (needs_close ? 1 : 0);
    // The count includes the closing point: 3 distinct points make 4 and pass, while 2 points make
    // 3 and are refused. A triple A, B, A is already closed, stays at 3 and is refused too. An
    // empty list passes and gives an empty ring.
    if (closed_size > 0 && closed_size < 4) {
        throw errors::ValueError("A linearring requires at least 4 coordinates.");
    }
    GEOSCoordSequence* seq = make_seq(points, true);
    // The ring takes ownership of the sequence, so it is not destroyed here.
    return own(GEOSGeom_createLinearRing_r(ctx(), seq), "cannot create linear ring");
}

Geom make_polygon(const std::vector<Point2>& shell, const std::vector<std::vector<Point2>>& holes) {
    if (shell.empty() && holes.empty()) return make_empty_polygon();
    Geom outer = make_ring(shell);
    std::vector<Geom> inner;
    inner.reserve(holes.size());
    // Each ring is held by a Geom while the others are built, so a hole with too few points throws
    // without leaking the rings made before it.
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
    // The fifth point repeats the first, so the ring is already closed and its points are copied
    // without a second buffer.
    return make_polygon({{xmin, ymin}, {xmax, ymin}, {xmax, ymax}, {xmin, ymax}, {xmin, ymin}});
}

Geom make_collection(int type, std::vector<Geom> members) {
    std::vector<GEOSGeometry*> raw;
    raw.reserve(members.size());
    for (auto& g : members) raw.push_back(g.get());
    GEOSGeometry* coll = GEOSGeom_createCollection_r(ctx(), type, raw.empty() ? nullptr : raw.data(),
                                                     static_cast<unsigned>(raw.size()));
    if (coll == nullptr) raise("cannot create collection");
    // The collection owns its members now; without the release they would be freed twice.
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
    // Destroyed before the result is checked, so a failed write does not leak the writer.
    GEOSWKBWriter_destroy_r(ctx(), writer);
    if (bytes == nullptr) raise("cannot write WKB");
    Wkb out(reinterpret_cast<const char*>(bytes), size);
    // The bytes were allocated by GEOS and must go back through its own free function, after they
    // have been copied.
    GEOSFree_r(ctx(), bytes);
    return out;
}

Geom from_wkb(const Wkb& wkb) {
    GEOSWKBReader* reader = GEOSWKBReader_create_r(ctx());
    if (reader == nullptr) raise("cannot create a WKB reader");
    GEOSGeometry* g =
        GEOSWKBReader_read_r(ctx(), reader, reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
    // The reader goes first because own may throw; the geometry does not depend on it.
    GEOSWKBReader_destroy_r(ctx(), reader);
    return own(g, "cannot read WKB");
}

// False means that the geometry is invalid; an exception means that the test could not be carried
// out.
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
    return check_predicate(
        predicate_with_repair([](const GEOSGeometry* x, const GEOSGeometry* y) { return GEOSIntersects_r(ctx(), x, y); }, a, b),
        "intersects failed");
}
// Points on the boundary alone are not enough: a point on a polygon's edge is not contained by it,
// but covers accepts it.
bool contains(const GEOSGeometry* a, const GEOSGeometry* b) {
    return check_predicate(
        predicate_with_repair([](const GEOSGeometry* x, const GEOSGeometry* y) { return GEOSContains_r(ctx(), x, y); }, a, b),
        "contains failed");
}
bool covers(const GEOSGeometry* a, const GEOSGeometry* b) {
    return check_predicate(
        predicate_with_repair([](const GEOSGeometry* x, const GEOSGeometry* y) { return GEOSCovers_r(ctx(), x, y); }, a, b),
        "covers failed");
}
// The same question as contains with the arguments swapped.
bool within(const GEOSGeometry* a, const GEOSGeometry* b) {
    return check_predicate(
        predicate_with_repair([](const GEOSGeometry* x, const GEOSGeometry* y) { return GEOSWithin_r(ctx(), x, y); }, a, b),
        "within failed");
}

// quad_segs is the number of segments per quarter circle: with 8, the buffer of a point has 32
// edges. A negative d shrinks polygons and may leave an empty result, which is not a failure.
Geom buffer(const GEOSGeometry* g, double d, int quad_segs) {
    return own(
        with_repair([&](const GEOSGeometry* x, const GEOSGeometry*) { return GEOSBuffer_r(ctx(), x, d, quad_segs); }, g),
        "buffer failed");
}

Geom buffer_with_style(const GEOSGeometry* g, double d, int quad_segs, Cap cap, Join join, double mitre_limit) {
    return own(with_repair(
                   [&](const GEOSGeometry* x, const GEOSGeometry*) {
                       // The casts pass the enum values on as GEOS's own cap and join codes, so
                       // the enumerators must keep those numbers. mitre_limit matters only for
                       // mitred joins.
                       return GEOSBufferWithStyle_r(ctx(), x, d, quad_segs, static_cast<int>(cap),
                                                    static_cast<int>(join), mitre_limit);
                   },
                   g),
               "buffer failed");
}

Geom intersection(const GEOSGeometry* a, const GEOSGeometry* b) {
    return own(with_repair([](const GEOSGeometry* x, const GEOSGeometry* y) { return GEOSIntersection_r(ctx(), x, y); },
                           a, b),
               "intersection failed");
}
// The order matters: the result is the part of a that lies outside b.
Geom difference(const GEOSGeometry* a, const GEOSGeometry* b) {
    return own(with_repair([](const GEOSGeometry* x, const GEOSGeometry* y) { return GEOSDifference_r(ctx(), x, y); },
                           a, b),
               "difference failed");
}
Geom union_(const GEOSGeometry* a, const GEOSGeometry* b) {
    return own(with_repair([](const GEOSGeometry* x, const GEOSGeometry* y) { return GEOSUnion_r(ctx(), x, y); }, a, b),
               "union failed");
}
Geom sym_difference(const GEOSGeometry* a, const GEOSGeometry* b) {
    return own(
        with_repair([](const GEOSGeometry* x, const GEOSGeometry* y) { return GEOSSymDifference_r(ctx(), x, y); }, a, b),
        "symmetric difference failed");
}
Geom unary_union(const GEOSGeometry* g) {
    return own(with_repair([](const GEOSGeometry* x, const GEOSGeometry*) { return GEOSUnaryUnion_r(ctx(), x); }, g),
               "union failed");
}

Geom make_valid_linework(const GEOSGeometry* g) { return own(GEOSMakeValid_r(ctx(), g), "make valid failed"); }

bool is_ring(const GEOSGeometry* g) { return check_predicate(GEOSisRing_r(ctx(), g), "ring test failed"); }

Geom make_valid_structure(const GEOSGeometry* g) { return own(made_valid_by_structure(g), "make valid failed"); }

// Rounds coordinates to multiples of grid: with 0.001, an x of 1.2344 becomes 1.234. The flag 0
// asks for valid output, so parts that collapse on the grid disappear and the result may be empty.
Geom set_precision(const GEOSGeometry* g, double grid) {
    return own(
        with_repair([grid](const GEOSGeometry* x, const GEOSGeometry*) { return GEOSGeom_setPrecision_r(ctx(), x, grid, 0); },
                    g),
        "set precision failed");
}

Geom simplify_preserve_topology(const GEOSGeometry* g, double tolerance) {
    return own(GEOSTopologyPreserveSimplify_r(ctx(), g, tolerance), "simplify failed");
}

// The lines are only borrowed and stay with the caller. The result is a collection of the polygons
// they enclose, empty when nothing closes.
Geom polygonize(const std::vector<const GEOSGeometry*>& lines) {
    return own(GEOSPolygonize_r(ctx(), lines.data(), static_cast<unsigned>(lines.size())), "polygonize failed");
}

Geom line_merge(const GEOSGeometry* g) { return own(GEOSLineMerge_r(ctx(), g), "line merge failed"); }
// The point lies on the geometry itself, whereas the centroid of a C-shaped polygon can fall in
// its opening.
Geom point_on_surface(const GEOSGeometry* g) { return own(GEOSPointOnSurface_r(ctx(), g), "point on surface failed"); }
Geom centroid(const GEOSGeometry* g) { return own(GEOSGetCentroid_r(ctx(), g), "centroid failed"); }
Geom minimum_rotated_rectangle(const GEOSGeometry* g) {
    return own(GEOSMinimumRotatedRectangle_r(ctx(), g), "minimum rotated rectangle failed");
}

// Distances are measured from the vertices, so a deviation in the middle of a long edge can be
// missed unless the lines carry enough points.
double hausdorff_distance(const GEOSGeometry* a, const GEOSGeometry* b) {
    double v = 0.0;
    const int rc = GEOSHausdorffDistance_r(ctx(), a, b, &v);
    return check_double(rc, v, "hausdorff distance failed");
}

double project(const GEOSGeometry* line, const GEOSGeometry* point) {
    const double v = GEOSProject_r(ctx(), line, point);
    // -1 is the failure value of GEOSProject_r, and the stored text confirms that an error was
    // really reported.
    if (v == -1.0 && !last_error().empty()) raise("project failed");
    return v;
}

// Counterpart of project: on the line from (0,0) to (10,0), the point (4,3) projects to 4, and
// interpolating at 4 gives (4,0).
Geom interpolate(const GEOSGeometry* line, double d) {
    return own(GEOSInterpolate_r(ctx(), line, d), "interpolate failed");
}

Geom convex_hull(const GEOSGeometry* g) { return own(GEOSConvexHull_r(ctx(), g), "convex hull failed"); }

// length_ratio runs from 0 to 1: 1 gives the convex hull, and smaller values let the outline
// follow the points more closely.
Geom concave_hull(const GEOSGeometry* g, double length_ratio, bool allow_holes) {
    return own(GEOSConcaveHull_r(ctx(), g, length_ratio, allow_holes ? 1u : 0u), "concave hull failed");
}

namespace {
struct Affine {
    double a, b, d, e, xoff, yoff;
};
// GEOS calls this for every coordinate pair and overwrites it in place; returning 0 would report
// failure.
int apply_affine(double* x, double* y, void* data) {
    const auto* m = static_cast<const Affine*>(data);
    // Both old values are kept because the new y still needs the old x. A quarter turn (a=0, b=-1,
    // d=1, e=0) takes (2,3) to (-3,2); reading the changed x would give y = -3.
    const double x0 = *x;
    const double y0 = *y;
    *x = m->a * x0 + m->b * y0 + m->xoff;
    *y = m->d * x0 + m->e * y0 + m->yoff;
    return 1;
}
}  // namespace

Geom affine_xy(const GEOSGeometry* g, double a, double b, double d, double e, double xoff, double yoff) {
    // The matrix may live on the stack because the callback runs only during the call below. The
    // input stays unchanged and a new geometry is returned.
    Affine m{a, b, d, e, xoff, yoff};
    return own(GEOSGeom_transformXY_r(ctx(), g, apply_affine, &m), "affine transform failed");
}

bool crosses(const GEOSGeometry* a, const GEOSGeometry* b) {
    return check_predicate(
        predicate_with_repair([](const GEOSGeometry* x, const GEOSGeometry* y) { return GEOSCrosses_r(ctx(), x, y); }, a, b),
        "crosses failed");
}

// The order is xmin, ymin, xmax, ymax. An empty geometry gives four NaNs, and comparisons such as
// < with them are false, so callers must handle that case themselves.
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

// The prepared form refers to g without copying it, so g must outlive this object. Its queries
// suit many tests against one geometry, but they skip the repair and second try of the free
// functions.
Prepared::Prepared(const GEOSGeometry* g) : prepared_(GEOSPrepare_r(ctx(), g)) {
    if (prepared_ == nullptr) raise("prepare failed");
}

Prepared::~Prepared() { GEOSPreparedGeom_destroy_r(ctx(), prepared_); }

double Prepared::distance(const GEOSGeometry* other) const {
    double value = 0.0;
    const int rc = GEOSPreparedDistance_r(ctx(), prepared_, other, &value);
    return check_double(rc, value, "distance failed");
}

bool Prepared::intersects(const GEOSGeometry* other) const {
    return check_predicate(GEOSPreparedIntersects_r(ctx(), prepared_, other), "intersects failed");
}

bool Prepared::covers(const GEOSGeometry* other) const {
    return check_predicate(GEOSPreparedCovers_r(ctx(), prepared_, other), "covers failed");
}

// Stricter than covers: other must lie wholly in the interior, so touching the boundary gives
// false.
bool Prepared::contains_properly(const GEOSGeometry* other) const {
    return check_predicate(GEOSPreparedContainsProperly_r(ctx(), prepared_, other), "contains properly failed");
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

// The result is a borrowed part of g, counted from 0. It must not be freed and is valid only while
// g lives; the ring accessors below follow the same rule.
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

// Works for points, lines and rings; a polygon has no single sequence, so its rings must be asked
// for one by one. Only x and y are copied, and rings keep their repeated closing point.
std::vector<Point2> coords(const GEOSGeometry* g) {
    if (is_empty(g)) return {};
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(ctx(), g);
    if (seq == nullptr) raise("coordinate access failed");
    unsigned size = 0;
    if (GEOSCoordSeq_getSize_r(ctx(), seq, &size) == 0) raise("coordinate count failed");
    std::vector<double> buf(static_cast<std::size_t>(size) * 2);
    if (size > 0 && GEOSCoordSeq_copyToBuffer_r(ctx(), seq, buf.data(), 0, 0) == 0) raise("coordinate copy failed");
    std::vector<Point2> out(size);
    // The buffer holds x and y in turn, so point 1 is read from entries 2 and 3.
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

// Walks nested collections depth first, so the polygons come out in their stored order. Empty
// polygons, lines and points add nothing.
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

// Polygons fall to the default branch, so their outlines are not reported as lines.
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

// A null geometry gives an empty list, just like one without polygons. The rings are copies and
// stay valid after g is freed.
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
