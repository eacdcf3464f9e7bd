/*
 * Turns pointer, wheel, key and menu input into changes of the scene state and notifications to
 * the view. World points go through a projector to logical widget pixels, and picking of faces,
 * models, the bed and gizmo handles is then done by 2D distance and containment tests on the
 * screen. The free functions take the scene and projector as arguments; the SceneInteraction
 * methods supply them from the live view. A press decides what a drag means and stores that in the
 * scene state, moves apply small steps from the last stored position, and the release clears that
 * state.
 */
#include "scene/scene_interaction.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "core/pynum.h"
#include "scene/scene_gl.h"

namespace murvane::scene {

namespace {

constexpr double DEG = std::numbers::pi / 180.0;

double dist(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

std::string lower(std::string text) {
    // The cast to unsigned char is required because tolower is undefined for negative values,
    // which plain char can hold for non-ASCII bytes.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// A missing kind counts as a drawing.
bool is_drawing(const SceneModel* model) { return model == nullptr || lower(model->kind.value_or("dxf")) == "dxf"; }

Point2 xy(const ScreenPoint& p) { return {p.x, p.y}; }

}  // namespace

// ---------------------------------------------------------------- projection

ScreenPoint window_to_logical(double sx, double sy, double sz, int viewport_height, double dpr) {
    // GL counts window rows from the bottom in device pixels, while widget positions count from
    // the top in logical pixels. With a viewport 1200 high, a ratio of 2 and sy = 300, h is 600
    // and the result is y = 600 - 150 = 450. Depth passes through unchanged.
    dpr = std::max(1.0, dpr);
    const double h = std::max(1.0, static_cast<double>(viewport_height) / dpr);
    return {sx / dpr, h - sy / dpr, sz};
}

// Follows the fixed-function path: modelview, projection, division by w, then the viewport
// mapping. There is no test against the view volume, so a point off screen still gets coordinates,
// which lie outside the widget. In a viewport 800 wide starting at 0, nx = 0 maps to 400 and nx =
// 1 to 800. Depth runs from 0 at the near plane to 1 at the far plane, so smaller means closer.
std::optional<ScreenPoint> project_point(const Matrix4& modelview, const Matrix4& projection, const ViewportRect& vp,
                                         double dpr, double x, double y, double z) {
    const std::array<double, 4> eye = transform(modelview, {x, y, z, 1.0});
    const std::array<double, 4> clip = transform(projection, eye);
    if (clip[3] == 0.0) return std::nullopt;
    const double nx = clip[0] / clip[3];
    const double ny = clip[1] / clip[3];
    const double nz = clip[2] / clip[3];
    const double sx = vp.x + (1.0 + nx) * vp.width / 2.0;
    const double sy = vp.y + (1.0 + ny) * vp.height / 2.0;
    const double sz = (1.0 + nz) / 2.0;
    return window_to_logical(sx, sy, sz, vp.height, dpr);
}

// The returned function holds copies of the matrices and the viewport, so it keeps showing the
// camera as it was at this call. Make a new one after the camera or the widget size changes.
Projector camera_projector(const SceneState& scene, int width, int height, double dpr) {
    const double ratio = std::max(1.0, dpr);
    const Matrix4 modelview = camera_transform_matrix(scene);
    // The resize hook gets logical sizes; the viewport covers the surface in device pixels.
    const Matrix4 projection = projection_matrix(width, height);
    // Rounding matters for fractional ratios: a width of 801 at 1.25 is 1001.25 device pixels and
    // becomes 1001.
    const ViewportRect vp{0, 0, static_cast<int>(std::lround(width * ratio)),
                          static_cast<int>(std::lround(height * ratio))};
    return [=](double x, double y, double z) { return project_point(modelview, projection, vp, ratio, x, y, z); };
}

// ---------------------------------------------------------------- primitives

double screen_line_distance(double px, double py, double ax, double ay, double bx, double by) {
    // Distance to the segment, not to the infinite line: t is the position of the nearest point
    // along a to b, held within 0 and 1. For a = (0,0), b = (10,0) and p = (13,4), t is 1.3, is
    // clamped to 1, and the distance to b is 5. A segment of almost no length is treated as the
    // point a, which also avoids dividing by zero.
    const double abx = bx - ax;
    const double aby = by - ay;
    const double denom = abx * abx + aby * aby;
    if (denom <= 1e-9) return dist(px, py, ax, ay);
    const double t = std::clamp(((px - ax) * abx + (py - ay) * aby) / denom, 0.0, 1.0);
    return dist(px, py, ax + t * abx, ay + t * aby);
}

bool point_in_screen_triangle(double px, double py, const Point2& a, const Point2& b, const Point2& c,
                              double margin) {
    // The margin widens this bounding box and the test for degenerate triangles below; it does not
    // widen the barycentric test, which has its own tolerance.
    const double min_x = std::min({a.x, b.x, c.x}) - margin;
    const double max_x = std::max({a.x, b.x, c.x}) + margin;
    const double min_y = std::min({a.y, b.y, c.y}) - margin;
    const double max_y = std::max({a.y, b.y, c.y}) + margin;
    if (px < min_x || px > max_x || py < min_y || py > max_y) return false;
    const double cax = c.x - a.x, cay = c.y - a.y;
    const double bax = b.x - a.x, bay = b.y - a.y;
    const double pax = px - a.x, pay = py - a.y;
    const double den = cax * bay - bax * cay;
    // A triangle seen edge-on has almost no screen area and would make the division below blow up,
    // so it is treated as three segments that are hit within the margin.
    if (std::fabs(den) <= 1e-9) {
        const double d = std::min({screen_line_distance(px, py, a.x, a.y, b.x, b.y),
                                   screen_line_distance(px, py, b.x, b.y, c.x, c.y),
                                   screen_line_distance(px, py, c.x, c.y, a.x, a.y)});
        return d <= margin;
    }
    // u is the weight of c and v the weight of b. For a = (0,0), b = (10,0), c = (0,10) and p =
    // (3,4), den is -100, u is 0.4 and v is 0.3, so p is inside. Dividing by the signed den makes
    // the result independent of winding, so faces turned away are hit as well. The slack of 0.025
    // closes hairline gaps between neighbouring triangles.
    const double u = (pax * bay - bax * pay) / den;
    const double v = (cax * pay - pax * cay) / den;
    return u >= -0.025 && v >= -0.025 && u + v <= 1.025;
}

// Even-odd rule: counts the edges crossed by a ray going right from the point, with j trailing i
// so that the last vertex connects to the first. For the square (0,0), (10,0), (10,10), (0,10) and
// the point (5,5), only the edge at x = 10 lies to the right, so one flip gives inside.
bool point_in_polygon_2d(double px, double py, const std::vector<Point2>& poly) {
    bool inside = false;
    if (poly.empty()) return false;
    std::size_t j = poly.size() - 1;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const Point2& pi = poly[i];
        const Point2& pj = poly[j];
        // Comparing with > on both ends counts a vertex lying exactly on the ray for one side
        // only. It also rules out horizontal edges before the division, since pj.y and pi.y must
        // differ to get that far.
        if ((pi.y > py) != (pj.y > py) && px < (pj.x - pi.x) * (py - pi.y) / (pj.y - pi.y) + pi.x) inside = !inside;
        j = i;
    }
    return inside;
}

// ---------------------------------------------------------------- picking

namespace {

// Vertex projections of one pick, each vertex projected at most once.
template <class Point>
class ProjectionCache {
public:
    ProjectionCache(const SceneState& scene, const SceneModel& model, const Projector& project)
        : scene_(scene), model_(model), project_(project) {}

    // None when the index is outside the vertices or the vertex does not project.
    const std::optional<Point>* get(std::int64_t index) {
        // The result has two kinds of failure: a null pointer for a bad index, and a pointer to an
        // empty optional for a vertex that did not project. Callers must test both before reading
        // the point.
        if (index < 0 || index >= static_cast<std::int64_t>(model_.vertices.size())) return nullptr;
        auto found = cache_.find(index);
        if (found == cache_.end()) {
            const Point3& v = model_.vertices[static_cast<std::size_t>(index)];
            const Point3 w = scene_.display_vertex_for_model(model_, v[0], v[1], v[2]);
            // Failed projections are stored too, so they are not tried again. Pointers handed out
            // earlier stay valid as the map grows, because unordered_map does not move its
            // elements when it rehashes.
            found = cache_.emplace(index, project_(w[0], w[1], w[2])).first;
        }
        return &found->second;
    }

private:
    const SceneState& scene_;
    const SceneModel& model_;
    const Projector& project_;
    std::unordered_map<std::int64_t, std::optional<Point>> cache_;
};

}  // namespace

// Looks at the active model alone and returns the hit face closest to the viewer, judged by the
// mean depth of its three corners. The returned vertex indices have passed the cache's range
// check, which place_clicked_face_on_bed relies on when it indexes the vertices directly.
std::optional<FacePick> pick_face_at(const SceneState& scene, const Projector& project, double px, double py) {
    SceneModel* model = scene.active_model();
    if (model == nullptr || model->vertices.empty() || model->faces.empty()) return std::nullopt;
    const auto count = static_cast<std::int64_t>(model->faces.size());
    // Bounds the work on large meshes by skipping faces. Integer division keeps the stride at 1 up
    // to 179999 faces; at 180000 it becomes 2 and every second face is tested.
    const std::int64_t stride = std::max<std::int64_t>(1, count / 90000);
    ProjectionCache<ScreenPoint> cache(scene, *model, project);
    std::optional<FacePick> best;
    double best_depth = 0.0;
    for (std::int64_t index = 0; index < count; index += stride) {
        const MeshFace& face = model->faces[static_cast<std::size_t>(index)];
        const std::array<std::int64_t, 3> ids{face[0], face[1], face[2]};
        std::array<ScreenPoint, 3> p{};
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
            const std::optional<ScreenPoint>* projected = cache.get(ids[static_cast<std::size_t>(k)]);
            if (projected == nullptr || !projected->has_value()) ok = false;
            else p[static_cast<std::size_t>(k)] = **projected;
        }
        if (!ok || !point_in_screen_triangle(px, py, xy(p[0]), xy(p[1]), xy(p[2]), 1.5)) continue;
        const double depth = (p[0].depth + p[1].depth + p[2].depth) / 3.0;
        // The strict comparison keeps the lower face index when two depths are equal, so repeated
        // picks at one spot agree.
        if (!best || depth < best_depth) {
            best = FacePick{model, index, ids};
            best_depth = depth;
        }
    }
    return best;
}

// Answers yes or no without comparing depths. Drawings are hit near their paths; meshes pass a
// cheap box rejection first, then a triangle test, then a test against single points. Each stage
// thins its input by a stride, so the cost stays bounded for large models.
bool model_hit_test(const SceneState& scene, const SceneModel* model, const Projector& project, double px, double py,
                    double hit_radius) {
    if (model == nullptr || !model->is_visible() || scene.workspace_mode != "prepare") return false;
    if (is_drawing(model)) {
        std::vector<const Contour*> paths;
        for (const Contour& path : model->contours) paths.push_back(&path);
        for (const Contour& path : model->open_paths) paths.push_back(&path);
        // A drawing is flat, so its paths are all tested at one height that follows the model's z
        // move.
        const double z = 12.0 + model->user_move_z;
        for (const Contour* path : paths) {
            const auto n = static_cast<std::int64_t>(path->size());
            if (n < 2) continue;
            // A path of 519 points is still tested in full, as 519 / 260 is 1; from 520 points on,
            // every second one is used, and so on.
            const std::int64_t stride = std::max<std::int64_t>(1, n / 260);
            std::vector<Point2> samples;
            for (std::int64_t i = 0; i < n; i += stride) samples.push_back((*path)[static_cast<std::size_t>(i)]);
            // The stride can step over the end of the path. Adding the last point keeps the final
            // stretch clickable. With n of at least 2 the sample list is not empty, so back is
            // valid.
            if (!(samples.back() == path->back())) samples.push_back(path->back());
            // Starts empty for each path so that no segment joins the end of one path to the start
            // of the next. A sample that does not project is skipped, and the next segment then
            // spans the gap.
            std::optional<ScreenPoint> previous;
            for (const Point2& sample : samples) {
                const Point2 wp = scene.display_point_for_model(*model, sample.x, sample.y);
                const std::optional<ScreenPoint> p = project(wp.x, wp.y, z);
                if (!p) continue;
                if (dist(px, py, p->x, p->y) <= hit_radius) return true;
                if (previous && screen_line_distance(px, py, previous->x, previous->y, p->x, p->y) <= hit_radius)
                    return true;
                previous = p;
            }
        }
        return false;
    }
    if (model->mesh_bounds) {
        const Box3& b = *model->mesh_bounds;
        // The infinities make the first projected corner set all four limits.
        double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
        bool any = false;
        for (double x : {b.xmin, b.xmax})
            for (double y : {b.ymin, b.ymax})
                for (double z : {b.zmin, b.zmax}) {
                    const Point3 w = scene.display_vertex_for_model(*model, x, y, z);
                    if (const std::optional<ScreenPoint> p = project(w[0], w[1], w[2])) {
                        any = true;
                        min_x = std::min(min_x, p->x);
                        max_x = std::max(max_x, p->x);
                        min_y = std::min(min_y, p->y);
                        max_y = std::max(max_y, p->y);
                    }
                }
        // Rejects only when at least one corner projected; otherwise the box says nothing and the
        // slower tests decide. The 24 pixels also limit how far outside the box a hit can lie,
        // however large hit_radius is.
        if (any && (px < min_x - 24.0 || px > max_x + 24.0 || py < min_y - 24.0 || py > max_y + 24.0)) return false;
    }
    if (!model->vertices.empty() && !model->faces.empty()) {
        const auto count = static_cast<std::int64_t>(model->faces.size());
        // The stride reaches 2 at 24000 faces, coarser than in pick_face_at: finding some face of
        // the model is enough here, whereas that function must name one.
        const std::int64_t stride = std::max<std::int64_t>(1, count / 12000);
        ProjectionCache<ScreenPoint> cache(scene, *model, project);
        for (std::int64_t index = 0; index < count; index += stride) {
            const MeshFace& face = model->faces[static_cast<std::size_t>(index)];
            std::array<Point2, 3> p{};
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k) {
                const std::optional<ScreenPoint>* projected = cache.get(face[static_cast<std::size_t>(k)]);
                if (projected == nullptr || !projected->has_value()) ok = false;
                else p[static_cast<std::size_t>(k)] = xy(**projected);
            }
            if (ok && point_in_screen_triangle(px, py, p[0], p[1], p[2])) return true;
        }
    }
    // Reached when no tested triangle contains the pointer, or when the model has no faces. Points
    // within hit_radius then count as hits, which helps with small models and with triangles
    // skipped by the stride.
    const std::vector<Point3>& points =
        model->surface_points && !model->surface_points->empty() ? *model->surface_points : model->vertices;
    if (points.empty()) return false;
    const auto n = static_cast<std::int64_t>(points.size());
    // Thins the points from 4400 upwards, where the stride becomes 2.
    const std::int64_t stride = std::max<std::int64_t>(1, n / 2200);
    double nearest = 1000000000.0;
    for (std::int64_t i = 0; i < n; i += stride) {
        const Point3& v = points[static_cast<std::size_t>(i)];
        const Point3 w = scene.display_vertex_for_model(*model, v[0], v[1], v[2]);
        const std::optional<ScreenPoint> p = project(w[0], w[1], w[2]);
        if (!p) continue;
        nearest = std::min(nearest, dist(px, py, p->x, p->y));
        if (nearest <= hit_radius) return true;
    }
    return false;
}

// Later models come first. The active model is left out because pick_model_at has already tested
// it. The pointers are borrowed from the list and are valid only as long as it keeps the models.
std::vector<SceneModel*> pick_order(const std::vector<SceneModelPtr>& models, const SceneModel* active) {
    std::vector<SceneModel*> order;
    for (auto it = models.rbegin(); it != models.rend(); ++it)
        if (it->get() != active) order.push_back(it->get());
    return order;
}

std::optional<std::string> pick_model_at(const SceneState& scene, const Projector& project, double px, double py) {
    if (scene.workspace_mode != "prepare") return std::nullopt;
    SceneModel* active = scene.active_model();
    // The active model wins wherever it is hit, even if another one is in front of it on the
    // screen, so overlapping models do not steal clicks from the one being worked on.
    if (active != nullptr && model_hit_test(scene, active, project, px, py)) return active->path;
    for (SceneModel* model : pick_order(scene.models, active))
        if (model_hit_test(scene, model, project, px, py)) return model->path;
    return std::nullopt;
}

bool pick_printer_bed(const SceneState& scene, const Projector& project, double px, double py) {
    const BedExtents bed = scene.bed_extents();
    std::vector<Point2> corners;
    // The corners go round the bed in order, since the polygon test needs an outline that does not
    // cross itself. One corner that does not project makes the shape unknown, so the answer is no.
    for (const auto& [x, y] : {std::pair{bed.xmin, bed.ymin}, std::pair{bed.xmax, bed.ymin},
                               std::pair{bed.xmax, bed.ymax}, std::pair{bed.xmin, bed.ymax}}) {
        const std::optional<ScreenPoint> p = project(x, y, 0.0);
        if (!p) return false;
        corners.push_back(xy(*p));
    }
    return point_in_polygon_2d(px, py, corners);
}

std::optional<std::string> last_selected_path(const std::vector<SceneModelPtr>& models,
                                              const std::set<std::string>& selected) {
    // Last means last in the model list, not last clicked: the set is sorted by path and does not
    // remember the order of selection. The result is empty when no listed model is selected.
    for (auto it = models.rbegin(); it != models.rend(); ++it)
        if (selected.count((*it)->path) != 0) return (*it)->path;
    return std::nullopt;
}

// ---------------------------------------------------------------- gizmo

std::optional<std::string> pick_gizmo_handle(const SceneState& scene, const Projector& project, double world_per_px,
                                             double px, double py) {
    const std::optional<Point3> centre = active_model_gizmo_center(scene);
    if (!centre || scene.workspace_mode != "prepare" || scene.transform_tool == "select") return std::nullopt;
    const GizmoDimensions dims = gizmo_dimensions(scene, world_per_px);
    const std::optional<ScreenPoint> c = project((*centre)[0], (*centre)[1], (*centre)[2]);
    if (!c) return std::nullopt;
    const double cx = (*centre)[0], cy = (*centre)[1], cz = (*centre)[2], L = dims.length, R = dims.radius;
    const std::string& tool = scene.transform_tool;
    if (tool == "move" || tool == "scale") {
        const std::array<std::pair<const char*, Point3>, 3> tips{
            {{"x", {cx + L, cy, cz}}, {"y", {cx, cy + L, cz}}, {"z", {cx, cy, cz + 0.9 * L}}}};
        for (const auto& [name, tip] : tips) {
            const std::optional<ScreenPoint> t = project(tip[0], tip[1], tip[2]);
            if (!t) continue;
            // A handle is hit within 48 pixels of its tip or 28 of its shaft. The first axis in
            // range wins in the order x, y, z, even if a later one is closer.
            if (dist(px, py, t->x, t->y) <= 48.0 || screen_line_distance(px, py, c->x, c->y, t->x, t->y) <= 28.0)
                return tool == "move" ? std::string(name) : "scale_" + std::string(name);
        }
        if (tool == "scale" && dist(px, py, c->x, c->y) <= 38.0) return std::string("scale_uniform");
        return std::nullopt;
    }
    if (tool != "rotate") return std::nullopt;
    // One sample point stands for each ring. It must lie in the plane of that ring, so the x ring
    // is sampled along y and the y ring along x. The z ring uses a diagonal point, 0.72 R on both
    // axes, which is about 1.02 R from the centre and away from the other two samples.
    std::vector<std::pair<const char*, Point3>> rings;
    // Drawings can be turned about z only, so only that ring is offered.
    if (is_drawing(scene.active_model())) {
        rings.push_back({"rotate_z", {cx + R, cy, cz}});
    } else {
        rings.push_back({"rotate_x", {cx, cy + R, cz}});
        rings.push_back({"rotate_y", {cx + R, cy, cz}});
        rings.push_back({"rotate_z", {cx + 0.72 * R, cy + 0.72 * R, cz}});
    }
    std::optional<std::pair<double, std::string>> best;
    for (const auto& [name, point] : rings) {
        const std::optional<ScreenPoint> h = project(point[0], point[1], point[2]);
        if (!h) continue;
        // Treats the ring as a circle on the screen whose radius is the distance from the centre
        // to the projected sample. If that is 60 pixels and the pointer is 90 from the centre, the
        // error is 30 and within the limit of 34. The floor of 18 keeps a ring usable when its
        // sample projects almost onto the centre.
        const double rr = std::max(18.0, dist(h->x, h->y, c->x, c->y));
        const double d = std::fabs(dist(px, py, c->x, c->y) - rr);
        // Rings come in name order, so a tie keeps the earlier name.
        if (!best || d < best->first) best = std::pair{d, std::string(name)};
    }
    if (!best || best->first > 34.0) return std::nullopt;
    return best->second;
}

namespace {

// Measures how much of a mouse movement runs along the projected line from the gizmo centre to end
// or, with tangent set, at right angles to it. If that line points right on the screen, a drag of
// (3,4) gives 3 along it and 4 across it. Returns 0 if a point does not project.
double screen_component(const SceneState& scene, const Projector& project, const Point3& end, double dx, double dy,
                        bool tangent) {
    const std::optional<Point3> centre = active_model_gizmo_center(scene);
    if (!centre) return 0.0;
    const std::optional<ScreenPoint> p0 = project((*centre)[0], (*centre)[1], (*centre)[2]);
    const std::optional<ScreenPoint> p1 = project(end[0], end[1], end[2]);
    if (!p0 || !p1) return 0.0;
    const double vx = p1->x - p0->x, vy = p1->y - p0->y;
    const double n = std::hypot(vx, vy);
    // An axis pointing straight at the viewer has no direction on the screen; returning 0 leaves
    // the model still instead of dividing by almost nothing.
    if (n < 1e-6) return 0.0;
    if (tangent) return dx * (-vy / n) + dy * (vx / n);
    return (dx * vx + dy * vy) / n;
}

}  // namespace

// Gives signed pixels along the axis as it appears on the screen, so dragging towards the arrow
// tip is positive from every viewpoint. An unknown axis gives 0.
double screen_axis_component(const SceneState& scene, const Projector& project, double world_per_px,
                             const std::string& axis, double dx, double dy) {
    const std::optional<Point3> centre = active_model_gizmo_center(scene);
    if (!centre) return 0.0;
    // Only the direction of the projected line counts, so the floor of 10 does not alter the speed
    // of the drag; it keeps the end point clear of the centre.
    const double L = std::max(10.0, gizmo_dimensions(scene, world_per_px).length);
    Point3 end = *centre;
    if (axis == "x") end[0] += L;
    else if (axis == "y") end[1] += L;
    else if (axis == "z") end[2] += L;
    else return 0.0;
    return screen_component(scene, project, end, dx, dy, false);
}

double screen_rotation_component(const SceneState& scene, const Projector& project, double world_per_px,
                                 const std::string& axis, double dx, double dy) {
    const std::optional<Point3> centre = active_model_gizmo_center(scene);
    if (!centre) return 0.0;
    // The end points below match the ring samples in pick_gizmo_handle, so the drag is measured
    // across the radius to the same point that was used to hit the ring.
    const double R = std::max(10.0, gizmo_dimensions(scene, world_per_px).radius);
    Point3 end = *centre;
    if (axis == "x") end[1] += R;
    else if (axis == "y") end[0] += R;
    else if (axis == "z") {
        end[0] += 0.72 * R;
        end[1] += 0.72 * R;
    } else {
        return 0.0;
    }
    return screen_component(scene, project, end, dx, dy, true);
}

// Dragging right or up enlarges, as screen y grows downwards: dx = 10 and dy = -15 give 1 + 25 *
// 0.004 = 1.1. The floor of 0.05 stops a fast drag from reaching zero or mirroring the model.
double scale_event_factor(double dx, double dy) { return std::max(0.05, 1.0 + (dx - dy) * 0.004); }

// The result says whether a notification is due, while changed says whether the step was applied
// and a repaint is needed. The two differ because notifications are limited to one per
// TRANSFORM_EMIT_INTERVAL. The deltas are steps since the last call, not since the press, because
// they are added to the stored transforms.
bool apply_gizmo_drag(SceneState& scene, const Projector& project, double world_per_px, double dx, double dy,
                      double now, bool* changed) {
    if (changed != nullptr) *changed = false;
    SceneModel* active = scene.active_model();
    if (active == nullptr || !scene.gizmo_drag_mode || scene.gizmo_drag_mode->empty()) return false;
    std::vector<SceneModel*> targets = scene.selected_models(true);
    if (targets.empty()) targets.push_back(active);
    const std::string mode = *scene.gizmo_drag_mode;
    if (mode == "x" || mode == "y" || mode == "z") {
        // The component is in pixels and is converted to world units: 20 pixels at 0.5 units each
        // move the models by 10.
        const double delta = screen_axis_component(scene, project, world_per_px, mode, dx, dy) * world_per_px;
        for (SceneModel* m : targets) (mode == "x" ? m->user_move_x : mode == "y" ? m->user_move_y : m->user_move_z) += delta;
    } else if (mode == "rotate_x" || mode == "rotate_y" || mode == "rotate_z") {
        const std::string axis = mode.substr(7);
        // Each pixel across the radius turns the models by 0.35 degrees, so 20 pixels make 7. The
        // offset 7 above is the length of "rotate_".
        const double delta = screen_rotation_component(scene, project, world_per_px, axis, dx, dy) * 0.35;
        for (SceneModel* m : targets)
            (axis == "x" ? m->user_rotate_x_deg : axis == "y" ? m->user_rotate_y_deg : m->user_rotation_deg) += delta;
    } else if (mode.rfind("scale_", 0) == 0) {
        const double k = scale_event_factor(dx, dy);
        const std::string axis = mode.substr(mode.rfind('_') + 1);
        // Keeps repeated factors from shrinking a scale to zero or letting it grow without end:
        // the result stays within 0.001 and 1000.
        const auto limit = [](double v) { return std::max(0.001, std::min(1000.0, v)); };
        for (SceneModel* m : targets) {
            double sx = m->user_scale_x, sy = m->user_scale_y, sz = m->user_scale_z;
            if (scene.uniform_scale_mode || axis == "uniform") {
                // Uniform scaling starts from the x scale and gives all three axes the result: (2,
                // 1, 1) with a factor of 1.1 becomes 2.2 on each axis.
                sx = sy = sz = limit(sx * k);
            } else if (axis == "x") {
                sx = limit(sx * k);
            } else if (axis == "y") {
                sy = limit(sy * k);
            } else if (axis == "z") {
                sz = limit(sz * k);
            }
            m->user_scale_x = sx;
            m->user_scale_y = sy;
            m->user_scale_z = sz;
            // The single scale value follows the x axis and must be written together with it.
            m->user_scale = sx;
        }
    }
    // The bounds depend on the transforms just changed, so they are recomputed for each target
    // before the scene-wide values are synchronised.
    for (SceneModel* m : targets) m->display_bounds = scene.model_display_bounds(*m);
    scene.sync_single_attrs_from_active();
    if (changed != nullptr) *changed = true;
    if (now - scene.last_transform_emit >= TRANSFORM_EMIT_INTERVAL) {
        scene.last_transform_emit = now;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- face to bed

Matrix3 rotation_matrix_xyz(double rx, double ry, double rz) {
    const double cx = std::cos(rx * DEG), sx = std::sin(rx * DEG);
    const double cy = std::cos(ry * DEG), sy = std::sin(ry * DEG);
    const double cz = std::cos(rz * DEG), sz = std::sin(rz * DEG);
    return {{{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
             {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
             {-sy, cy * sx, cy * cx}}};
}

// Applied to a vector, the product acts with b first and then a.
Matrix3 multiply3(const Matrix3& a, const Matrix3& b) {
    Matrix3 n{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            n[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return n;
}

// Finds new Euler angles that make the outward normal of triangle a, b, c point straight down. It
// takes the normal in model space, corrects it for scale, turns it by the current angles, finds
// the shortest further rotation to (0, 0, -1) and reads the angles back from the combined matrix.
// For a face looking up with zero angles and unit scales, the result is a half turn: 180, 0, 0.
std::optional<std::array<double, 3>> face_to_bed_angles(const Point3& a, const Point3& b, const Point3& c,
                                                        const std::array<double, 3>& angles_deg,
                                                        const std::array<double, 3>& signed_scales) {
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    std::array<double, 3> n{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Corners on one line, or coinciding, have no normal, so there is no answer.
    if (length < 1e-9) return std::nullopt;
    for (double& v : n) v /= length;
    // Normals go through the inverse of the scale (a mirror flips the face's outward side).
    bool scaled = false;
    for (int i = 0; i < 3; ++i) {
        const double s = signed_scales[static_cast<std::size_t>(i)];
        // A zero scale has no inverse, so that axis is left as it is. A scale of 1 needs no work
        // and does not trigger the renormalising below.
        if (s != 1.0 && s != 0.0) {
            n[static_cast<std::size_t>(i)] /= s;
            scaled = true;
        }
    }
    if (scaled) {
        length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length < 1e-9) return std::nullopt;
        for (double& v : n) v /= length;
    }
    const Matrix3 r = rotation_matrix_xyz(angles_deg[0], angles_deg[1], angles_deg[2]);
    const std::array<double, 3> m{r[0][0] * n[0] + r[0][1] * n[1] + r[0][2] * n[2],
                                  r[1][0] * n[0] + r[1][1] * n[1] + r[1][2] * n[2],
                                  r[2][0] * n[0] + r[2][1] * n[1] + r[2][2] * n[2]};
    // The axis is the cross product of the turned normal m with (0, 0, -1), which is always
    // horizontal. Its length is the sine of the angle between them, and dot is the cosine, clamped
    // so that rounding cannot push acos out of its domain.
    double kx = -m[1], ky = m[0], kz = 0.0;
    double al = std::hypot(kx, ky);
    const double dot = std::clamp(-m[2], -1.0, 1.0);
    // For a normal pointing straight up the cross product vanishes although a half turn is needed;
    // any horizontal axis will do, and x is chosen.
    if (al <= 1e-9 && dot < 0.0) {
        kx = 1.0;
        ky = 0.0;
        al = 1.0;
    }
    // The face already looks down, so the angles are returned untouched instead of being rebuilt
    // in a possibly different but equivalent form.
    if (al <= 1e-9) return angles_deg;
    kx /= al;
    ky /= al;
    kz /= al;
    const double theta = std::acos(dot);
    const double co = std::cos(theta), si = std::sin(theta), C = 1.0 - co;
    // Rodrigues' formula for a turn by theta about the unit axis k, which is why the axis was
    // divided by its length first.
    const Matrix3 A{{{co + kx * kx * C, kx * ky * C - kz * si, kx * kz * C + ky * si},
                     {ky * kx * C + kz * si, co + ky * ky * C, ky * kz * C - kx * si},
                     {kz * kx * C - ky * si, kz * ky * C + kx * si, co + kz * kz * C}}};
    // The correction is applied after the existing rotation, hence A on the left.
    const Matrix3 N = multiply3(A, r);
    const double ry = std::asin(std::clamp(-N[2][0], -1.0, 1.0));
    double rx = 0.0, rz = 0.0;
    // With ry at 90 degrees either way, x and z turn about the same line and cannot be told apart.
    // The other branch then leaves rx at 0 and puts the whole turn into rz. A face looking along
    // +x with zero angles ends there and gives 0, 90, 0.
    if (std::fabs(std::cos(ry)) > 1e-7) {
        rx = std::atan2(N[2][1], N[2][2]);
        rz = std::atan2(N[1][0], N[0][0]);
    } else {
        rz = std::atan2(-N[0][1], N[1][1]);
    }
    return std::array<double, 3>{rx / DEG, ry / DEG, rz / DEG};
}

// Returns false without changing the scene when no face is hit or the face has no usable normal.
// On success the order matters: the angles are set first, then the model is lowered in its new
// pose, and the scene bounds and shared values are refreshed last.
bool place_clicked_face_on_bed(SceneState& scene, const Projector& project, double px, double py) {
    const std::optional<FacePick> pick = pick_face_at(scene, project, px, py);
    if (!pick) return false;
    SceneModel& model = *pick->model;
    const auto& ids = pick->vertices;
    const PlacementTransform placement = PlacementTransform::of(model);
    // The corners are passed as stored in the model, without placement, because face_to_bed_angles
    // applies the scale and rotation itself.
    const std::optional<std::array<double, 3>> angles = face_to_bed_angles(
        model.vertices[static_cast<std::size_t>(ids[0])], model.vertices[static_cast<std::size_t>(ids[1])],
        model.vertices[static_cast<std::size_t>(ids[2])],
        {model.user_rotate_x_deg, model.user_rotate_y_deg, model.user_rotation_deg},
        {placement.sx, placement.sy, placement.sz});
    if (!angles) return false;
    model.user_rotate_x_deg = (*angles)[0];
    model.user_rotate_y_deg = (*angles)[1];
    model.user_rotation_deg = (*angles)[2];
    scene.face_to_bed_hover.reset();
    scene.drop_model_to_bed(model);
    scene.update_scene_bounds_from_models(false);
    scene.sync_single_attrs_from_active();
    return true;
}

// ---------------------------------------------------------------- navigation

double wrap_orbit_angle(double angle) {
    // fmod keeps the sign, so 370 becomes 10 and -370 becomes -10, the same orientation in both
    // cases. Values up to and including 360 either way stay as they are.
    if (angle > 360.0 || angle < -360.0) return std::fmod(angle, 360.0);
    return angle;
}

// Panning slows as the view is enlarged: 0.004 per pixel at zoom 2. The floor on zoom limits the
// factor to 0.032 when zoomed far out and avoids dividing by zero.
double pan_factor(double zoom) { return 0.008 / std::max(0.25, zoom); }

int settle_interval_ms(double duration) {
    // The extra 40 ms make the timer fire after the deadline set by begin_interaction_lod rather
    // than just before it: 0.2 seconds gives 240 ms.
    return std::max(80, static_cast<int>(duration * 1000.0) + 40);
}

// A square of 118 pixels, 18 from the top and right edges; in a widget 800 wide it starts at x =
// 664. The press test and the click mapping on release share this rectangle.
NavCubeRect nav_cube_rect(int widget_width) { return {widget_width - 118 - 18, 18, 118, 118}; }

bool point_in_nav_cube(int widget_width, double x, double y) {
    const NavCubeRect r = nav_cube_rect(widget_width);
    return r.x <= x && x <= r.x + r.width && r.y <= y && y <= r.y + r.height;
}

std::string nav_cube_click_view(const NavCubeRect& rect, double x, double y) {
    const double px = (x - rect.x) / rect.width;
    const double py = (y - rect.y) / rect.height;
    // The order of the tests settles the corners: the top band wins over left and right, and those
    // win over the front band. A click at 0.1 across and 0.1 down gives top, and 0.1 across and
    // 0.9 down gives left.
    if (py < 0.28) return "top";
    if (px < 0.28) return "left";
    if (px > 0.72) return "right";
    if (py > 0.72) return "front";
    return "iso";
}

std::pair<double, double> standard_view_angles(const std::string& view_name) {
    struct View {
        const char* name;
        double rot_x, rot_z;
    };
    static constexpr View VIEWS[] = {{"top", 0.0, 0.0},      {"bottom", 180.0, 0.0},  {"front", -90.0, 0.0},
                                     {"back", -90.0, 180.0}, {"right", -90.0, -90.0}, {"left", -90.0, 90.0}};
    for (const View& view : VIEWS)
        if (view_name == view.name) return {view.rot_x, view.rot_z};
    // Any name missing from the table, "iso" among them, gets the default camera angles.
    return {DEFAULT_ROT_X, DEFAULT_ROT_Z};
}

// ---------------------------------------------------------------- context menu

ContextMenu build_context_menu(QWidget* parent, const std::string& language, bool has_active_model) {
    const bool ru = language == "ru";
    const auto label = [ru](const char* r, const char* e) { return QString::fromUtf8(ru ? r : e); };
    ContextMenu m;
    m.menu = new QMenu(parent);
    m.add_model = m.menu->addAction(label("Добавить модель…", "Add model…"));
    m.select_all = m.menu->addAction(label("Выбрать всё", "Select all"));
    m.delete_selected = m.menu->addAction(label("Удалить выбранное", "Delete selected"));
    m.menu->addSeparator();
    m.center_model = m.menu->addAction(label("В центр стола", "Center on bed"));
    m.reset_transform = m.menu->addAction(label("Сбросить размещение", "Reset placement"));
    m.view_menu = m.menu->addMenu(label("Вид", "View"));
    const std::array<std::array<const char*, 3>, 5> views{{{"Сверху", "Top", "top"},
                                                           {"Спереди", "Front", "front"},
                                                           {"Слева", "Left", "left"},
                                                           {"Справа", "Right", "right"},
                                                           {"Изометрия", "Isometric", "iso"}}};
    for (const auto& [r, e, name] : views) m.views.emplace_back(m.view_menu->addAction(label(r, e)), name);
    // These three need a model to act on; the others stay enabled without one.
    for (QAction* action : {m.delete_selected, m.center_model, m.reset_transform}) action->setEnabled(has_active_model);
    return m;
}

// ---------------------------------------------------------------- the widget's unit

Projector SceneInteraction::projector() const {
    // Without GL, no point projects, so the picks built on this find nothing and the callers need
    // no check of their own. Otherwise each call builds a fresh projector from the current camera
    // and widget size.
    if (!scene_gl::GL_AVAILABLE()) return [](double, double, double) { return std::optional<ScreenPoint>{}; };
    return camera_projector(s_, view_.view_width(), view_.view_height(), view_.view_pixel_ratio());
}

std::optional<ScreenPoint> SceneInteraction::project_world_to_screen_depth(double x, double y, double z) const {
    return projector()(x, y, z);
}

std::optional<QPointF> SceneInteraction::project_world_to_screen(double x, double y, double z) const {
    const std::optional<ScreenPoint> p = project_world_to_screen_depth(x, y, z);
    if (!p) return std::nullopt;
    return QPointF(p->x, p->y);
}

double SceneInteraction::world_per_pixel() const {
    // The scene:: prefix is needed: inside the class the plain name finds this method and hides
    // the free function. The same holds for the wrappers below.
    return scene::world_per_pixel(s_.table_size, view_.view_width(), view_.view_height(), s_.zoom);
}

std::optional<FacePick> SceneInteraction::pick_face_at(const QPointF& pos) const {
    return scene::pick_face_at(s_, projector(), pos.x(), pos.y());
}

std::optional<std::string> SceneInteraction::pick_model_at(const QPointF& pos) const {
    return scene::pick_model_at(s_, projector(), pos.x(), pos.y());
}

bool SceneInteraction::pick_printer_bed(const QPointF& pos) const {
    return scene::pick_printer_bed(s_, projector(), pos.x(), pos.y());
}

std::optional<std::string> SceneInteraction::pick_gizmo_handle(const QPointF& pos) const {
    return scene::pick_gizmo_handle(s_, projector(), world_per_pixel(), pos.x(), pos.y());
}

// The x and y moves, the z rotation and the scale come from the scene's shared values, the others
// from the active model, or from fallback when none is active. Synchronise the shared values
// before calling this.
void SceneInteraction::emit_transform_changed(const SceneModel* fallback) {
    const SceneModel* m = s_.active_model();
    if (m == nullptr) m = fallback;
    view_.notify_transform_changed(s_.user_move_x, s_.user_move_y, m ? m->user_move_z : 0.0,
                                   m ? m->user_rotate_x_deg : 0.0, m ? m->user_rotate_y_deg : 0.0,
                                   s_.user_rotation_deg, s_.user_scale);
}

void SceneInteraction::apply_gizmo_drag(double dx, double dy) {
    bool changed = false;
    // Taken before the drag step so that a model is still at hand for the notification if none is
    // active afterwards.
    const SceneModel* at_start = s_.active_model();
    const bool due = scene::apply_gizmo_drag(s_, projector(), world_per_pixel(), dx, dy, monotonic_seconds(), &changed);
    if (due) emit_transform_changed(at_start);
    if (changed) view_.update_view();
}

// Enters a mode that changes what mouse_move and the next left press do. The old hover is dropped
// so that no stale face stays marked, and pointer tracking is requested because the hover follows
// moves made with no button down.
void SceneInteraction::start_face_to_bed_selection() {
    s_.face_to_bed_selection = true;
    s_.face_to_bed_hover.reset();
    view_.track_pointer();
    view_.set_view_cursor(Qt::CrossCursor);
    view_.update_view();
}

bool SceneInteraction::place_clicked_face_on_bed(const QPointF& pos) {
    if (!scene::place_clicked_face_on_bed(s_, projector(), pos.x(), pos.y())) return false;
    emit_transform_changed();
    view_.update_view();
    return true;
}

// Sets a deadline in the scene and starts a timer in the view that runs slightly longer. Each
// further move calls this again and pushes the deadline back, so the interaction state lasts until
// input pauses.
void SceneInteraction::begin_interaction_lod(double duration) {
    duration = std::max(0.05, duration);
    s_.interaction_lod_until = monotonic_seconds() + duration;
    view_.start_interaction_settle(settle_interval_ms(duration));
}

// Tries the targets in a fixed order: face selection, navigation cube, gizmo handle, model, bed,
// empty space. The first that applies ends the search, so a handle drawn over a model wins the
// click. True means the press was used here; false leaves it to the caller.
bool SceneInteraction::mouse_press(QMouseEvent* event) {
    const QPointF pos = event->position();
    s_.last_pos = pos;
    const bool left = event->button() == Qt::LeftButton;
    if (left && s_.face_to_bed_selection) {
        // The mode ends with this one press, hit or miss. After a miss the press goes on and is
        // treated like an ordinary one.
        s_.face_to_bed_selection = false;
        view_.unset_view_cursor();
        if (place_clicked_face_on_bed(pos)) return true;
    }
    if (left && point_in_nav_cube(view_.view_width(), pos.x(), pos.y())) {
        s_.nav_cube_dragging = true;
        s_.nav_cube_press_pos = pos;
        s_.nav_cube_last_pos = pos;
        return true;
    }
    // Forgets any drag left from an earlier press, so that the next moves orbit or pan unless a
    // handle is hit below.
    s_.gizmo_drag_mode.reset();
    s_.gizmo_last_pos.reset();
    if (!left || s_.workspace_mode != "prepare") return false;
    if (const std::optional<std::string> handle = pick_gizmo_handle(pos); handle && !handle->empty()) {
        s_.gizmo_drag_mode = *handle;
        s_.gizmo_last_pos = pos;
        view_.set_view_cursor(handle->rfind("rotate", 0) == 0 ? Qt::CrossCursor : Qt::SizeAllCursor);
        return true;
    }
    if (const std::optional<std::string> path = pick_model_at(pos)) {
        view_.focus_view(Qt::MouseFocusReason);
        // Without Ctrl the clicked model becomes the whole selection. With Ctrl the click toggles
        // it: a new model is added and made active, and a selected one is removed.
        const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
        if (!ctrl) {
            s_.selected_model_paths = {*path};
            s_.set_active_model(*path);
            view_.notify_model_selected(QString::fromStdString(*path));
        } else if (s_.selected_model_paths.count(*path) == 0) {
            s_.selected_model_paths.insert(*path);
            s_.set_active_model(*path);
            view_.notify_model_selected(QString::fromStdString(*path));
        } else {
            s_.selected_model_paths.erase(*path);
            if (s_.selected_model_paths.empty()) {
                s_.hovered_model_path.reset();
                s_.clear_active_model(true);
                return true;
            }
            // The active model must be one of the selected ones. If it was just removed, the role
            // passes to the last remaining selected model in list order.
            if (!s_.active_model_path || s_.selected_model_paths.count(*s_.active_model_path) == 0)
                if (const std::optional<std::string> next = last_selected_path(s_.models, s_.selected_model_paths))
                    s_.set_active_model(*next);
            if (s_.active_model_path && !s_.active_model_path->empty())
                view_.notify_model_selected(QString::fromStdString(*s_.active_model_path));
        }
        s_.hovered_model_path.reset();
        view_.update_view();
        return true;
    }
    // A click on the bare bed keeps the current selection; only a click beyond the bed clears the
    // active model.
    if (pick_printer_bed(pos)) return true;
    if (s_.active_model_path) {
        s_.clear_active_model(true);
        return true;
    }
    return false;
}

void SceneInteraction::mouse_move(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (s_.face_to_bed_selection) {
        std::optional<FaceToBedHover> hover;
        if (const std::optional<FacePick> picked = pick_face_at(pos))
            hover = FaceToBedHover{picked->model->path, picked->face_index, picked->vertices};
        // The members are compared only when both sides hold a value, which the first condition
        // has established. Repainting only on a real change keeps the hover cheap while the
        // pointer stays on one face.
        const bool same = hover.has_value() == s_.face_to_bed_hover.has_value() &&
                          (!hover || (hover->path == s_.face_to_bed_hover->path &&
                                      hover->face_index == s_.face_to_bed_hover->face_index &&
                                      hover->vertex_indices == s_.face_to_bed_hover->vertex_indices));
        if (!same) {
            s_.face_to_bed_hover = hover;
            view_.update_view();
        }
        s_.last_pos = pos;
        return;
    }
    if (s_.nav_cube_dragging && s_.nav_cube_last_pos) {
        begin_interaction_lod(0.2);
        const QPointF d = pos - *s_.nav_cube_last_pos;
        s_.rot_z += d.x() * 0.6;
        s_.rot_x += d.y() * 0.6;
        s_.nav_cube_last_pos = pos;
        // Moving last_pos along as well gives the orbit step further down a zero delta, so the
        // same movement is not applied a second time at the other speed.
        s_.last_pos = pos;
    }
    const Qt::MouseButtons buttons = event->buttons();
    // Hover picking runs only with no button held, so drags do not pay for it. Cursor and repaint
    // follow only when the hovered model changes.
    if (buttons == Qt::NoButton && s_.workspace_mode == "prepare") {
        const std::optional<std::string> hovered = pick_model_at(pos);
        if (hovered != s_.hovered_model_path) {
            s_.hovered_model_path = hovered;
            view_.set_view_cursor(hovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
            view_.update_view();
        }
        s_.last_pos = pos;
    }
    if (s_.gizmo_drag_mode && s_.gizmo_last_pos) {
        begin_interaction_lod(0.2);
        // The step is measured from the previous move because apply_gizmo_drag adds it to the
        // transforms; measuring from the press would count earlier movement again.
        const QPointF d = pos - *s_.gizmo_last_pos;
        apply_gizmo_drag(d.x(), d.y());
        s_.gizmo_last_pos = pos;
        return;
    }
    // The release clears last_pos, so the first move after it may find none. Starting from the
    // current position gives a zero delta instead of a jump.
    if (!s_.last_pos) s_.last_pos = pos;
    const QPointF d = pos - *s_.last_pos;
    begin_interaction_lod(0.2);
    if (buttons & (Qt::RightButton | Qt::MiddleButton)) {
        const double factor = pan_factor(s_.zoom);
        s_.pan_x += d.x() * factor;
        // Subtracted because screen y grows downwards, so an upward drag raises pan_y.
        s_.pan_y -= d.y() * factor;
    } else if (buttons & Qt::LeftButton) {
        // A drag of 100 pixels turns the camera by 45 degrees.
        s_.rot_z += d.x() * 0.45;
        s_.rot_x += d.y() * 0.45;
        s_.rot_x = wrap_orbit_angle(s_.rot_x);
        s_.rot_z = wrap_orbit_angle(s_.rot_z);
    }
    s_.last_pos = pos;
    view_.update_view();
}

void SceneInteraction::mouse_release(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (s_.nav_cube_dragging) {
        // Up to 5 pixels of total x and y movement still counts as a click: 3 right and 2 down
        // picks a view, while one pixel more is a drag and keeps the orbit it made.
        const bool moved = s_.nav_cube_press_pos && (pos - *s_.nav_cube_press_pos).manhattanLength() > 5.0;
        s_.nav_cube_dragging = false;
        s_.nav_cube_last_pos.reset();
        s_.nav_cube_press_pos.reset();
        if (!moved) view_.set_standard_view(nav_cube_click_view(nav_cube_rect(view_.view_width()), pos.x(), pos.y()));
        return;
    }
    // Must be read before the drag mode is reset below.
    const bool was_gizmo = s_.gizmo_drag_mode.has_value();
    s_.last_pos.reset();
    s_.gizmo_last_pos.reset();
    s_.gizmo_drag_mode.reset();
    view_.unset_view_cursor();
    s_.finish_interaction_lod();
    // Moves during the drag notify at limited intervals, so the last steps may not have been
    // announced. This sends the final transform, after the scene bounds have been brought up to
    // date.
    if (was_gizmo && s_.active_model() != nullptr) {
        s_.update_scene_bounds_from_models(false);
        emit_transform_changed();
    }
    view_.update_view();
}

void SceneInteraction::wheel(QWheelEvent* event) {
    // Qt reports 120 units for one notch of a common wheel. Finer devices send less, so steps can
    // be a fraction: 30 units give 0.25.
    const double steps = event->angleDelta().y() / 120.0;
    event->accept();
    if (std::fabs(steps) <= 1e-9) return;
    // Steps are only collected here; the view's gather timer is started so that a burst of wheel
    // events can be handled together.
    s_.pending_wheel_steps += steps;
    begin_interaction_lod(0.24);
    view_.start_wheel_zoom_gather();
}

bool SceneInteraction::key_press(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && s_.workspace_mode == "prepare" &&
        (!s_.selected_model_paths.empty() || s_.active_model_path)) {
        // Only asks for the deletion; the selection and the models are left unchanged here.
        view_.notify_context_command(ContextCommand::delete_selected);
        event->accept();
        return true;
    }
    if (key == Qt::Key_R) {
        s_.reset_camera();
        event->accept();
        return true;
    }
    return false;
}

void SceneInteraction::act_on_menu_choice(const ContextMenu& menu, QAction* chosen) {
    // Null means that the menu was closed without a choice.
    if (chosen == nullptr) return;
    if (chosen == menu.add_model) view_.notify_context_command(ContextCommand::add_model);
    else if (chosen == menu.select_all) view_.notify_context_command(ContextCommand::select_all);
    else if (chosen == menu.delete_selected) view_.notify_context_command(ContextCommand::delete_selected);
    else if (chosen == menu.center_model) view_.notify_context_command(ContextCommand::center_model);
    else if (chosen == menu.reset_transform) view_.notify_context_command(ContextCommand::reset_transform);
    else
        for (const auto& [action, name] : menu.views)
            if (chosen == action) view_.set_standard_view(name);
}

void SceneInteraction::context_menu(QContextMenuEvent* event) {
    const bool has_active_model = s_.active_model_path.has_value() && !s_.active_model_path->empty();
    const ContextMenu menu = build_context_menu(view_.view_widget(), s_.language, has_active_model);
    // Blocks until the menu closes. The menu owns its actions, so it is released only after the
    // choice has been compared with them.
    QAction* chosen = menu.menu->exec(event->globalPos());
    act_on_menu_choice(menu, chosen);
    menu.menu->deleteLater();
}

}  // namespace murvane::scene
