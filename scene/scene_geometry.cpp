// Placement geometry of the scene: the one rule that puts a model's own coordinates on the bed,
// the bed rectangle per origin, placed bounds, containment and the camera fit.
#include <cmath>
#include <numbers>

#include "core/pynum.h"
#include "scene/scene_state.h"

namespace murvane::scene {
namespace {

// Maps model coordinates into the scene by scaling about a pivot, rotating, then adding the pivot,
// automatic offset and user move back. Meshes take the full 3D route through PlacementTransform,
// while drawings take a planar route with only X/Y scale, Z rotation and X/Y move. Each route can
// be fed either from the model's current fields or from a ModelPlacementState. Placed bounds come
// from transforming the corners of the local box and boxing the results, and the workspace test
// builds on them. The scene-wide bounds and the camera fit read stored display_bounds, so those
// must be refreshed after a placement changes.
constexpr double DEG_TO_RAD = std::numbers::pi / 180.0;

// Box of placed points, minima before maxima; points taken in the given order.
template <std::size_t N>
XYBounds xy_box_of(const std::array<Point2, N>& points) {
    // Seeding from the first point rather than from zero keeps the origin out of the box; it also
    // means N must be at least 1.
    XYBounds box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (std::size_t i = 1; i < N; ++i) {
        box.xmin = pynum::py_min(box.xmin, points[i].x);
        box.ymin = pynum::py_min(box.ymin, points[i].y);
        box.xmax = pynum::py_max(box.xmax, points[i].x);
        box.ymax = pynum::py_max(box.ymax, points[i].y);
    }
    return box;
}

// The eight corners of a local box, in the order the bounds operations place them.
std::array<Point3, 8> box_corners(const Box3& b) {
    return {{{b.xmin, b.ymin, b.zmin},
             {b.xmax, b.ymin, b.zmin},
             {b.xmax, b.ymax, b.zmin},
             {b.xmin, b.ymax, b.zmin},
             {b.xmin, b.ymin, b.zmax},
             {b.xmax, b.ymin, b.zmax},
             {b.xmax, b.ymax, b.zmax},
             {b.xmin, b.ymax, b.zmax}}};
}

// All eight corners are needed, because after a rotation any of them may hold an extreme. The
// result encloses the turned box, not the mesh itself, so it can be larger than the true extent: a
// 10 by 10 footprint turned 45 degrees about Z measures about 14.14 each way.
Box3 placed_box(const PlacementTransform& placement, const Box3& local) {
    const std::array<Point3, 8> corners = box_corners(local);
    const Point3 first = placement.apply(corners[0][0], corners[0][1], corners[0][2]);
    Box3 box{first[0], first[1], first[2], first[0], first[1], first[2]};
    for (std::size_t i = 1; i < corners.size(); ++i) {
        const Point3 p = placement.apply(corners[i][0], corners[i][1], corners[i][2]);
        box.xmin = pynum::py_min(box.xmin, p[0]);
        box.ymin = pynum::py_min(box.ymin, p[1]);
        box.zmin = pynum::py_min(box.zmin, p[2]);
        box.xmax = pynum::py_max(box.xmax, p[0]);
        box.ymax = pynum::py_max(box.ymax, p[1]);
        box.zmax = pynum::py_max(box.zmax, p[2]);
    }
    return box;
}

}  // namespace

namespace {

// The placement's own values; the pivot and the automatic offset always come from the model.
struct PlacedBy {
    double sx, sy, sz, rotate_x, rotate_y, rotate_z, move_x, move_y, move_z;
};

// Shared by both overloads of PlacementTransform::of, so the two sources of a placement cannot
// drift apart in pivot or angle handling.
PlacementTransform placement_transform(const SceneModel& model, const PlacedBy& by) {
    PlacementTransform t;
    if (model.mesh_bounds) {
        const Box3& b = *model.mesh_bounds;
        // The pivot is the centre in X and Y but the bottom in Z, so scaling grows an unrotated
        // model upwards from its base instead of pushing half of it below.
        t.pivot_x = (b.xmin + b.xmax) / 2.0;
        t.pivot_y = (b.ymin + b.ymax) / 2.0;
        t.base_z = b.zmin;
    } else {
        // Without a mesh box the planar bounds supply the pivot and local Z is measured from 0;
        // with neither box, a default one stands in.
        const XYBounds b = model.bounds.value_or(XYBounds{});
        t.pivot_x = (b.xmin + b.xmax) / 2.0;
        t.pivot_y = (b.ymin + b.ymax) / 2.0;
        t.base_z = 0.0;
    }
    t.offset_x = model.offset.x;
    t.offset_y = model.offset.y;
    t.sx = by.sx;
    t.sy = by.sy;
    t.sz = by.sz;
    const double rx = by.rotate_x * DEG_TO_RAD;
    const double ry = by.rotate_y * DEG_TO_RAD;
    const double rz = by.rotate_z * DEG_TO_RAD;
    // Sines and cosines are worked out once here, leaving only multiplications and additions for
    // each vertex in apply.
    t.cos_x = std::cos(rx);
    t.sin_x = std::sin(rx);
    t.cos_y = std::cos(ry);
    t.sin_y = std::sin(ry);
    t.cos_z = std::cos(rz);
    t.sin_z = std::sin(rz);
    t.move_x = by.move_x;
    t.move_y = by.move_y;
    t.move_z = by.move_z;
    return t;
}

}  // namespace

// Called per vertex by some callers: built from the model's fields without a placement record.
PlacementTransform PlacementTransform::of(const SceneModel& model) {
    // A mirror is folded in as a negative scale about the pivot: scale 2 with mirroring becomes
    // -2, so a point 5 right of the pivot lands 10 left of it. An odd number of mirrored axes also
    // reverses triangle winding.
    return placement_transform(model, {model.user_scale_x * (model.mirror_x ? -1.0 : 1.0),
                                       model.user_scale_y * (model.mirror_y ? -1.0 : 1.0),
                                       model.user_scale_z * (model.mirror_z ? -1.0 : 1.0), model.user_rotate_x_deg,
                                       model.user_rotate_y_deg, model.user_rotation_deg, model.user_move_x,
                                       model.user_move_y, model.user_move_z});
}

PlacementTransform PlacementTransform::of(const SceneModel& model, const ModelPlacementState& placement) {
    // An absent Y or Z scale follows scale_x, taken before its mirror sign. With scale_x 2,
    // mirror_x set and no scale_y, sx is -2 but sy stays 2.
    return placement_transform(
        model, {placement.scale_x * (placement.mirror_x ? -1.0 : 1.0),
                placement.scale_y.value_or(placement.scale_x) * (placement.mirror_y ? -1.0 : 1.0),
                placement.scale_z.value_or(placement.scale_x) * (placement.mirror_z ? -1.0 : 1.0), placement.rotate_x,
                placement.rotate_y, placement.rotate_z, placement.move_x, placement.move_y, placement.move_z});
}

// The order is fixed: scale, rotate, translate. With pivot (50, 20), base 0, scale 2, a 90 degree
// Z turn and no offset or move, point (60, 20, 5) becomes local (20, 0, 10), turns to (0, 20, 10)
// and lands at (50, 40, 10).
Point3 PlacementTransform::apply(double x, double y, double z) const {
    double lx = (x - pivot_x) * sx;
    double ly = (y - pivot_y) * sy;
    double lz = (z - base_z) * sz;
    // About X, then Y, then Z: right-handed, about the fixed axes through the pivot.
    const double y1 = ly * cos_x - lz * sin_x;
    // Both new values must come from the old ly and lz, hence the temporaries; overwriting ly
    // first would corrupt this line. The Y and Z turns follow the same pattern.
    const double z1 = ly * sin_x + lz * cos_x;
    ly = y1;
    lz = z1;
    const double x2 = lx * cos_y + lz * sin_y;
    const double z2 = -lx * sin_y + lz * cos_y;
    lx = x2;
    lz = z2;
    const double x3 = lx * cos_z - ly * sin_z;
    const double y3 = lx * sin_z + ly * cos_z;
    // The base height is not added back, so an unrotated, unmirrored model rests at move_z
    // whatever its own zmin. A tilt or a Z mirror can reach lower: a 10 high model mirrored in Z
    // spans move_z - 10 to move_z.
    return {pivot_x + offset_x + move_x + x3, pivot_y + offset_y + move_y + y3, move_z + lz};
}

// Gives the same result as apply, but only for vertices already taken relative to (pivot_x,
// pivot_y, base_z), since that subtraction is not part of the matrix. A change to the rotation
// order or translation in one must be made in the other.
std::array<double, 16> PlacementTransform::matrix() const {
    using M3 = std::array<std::array<double, 3>, 3>;
    const M3 rx{{{1.0, 0.0, 0.0}, {0.0, cos_x, -sin_x}, {0.0, sin_x, cos_x}}};
    const M3 ry{{{cos_y, 0.0, sin_y}, {0.0, 1.0, 0.0}, {-sin_y, 0.0, cos_y}}};
    const M3 rz{{{cos_z, -sin_z, 0.0}, {sin_z, cos_z, 0.0}, {0.0, 0.0, 1.0}}};
    auto mul = [](const M3& a, const M3& b) {
        M3 c{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
        return c;
    };
    // The rightmost factor acts first, so this product turns about X, then Y, then Z.
    const M3 r = mul(rz, mul(ry, rx));
    const std::array<double, 3> scale{sx, sy, sz};
    std::array<double, 16> m{};
    // Storage is column-major, with the translation in elements 12 to 14. Multiplying whole
    // columns by the scale applies it before the rotation; scaling rows instead would stretch
    // along the scene axes.
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) m[col * 4 + row] = r[row][col] * scale[col];
    m[12] = pivot_x + offset_x + move_x;
    m[13] = pivot_y + offset_y + move_y;
    m[14] = move_z;
    m[15] = 1.0;
    return m;
}

// Builds a fresh transform on each call, including six trigonometric evaluations; a loop over many
// vertices can keep one PlacementTransform and call apply on it.
Point3 SceneState::display_vertex_for_model(const SceneModel& model, double x, double y, double z) const {
    return PlacementTransform::of(model).apply(x, y, z);
}

namespace {

// The planar part of a placement, which is all a drawing's points follow.
struct PlanarPlacement {
    double sx, sy, rotation_deg, move_x, move_y;
};

// Mirror signs and the scale fallback in these two overloads must match those in
// PlacementTransform::of, or drawings and meshes would place differently for the same settings.
PlanarPlacement planar_of(const SceneModel& model) {
    return {model.user_scale_x * (model.mirror_x ? -1.0 : 1.0), model.user_scale_y * (model.mirror_y ? -1.0 : 1.0),
            model.user_rotation_deg, model.user_move_x, model.user_move_y};
}

PlanarPlacement planar_of(const ModelPlacementState& placement) {
    return {placement.scale_x * (placement.mirror_x ? -1.0 : 1.0),
            placement.scale_y.value_or(placement.scale_x) * (placement.mirror_y ? -1.0 : 1.0), placement.rotate_z,
            placement.move_x, placement.move_y};
}

// Equals PlacementTransform::apply with no X or Y rotation, except that the pivot comes from the
// box passed in. The automatic offset is read from the model even when the placement comes from a
// separate record.
Point2 planar_point(const SceneModel& model, const XYBounds& b, const PlanarPlacement& p, double x, double y) {
    const double pivot_x = (b.xmin + b.xmax) / 2.0;
    const double pivot_y = (b.ymin + b.ymax) / 2.0;
    const double a = p.rotation_deg * DEG_TO_RAD;
    const double lx = (x - pivot_x) * p.sx;
    const double ly = (y - pivot_y) * p.sy;
    const double rx = lx * std::cos(a) - ly * std::sin(a);
    const double ry = lx * std::sin(a) + ly * std::cos(a);
    return {pivot_x + model.offset.x + p.move_x + rx, pivot_y + model.offset.y + p.move_y + ry};
}

// Four corners suffice in the plane. A 100 by 50 drawing turned 90 degrees yields a 50 by 100 box
// around the same centre; a model without bounds yields no box.
std::optional<XYBounds> drawing_bounds(const SceneModel& model, const PlanarPlacement& p) {
    if (!model.bounds) return std::nullopt;
    const XYBounds b = *model.bounds;
    return xy_box_of<4>({planar_point(model, b, p, b.xmin, b.ymin), planar_point(model, b, p, b.xmax, b.ymin),
                         planar_point(model, b, p, b.xmax, b.ymax), planar_point(model, b, p, b.xmin, b.ymax)});
}

}  // namespace

Point2 SceneState::display_point_for_model(const SceneModel& model, double x, double y) const {
    // A drawing without bounds follows the scene's single-model fields.
    if (!model.bounds) return display_point(x, y);
    return planar_point(model, *model.bounds, planar_of(model), x, y);
}

Point2 SceneState::display_point_for_model(const SceneModel& model, const ModelPlacementState& placement, double x,
                                           double y) const {
    // In this fallback the given placement has no effect, because display_point reads only the
    // scene's own fields.
    if (!model.bounds) return display_point(x, y);
    return planar_point(model, *model.bounds, planar_of(placement), x, y);
}

// With no bounds the pivot falls back to the origin, so display_point still gives a usable result.
Point2 SceneState::model_center() const {
    if (!model_bounds) return {0.0, 0.0};
    return {(model_bounds->xmin + model_bounds->xmax) / 2.0, (model_bounds->ymin + model_bounds->ymax) / 2.0};
}

Point2 SceneState::display_point(double x, double y) const {
    const Point2 pivot = model_center();
    const double a = user_rotation_deg * DEG_TO_RAD;
    const double lx = (x - pivot.x) * user_scale_x;
    const double ly = (y - pivot.y) * user_scale_y;
    const double rx = lx * std::cos(a) - ly * std::sin(a);
    const double ry = lx * std::sin(a) + ly * std::cos(a);
    return {pivot.x + model_offset.x + user_move_x + rx, pivot.y + model_offset.y + user_move_y + ry};
}

// Stores a derived value, so it has to run again after a change to the bounds, offset, scale,
// rotation or move; clearing it without model bounds prevents a stale box from lingering.
void SceneState::update_display_bounds() {
    if (!model_bounds) {
        display_bounds.reset();
        return;
    }
    const XYBounds b = *model_bounds;
    display_bounds = xy_box_of<4>({display_point(b.xmin, b.ymin), display_point(b.xmax, b.ymin),
                                   display_point(b.xmax, b.ymax), display_point(b.xmin, b.ymax)});
}

// Coordinate zero sits at the named corner, so the bed may extend into negatives: a 300 by 200
// table with back_right spans X -300 to 0 and Y -200 to 0, and with center X -150 to 150 and Y
// -100 to 100. Values run xmin, xmax, ymin, ymax, unlike XYBounds, which lists both minima first.
BedExtents SceneState::bed_extents() const {
    const double x = table_size[0];
    const double y = table_size[1];
    if (origin_mode == "front_right") return {-x, 0.0, 0.0, y};
    if (origin_mode == "back_left") return {0.0, x, -y, 0.0};
    if (origin_mode == "back_right") return {-x, 0.0, -y, 0.0};
    if (origin_mode == "center") return {-x / 2.0, x / 2.0, -y / 2.0, y / 2.0};
    // Any other mode string also ends up here, with zero at the front left.
    return {0.0, x, 0.0, y};
}

std::array<double, 3> SceneState::bed_center() const {
    const BedExtents bed = bed_extents();
    return {(bed.xmin + bed.xmax) / 2.0, (bed.ymin + bed.ymax) / 2.0, 0.0};
}

void SceneState::center_single_model_on_bed() {
    if (!model_bounds) {
        model_offset = {0.0, 0.0};
        display_bounds.reset();
        return;
    }
    const double cx = (model_bounds->xmin + model_bounds->xmax) / 2.0;
    const double cy = (model_bounds->ymin + model_bounds->ymax) / 2.0;
    const std::array<double, 3> bed = bed_center();
    // Unscaled bounds are enough, since scaling and rotation leave the pivot, their centre, in
    // place. Bounds of 10 to 30 on a bed centred at 150 give an offset of 130. The user move is
    // still added on top, and the offset must be set before the display bounds are refreshed.
    model_offset = {bed[0] - cx, bed[1] - cy};
    update_display_bounds();
}

// Joining the bed with the model keeps the whole bed in the fitted view, even for a tiny part or
// one lying off to the side.
XYBounds SceneState::combined_scene_bounds(const XYBounds& bounds) const {
    const BedExtents bed = bed_extents();
    return {pynum::py_min(bed.xmin, bounds.xmin), pynum::py_min(bed.ymin, bounds.ymin),
            pynum::py_max(bed.xmax, bounds.xmax), pynum::py_max(bed.ymax, bounds.ymax)};
}

void SceneState::auto_grid_step() {
    // The longer table side decides, and each limit belongs to the finer step: 1200 gives 100,
    // while 1201 gives 250.
    const double d = pynum::py_max(table_size[0], table_size[1]);
    if (d <= 1200.0)
        grid_step = 100.0;
    else if (d <= 3000.0)
        grid_step = 250.0;
    else if (d <= 6000.0)
        grid_step = 500.0;
    else
        grid_step = 1000.0;
}

void SceneState::fit_camera_to_bounds(const XYBounds& bounds) {
    camera_target = {(bounds.xmin + bounds.xmax) / 2.0, (bounds.ymin + bounds.ymax) / 2.0, 0.0};
    // The floor of 1 keeps a point or a thin line from causing a division by zero or a huge zoom.
    const double width = pynum::py_max(1.0, bounds.xmax - bounds.xmin);
    const double depth = pynum::py_max(1.0, bounds.ymax - bounds.ymin);
    const double table_dim = pynum::py_max(table_size[0], table_size[1]);
    const double model_dim = pynum::py_max(width, depth);
    // Zoom is the table-to-content ratio with a margin, held between 0.35 and 5.5. For a 300
    // table, content 300 wide gives 0.8 and 600 gives 0.4, while 1000 would give 0.24 and is
    // raised to 0.35.
    zoom = pynum::py_max(0.35, pynum::py_min(5.5, table_dim / pynum::py_max(model_dim, 1.0) * 0.8));
    pan_x = 0.0;
    pan_y = 0.0;
}

// Edges count as inside and eps widens every side, including below the bed. A NaN coordinate fails
// the comparisons and so counts as outside.
bool SceneState::point_inside_workspace(double x, double y, double z, double eps) const {
    const BedExtents bed = bed_extents();
    const double height = table_size[2];
    return bed.xmin - eps <= x && x <= bed.xmax + eps && bed.ymin - eps <= y && y <= bed.ymax + eps && -eps <= z &&
           z <= height + eps;
}

std::optional<Box3> SceneState::model_world_bounds_3d(const SceneModel& model) const {
    if (!model.mesh_bounds) return std::nullopt;
    return placed_box(PlacementTransform::of(model), *model.mesh_bounds);
}

std::optional<Box3> SceneState::model_world_bounds_3d(const SceneModel& model,
                                                      const ModelPlacementState& placement) const {
    if (!model.mesh_bounds) return std::nullopt;
    return placed_box(PlacementTransform::of(model, placement), *model.mesh_bounds);
}

bool SceneState::model_outside_workspace(const SceneModel& model) const {
    const std::optional<Box3> box = model_world_bounds_3d(model);
    // A model without a mesh box, such as a plain drawing, is never reported as outside.
    if (!box) return false;
    const BedExtents bed = bed_extents();
    // Absorbs rounding from the transform, so a model placed exactly on an edge or resting on the
    // bed is not flagged.
    constexpr double tol = 1e-6;
    return box->xmin < bed.xmin - tol || box->xmax > bed.xmax + tol || box->ymin < bed.ymin - tol ||
           box->ymax > bed.ymax + tol || box->zmin < -tol || box->zmax > table_size[2] + tol;
}

std::optional<XYBounds> SceneState::model_display_bounds(const SceneModel& model) const {
    // A dxf model keeps to its planar bounds even if it has a mesh box; other kinds use them only
    // when no mesh box exists. The result is empty if the chosen route has no bounds.
    if (model.kind != "dxf" && model.mesh_bounds)
        return placed_box(PlacementTransform::of(model), *model.mesh_bounds).xy();
    return drawing_bounds(model, planar_of(model));
}

std::optional<XYBounds> SceneState::model_display_bounds(const SceneModel& model,
                                                         const ModelPlacementState& placement) const {
    if (model.kind != "dxf" && model.mesh_bounds)
        return placed_box(PlacementTransform::of(model, placement), *model.mesh_bounds).xy();
    return drawing_bounds(model, planar_of(placement));
}

// Unites the boxes stored on the models without recomputing them, so each model's display_bounds
// must be current before this call.
void SceneState::update_scene_bounds_from_models(bool refit_camera) {
    std::optional<XYBounds> united;
    for (const SceneModelPtr& model : models) {
        if (!model->is_visible() || !model->display_bounds) continue;
        const XYBounds& b = *model->display_bounds;
        if (!united) {
            // The first usable box starts the union, so the origin is not drawn into it.
            united = b;
            continue;
        }
        united->xmin = pynum::py_min(united->xmin, b.xmin);
        united->ymin = pynum::py_min(united->ymin, b.ymin);
        united->xmax = pynum::py_max(united->xmax, b.xmax);
        united->ymax = pynum::py_max(united->ymax, b.ymax);
    }
    if (united) {
        display_bounds = united;
        // The stored bounds cover the models alone; the bed is added only for the camera fit.
        if (refit_camera) fit_camera_to_bounds(combined_scene_bounds(*united));
        return;
    }
    // An emptied scene re-aims at the bed centre even when refit_camera is false, leaving zoom and
    // pan alone. If models remain but none contributes a box, display_bounds also keeps its
    // previous value.
    if (models.empty()) {
        display_bounds.reset();
        camera_target = bed_center();
    }
    // Every record hidden or unbounded: the view stays where it is.
}

// Fits to the stored display_bounds rather than recomputing them. The view angles are set
// separately because the fit changes only target, zoom and pan, and the repaint is requested once
// all camera values are in place.
void SceneState::reset_camera() {
    if (display_bounds) {
        fit_camera_to_bounds(combined_scene_bounds(*display_bounds));
    } else {
        camera_target = bed_center();
        zoom = 1.0;
        pan_x = 0.0;
        pan_y = 0.0;
    }
    rot_x = DEFAULT_ROT_X;
    rot_z = DEFAULT_ROT_Z;
    take_shortcut_focus();
    request_repaint();
}

}  // namespace murvane::scene
